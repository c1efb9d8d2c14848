/* The README's statements about the mail library, run through its public
 * functions: each case names the words of the README it stands for, which
 * must still be there, and what the library gives for its input. A change of
 * either fails the case, so that the README and the library keep saying the
 * same. Plain C: it runs on every C library.
 * Usage: readme_claims <README.md> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "maillib.h"

static int failures;

static char *read_file(const char *path) {
    FILE *f = fopen(path, "rb");
    char *text = NULL;
    long size;
    if (f && fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0 &&
        (text = malloc((size_t)size + 1)) != NULL) {
        size_t n = fread(text, 1, (size_t)size, f);
        text[n] = '\0';
    }
    if (f)
        fclose(f);
    return text;
}

static void says(const char *readme, const char *name, const char *words) {
    if (!strstr(readme, words)) {
        printf("%s: the README no longer says %s\n", name, words);
        ++failures;
    }
}

static void same(const char *name, const char *got, const char *expected) {
    if (!got || strcmp(got, expected) != 0) {
        printf("%s: the library gives \"%s\", the README says \"%s\"\n", name, got ? got : "(null)", expected);
        ++failures;
    }
}

/* A base64 body: the display text of a plain-text part in that encoding. */
static void base64_body(const char *name, const char *encoded, const char *expected) {
    mailhdr_t *h = mailhdr_alloc();
    mail_body_t body;
    if (!h || mailhdr_parseline(h, "Content-Type: text/plain; charset=utf-8") != 0 ||
        mailhdr_parseline(h, "Content-Transfer-Encoding: base64") != 0) {
        same(name, NULL, expected);
        mailhdr_free(h);
        return;
    }
    body.header = h;
    body.text = slab_dstrdup(encoded, "readme", __LINE__);
    body.attachment_state = MIME_ATTACH_NONE;
    mime_decode_body(&body, 1);
    same(name, body.text, expected);
    mime_free_buffer(&body.text);
    mailhdr_free(h);
}

/* A Subject line with encoded words, as mailhdr_mimedecode leaves it. */
static void subject(const char *name, const char *line, const char *expected) {
    mailhdr_t *h = mailhdr_alloc();
    const stringlist_t *value;
    if (!h || mailhdr_parseline(h, line) != 0) {
        same(name, NULL, expected);
        mailhdr_free(h);
        return;
    }
    mailhdr_mimedecode(h);
    value = mailhdr_get_value(h, MAILHDR_FLD_SUBJECT);
    same(name, value ? value->text : NULL, expected);
    mailhdr_free(h);
}

struct body_case {
    const char *name;
    const char *words; /* what the README says */
    const char *encoded;
    const char *expected;
};

static const struct body_case base64_cases[] = {
    {"complete_group", "`QUJD` gives `ABC`", "QUJD", "ABC"},
    {"under_five_characters", "`QUI` gives `AB`", "QUI", "AB"},
};

int main(int argc, char **argv) {
    char *readme;
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s README.md\n", argv[0]);
        return 2;
    }
    if ((readme = read_file(argv[1])) == NULL) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    mailhdr_init();
    for (i = 0; i < sizeof base64_cases / sizeof base64_cases[0]; ++i) {
        says(readme, base64_cases[i].name, base64_cases[i].words);
        base64_body(base64_cases[i].name, base64_cases[i].encoded, base64_cases[i].expected);
    }
    says(readme, "four_character_word", "`=?UTF-8?B?w6Q=?=` gives `\xc3\xa4`");
    subject("four_character_word", "Subject: =?UTF-8?B?w6Q=?=", "\xc3\xa4");
    says(readme, "comma_in_comment", "(`(CET, Berlin)`) no longer fails a date");
    if (date_to_time("Tue, 10 Jan 2006 12:00:00 +0100 (CET, Berlin)") != 817200u) {
        printf("comma_in_comment: the date with \"(CET, Berlin)\" does not give 817200\n");
        ++failures;
    }
    free(readme);
    if (failures) {
        printf("%d of the README's statements do not hold\n", failures);
        return 1;
    }
    printf("readme_claims: the statements hold\n");
    return 0;
}
