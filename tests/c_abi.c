/* The libraries used from plain C: every public header compiles as C99, and
 * a few calls of each library run through their exported names. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_check.h"
#include "maillib.h"
#include "tulcsock.h"
#ifdef HAVE_MAILDPARSE
#include "maildparse.h"
#endif
#ifdef HAVE_TIINTERPRETER
#include "tiinterpreter.h"
#endif

/* Runs one message through header parsing, date computation, MIME decoding and writing, and, when
   the daemon library is built in, one overview reply through its parser. Main compares the
   allocator's live block count before and after, so both tests must release what they take from
   it. */
static char *heap_copy(const char *text) { return slab_dstrdup(text, "c_abi", __LINE__); }

static void header_and_body(void) {
    static const char *const lines[] = {
        "Received: from a by b; Tue, 10 Jan 2006 12:00:00 +0100",
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=",
        "Content-Type: text/plain; charset=ISO-8859-1",
        "Content-Transfer-Encoding: quoted-printable",
    };
    mailhdr_t *h;
    mail_body_t body;
    size_t i;
    char *text;
    int32_t size;

    CHECK(mailhdr_init() == 0);
    h = mailhdr_alloc();
    CHECK(h != NULL);
    /* CHECK only counts a failure and goes on, so a null header has to end the test here. */
    if (!h)
        return;
    for (i = 0; i < sizeof lines / sizeof lines[0]; ++i)
        CHECK(mailhdr_parseline(h, lines[i]) == 0);
    mailhdr_compute_date(h);
    /* Seconds since 2006-01-01 00:00 UTC, from the Received line as there is no Date line: 12:00
       +0100 is 11:00 UTC, and 9 * 86400 + 11 * 3600 = 817200. */
    CHECK(h->date == 817200u);
    /* Shown in local time: 11:00 needs a zone at UTC in January, German time would give 12:00. */
    CHECK(strcmp(time_to_german_datetime(h->date), "Di, 10.01.2006 11:00") == 0);
    mailhdr_mimedecode(h);
    /* The literal is split before the e, which would otherwise be read as another digit of \x9f. */
    CHECK(strcmp(mailhdr_get_value(h, MAILHDR_FLD_SUBJECT)->text, "Gr\xc3\xbc\xc3\x9f" "e") == 0);
    size = mailhdr_get_headersize(h);
    CHECK(size > 0);
    text = calloc((size_t)size + 1, 1);
    CHECK(text && mailhdr_buf_write(h, text) == size);
    free(text);

    body.header = h;
    /* A block of the debug allocator, not a literal, since mime_free_buffer releases the text
       below. */
    body.text = heap_copy("caf=E9");
    body.attachment_state = MIME_ATTACH_NONE;
    mime_decode_body(&body, 0);
    CHECK(body.text && strcmp(body.text, "caf\xc3\xa9") == 0);
    mime_free_buffer(&body.text);
    CHECK(body.text == NULL);
    mailhdr_free(h);

    CHECK(qp_decode_map['a'] == 10 && qp_decode_map['g'] == 130);
    CHECK(conv_latin9[0][0] == 0xE2 && cs_str_utf8[0] != NULL);
}

#ifdef HAVE_MAILDPARSE
static void daemon_client(void) {
    maild_polled_acc_t acc;
    char reply[] = "OK\toverview\tserver:pop.example.org,port:995,user:ann\tnumber:1\tnumber_new:1"
                   "\tnumber_marked:0\tlist:<_mail><_from>a</_from><_subject>s</_subject><_uid>u1</_uid>"
                   "<_date_sec>10</_date_sec><_state>read</_state><_attach>yes</_attach>";
    CHECK(maild_parse_overview(reply, &acc) == 1);
    CHECK(acc.port == 995 && acc.number == 1);
    CHECK(maild_overview_find(acc.mail_list, "u1") != NULL);
    maild_free_polled_acc_content(&acc);
    CHECK(maild_time_to_time_t(0) == 1136073600);
}
#endif

int main(void) {
    long blocks = slab_debug_live_blocks(NULL);
    header_and_body();
#ifdef HAVE_MAILDPARSE
    daemon_client();
#endif
    CHECK(slab_debug_live_blocks(NULL) == blocks);
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    else
        printf("C ABI: all checks passed\n");
    return failures ? 1 : 0;
}
