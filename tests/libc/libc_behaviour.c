/* The behaviours of the libraries that rest on the C library (localtime and
 * TZ, fnmatch, kill, open and read, the printf family), checked from plain C
 * so that they also run where no C++ runtime is: on the device's uClibc-ng.
 *
 * Usage: libc_behaviour <group> [scratch folder]
 *   groups: dates match pidfile replies writers
 * Every group also checks that the allocator's account of live blocks is back
 * where it started. Exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "date_display_cases.h"
#include "maildparse.h"
#include "maillib.h"
#include "tulcsock.h"

static int failures;

#define CHECK(cond, name)                                                                        \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            fprintf(stderr, "%s:%d: [%s] check failed: %s\n", __FILE__, __LINE__, (name), #cond); \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

#define CHECK_TEXT(got, want, name)                                                              \
    do {                                                                                         \
        const char *got_ = (got), *want_ = (want);                                               \
        if (!got_ || strcmp(got_, want_) != 0) {                                                 \
            fprintf(stderr, "%s:%d: [%s] got \"%s\", want \"%s\"\n", __FILE__, __LINE__, (name), \
                    got_ ? got_ : "(null)", want_);                                              \
            ++failures;                                                                          \
        }                                                                                        \
    } while (0)

#define COUNT(table) (sizeof(table) / sizeof((table)[0]))

static void set_zone(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
}

/* ------------------------------------------------------------------ dates */

static int wide_time(void) { return sizeof(time_t) >= 8; }

/* uClibc-ng 1.0.35 breaks down the last week of a 32-bit time_t (from
 * 2038-01-12 03:14:08 UTC on) with the sign of the zone offset reversed:
 * German time shows two hours early there. 1 when this C library does. */
static int localtime_last_week_fault(void) {
    time_t t = INT32_MAX;
    struct tm *tm;
    if (wide_time())
        return 0;
    set_zone(DATE_TZ_GERMAN);
    tm = localtime(&t);
    return tm && tm->tm_hour != 4;
}

static int in_last_week(uint32_t t) {
    return !wide_time() && (int64_t)t + 1136073600 > INT32_MAX - 604800 && (int64_t)t + 1136073600 <= INT32_MAX;
}

/* The display text of the C library's own breakdown of `t`. */
static void breakdown_text(time_t t, char *out, size_t size) {
    static const char *const days[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    struct tm *tm = localtime(&t);
    if (tm)
        snprintf(out, size, "%s, %02d.%02d.%04d %02d:%02d:%02d", days[tm->tm_wday], tm->tm_mday, tm->tm_mon + 1,
                 tm->tm_year + 1900, tm->tm_hour, tm->tm_min, tm->tm_sec);
    else
        snprintf(out, size, "(no breakdown)");
}

static void dates(void) {
    size_t i;
    char cut[32], own[80];
    int fault = localtime_last_week_fault();

    for (i = 0; i < COUNT(date_epoch_cases); ++i) {
        const struct date_epoch_case *c = &date_epoch_cases[i];
        int64_t want = c->wide;
        if (!wide_time())
            want = (int32_t)(uint32_t)(uint64_t)c->wide;
        CHECK((int64_t)time_to_time_t(c->t) == want, c->name);
        CHECK((int64_t)maild_time_to_time_t((int32_t)c->t) == want, c->name);
    }
    for (i = 0; i < COUNT(date_german_cases); ++i) {
        const struct date_german_case *c = &date_german_cases[i];
        const char *full = !wide_time() && c->full32 ? c->full32 : c->full;
        set_zone(c->zone);
        if (fault && in_last_week(c->t)) {
            /* Shown as the C library breaks it down; the fault is the C library's. */
            breakdown_text(time_to_time_t(c->t), own, sizeof own);
            if (strcmp(own, full) != 0) {
                printf("note [%s]: the C library's localtime gives %s, not %s\n", c->name, own, full);
                full = own;
            }
        }
        CHECK_TEXT(time_t_to_german_time(time_to_time_t(c->t)), full, c->name);
        snprintf(cut, sizeof cut, "%.14s", full);
        CHECK_TEXT(time_to_german_date(c->t), cut, c->name);
        snprintf(cut, sizeof cut, "%.20s", full);
        CHECK_TEXT(time_to_german_datetime(c->t), cut, c->name);
    }
    CHECK_TEXT(time_to_german_date(0), "Keine Angabe", "zero");
    CHECK_TEXT(time_to_german_datetime(0), "Keine Angabe", "zero");

    /* A date with its zone, shown in German time: the parser's arithmetic and
     * the C library's breakdown together. */
    set_zone(DATE_TZ_GERMAN);
    CHECK(date_to_time("Sat, 15 Jul 2006 12:00:00 GMT") == 16891200u, "parse summer");
    CHECK_TEXT(time_to_german_datetime(date_to_time("Sat, 15 Jul 2006 12:00:00 GMT")), "Sa, 15.07.2006 14:00",
               "parse summer");
    CHECK_TEXT(time_to_german_datetime(date_to_time("Tue, 10 Jan 2006 12:00:00 +0100")), "Di, 10.01.2006 12:00",
               "parse winter");
}

/* ------------------------------------------------------------------ match */

struct match_case {
    const char *name;
    const char *text;
    const char *pattern;
    int matches;
};

/* POSIX shell patterns with letter case ignored (fnmatch with FNM_CASEFOLD,
 * which a small C library may lack or do differently). */
static const struct match_case match_cases[] = {
    {"literal_other_case", "Subject", "sUBJECT", 1},
    {"star_suffix", "Re: Hello", "re:*", 1},
    {"star_inside", "newsletter@shop.example", "*@SHOP.*", 1},
    {"question_needs_one", "ac", "a?c", 0},
    {"bracket_set_folds", "Bx", "[ab]x", 1},
    {"bracket_range_folds", "q7", "Q[0-9]", 1},
    {"bracket_negated", "a7", "a[!0-9]", 0},
    {"escaped_star", "a*b", "a\\*b", 1},
    {"escaped_star_is_literal", "axb", "a\\*b", 0},
    {"slash_is_ordinary", "a/b", "a*b", 1},
    {"leading_dot_is_ordinary", ".hidden", "*hidden", 1},
    {"empty_pattern", "x", "", 0},
    {"whole_text_must_match", "abcd", "abc", 0},
};

static void match(void) {
    size_t i;
    for (i = 0; i < COUNT(match_cases); ++i) {
        const struct match_case *c = &match_cases[i];
        CHECK((shcasematch(c->text, c->pattern) != 0) == c->matches, c->name);
    }
    /* The same patterns through a header field of type text. */
    {
        mailhdr_t *h = mailhdr_alloc();
        CHECK(h && mailhdr_parseline(h, "Subject: Re: Angebot") == 0, "field match");
        CHECK(mailhdr_fldnumber_match(h, MAILHDR_FLD_SUBJECT, "re:*ANGEBOT") == 1, "field match");
        CHECK(mailhdr_fldnumber_match(h, MAILHDR_FLD_SUBJECT, "re:*offer") == 0, "field match");
        mailhdr_free(h);
    }
}

/* ---------------------------------------------------------------- pidfile */

static char scratch[512];

static void write_file(const char *path, const char *content) {
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL, path);
    if (f) {
        fputs(content, f);
        fclose(f);
    }
}

static pid_t ended_process(void) {
    int status = 0;
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, &status, 0);
    return child;
}

struct pid_case {
    const char *name;
    const char *content; /* %d stands for the pid */
    int which;           /* 1 this process, 2 an ended one, 0 none */
    pid_t want;          /* for which == 0 */
};

static const struct pid_case pid_cases[] = {
    {"running", "%d\n", 1, 0},
    {"running_spaces_around", "  \t%d \r\n", 1, 0},
    {"running_second_line", "%d\nmaild\n", 1, 0},
    {"ended", "%d\n", 2, 0},
    {"empty", "", 0, -1},
    {"garbage", "maild", 0, -1},
    {"digits_then_garbage", "12ab", 0, -1},
    {"zero", "0\n", 0, -1},
    {"negative", "-5\n", 0, -1},
    {"plus", "+5\n", 0, -1},
    {"overflowing", "99999999999999999999\n", 0, -1},
    {"just_above_pid_range", "2147483648", 0, -1},
};

/* The number is read whole wherever it stands within the first 256 bytes,
 * across the pieces the file is read in; one that runs on beyond them is no
 * number, never a cut one. Blanks or leading zeros before it, a line end
 * after it or none. */
static void pid_never_cut(const char *path) {
    static const char pads[] = {' ', '0'};
    char self[16], content[300];
    size_t len, p, e, n;
    snprintf(self, sizeof self, "%d", (int)getpid());
    len = strlen(self);
    for (p = 0; p < sizeof pads; ++p) {
        for (e = 0; e < 2; ++e) {
            for (n = 0; n < 264; ++n) {
                const pid_t want = n + len <= 256 ? getpid() : -1;
                memset(content, pads[p], n);
                snprintf(content + n, sizeof content - n, "%s%s", self, e ? "\n" : "");
                write_file(path, content);
                if (pidfile_read(path) != want) {
                    fprintf(stderr, "%lu times '%c' before the pid%s: ", (unsigned long)n, pads[p],
                            e ? ", then a line end" : "");
                    CHECK(pidfile_read(path) == want, "number across the read pieces");
                    return;
                }
            }
        }
    }
    /* The shape that a 63-byte read took as process 1. */
    memset(content, ' ', 62);
    snprintf(content + 62, sizeof content - 62, "%d\n", (int)ended_process());
    write_file(path, content);
    CHECK(pidfile_read(path) == 0, "ended pid after 62 blanks");
}

static void pidfile(void) {
    char path[600], content[64];
    size_t i;
    snprintf(path, sizeof path, "%s/test.pid", scratch);
    for (i = 0; i < COUNT(pid_cases); ++i) {
        const struct pid_case *c = &pid_cases[i];
        pid_t pid = c->which == 1 ? getpid() : c->which == 2 ? ended_process() : 0;
        pid_t want = c->which == 1 ? pid : c->which == 2 ? 0 : c->want;
        if (c->which)
            snprintf(content, sizeof content, c->content, (int)pid);
        else
            snprintf(content, sizeof content, "%s", c->content);
        write_file(path, content);
        CHECK(pidfile_read(path) == want, c->name);
    }
    pid_never_cut(path);
    remove(path);
    CHECK(pidfile_read(path) == -1, "missing");
    CHECK(pidfile_read(scratch) == -1, "directory");
    CHECK(pidfile_read("/dev/null") == -1, "character device");
    CHECK(pidfile_read(NULL) == -1, "null");
    /* A FIFO without a writer must not hang the reader. */
    if (mkfifo(path, 0600) == 0) {
        CHECK(pidfile_read(path) == -1, "fifo");
        remove(path);
    }
}

/* ---------------------------------------------------------------- replies */

struct reply_case {
    const char *name;
    const char *reply;
    int result;
    uint16_t port;
    int32_t number, number_new, number_marked;
    int32_t date; /* of the one mail, when the list has one */
};

#define HEAD(port, counts) "OK\toverview\tserver:h,port:" port ",user:u\t" counts
#define MAIL(date) \
    "\tlist:<_mail><_from>f</_from><_subject>s</_subject><_uid>1</_uid><_date_sec>" date \
    "</_date_sec><_state>read</_state><_attach>no</_attach></_mail>"

/* Numbers are read the way atoi reads them on the device, then cut to the
 * field's width; the C library's own atoi saturates on overflow, ours must
 * not depend on it. */
static const struct reply_case reply_cases[] = {
    {"plain", HEAD("995", "number:3\tnumber_new:2\tnumber_marked:1") MAIL("817200"), 1, 995, 3, 2, 1, 817200},
    {"port_modulo_65536", HEAD("70000", "number:1\tnumber_new:1\tnumber_marked:1"), 1, 4464, 1, 1, 1, 0},
    {"port_negative", HEAD("-1", "number:1\tnumber_new:1\tnumber_marked:1"), 1, 65535, 1, 1, 1, 0},
    {"counts_as_atoi", HEAD("1", "number:\n -12x\tnumber_new:+7\tnumber_marked:"), 1, 1, -12, 7, 0, 0},
    {"count_wraps", HEAD("1", "number:4294967297\tnumber_new:1\tnumber_marked:1"), 1, 1, 1, 1, 1, 0},
    {"count_largest", HEAD("1", "number:2147483647\tnumber_new:-2147483648\tnumber_marked:0"), 1, 1,
     INT32_MAX, INT32_MIN, 0, 0},
    {"date_largest", HEAD("1", "number:1\tnumber_new:0\tnumber_marked:0") MAIL("2147483647"), 1, 1, 1, 0, 0,
     INT32_MAX},
    {"date_wraps", HEAD("1", "number:1\tnumber_new:0\tnumber_marked:0") MAIL("4294967295"), 1, 1, 1, 0, 0, -1},
};

static void replies(void) {
    size_t i;
    for (i = 0; i < COUNT(reply_cases); ++i) {
        const struct reply_case *c = &reply_cases[i];
        maild_polled_acc_t acc;
        char *reply = slab_dstrdup(c->reply, "libc_behaviour", __LINE__);
        CHECK(maild_parse_overview(reply, &acc) == c->result, c->name);
        CHECK(acc.port == c->port, c->name);
        CHECK(acc.number == c->number && acc.number_new == c->number_new &&
                  acc.number_marked == c->number_marked,
              c->name);
        if (strstr(c->reply, "list:"))
            CHECK(acc.mail_list && acc.mail_list->date == c->date, c->name);
        CHECK(strcmp(reply, c->reply) == 0, c->name); /* the reply stays as it was */
        maild_free_polled_acc_content(&acc);
        slab_cbcontext_free(reply, "libc_behaviour", __LINE__);
    }
    {
        maild_polled_acc_t acc;
        char *reply = slab_dstrdup("ERROR\toverview\t401\tLogin failed\tserver:h,port:1,user:u", "libc_behaviour",
                                   __LINE__);
        CHECK(maild_parse_overview(reply, &acc) == 1 && acc.error_code == 401, "error code");
        CHECK_TEXT(acc.text, "Login failed", "error text");
        maild_free_polled_acc_content(&acc);
        slab_cbcontext_free(reply, "libc_behaviour", __LINE__);
    }
}

/* ---------------------------------------------------------------- writers */

static void writers(void) {
    static const char *const lines[] = {
        "Subject: Angebot", "\tfolded", "From: Ann <ann@example.org>", "X-Custom: one",
        "To: bob@example.net",
    };
    /* Field-number order: From, Subject, To, X-MOXRecTime, then others. */
    static const char want[] = "From: Ann <ann@example.org>\r\n"
                               "Subject: Angebot\r\n"
                               "   \tfolded\r\n"
                               "To: bob@example.net\r\n"
                               "X-MOXRecTime: -2147483648\r\n"
                               "X-Custom: one\r\n";
    mailhdr_t *h = mailhdr_alloc();
    size_t i;
    int32_t size;
    char *text, *big;
    cbuf_t *buffer;

    CHECK(h != NULL, "alloc");
    if (!h)
        return;
    for (i = 0; i < COUNT(lines); ++i)
        CHECK(mailhdr_parseline(h, lines[i]) == 0, lines[i]);
    CHECK(mailhdr_add_rectime(h, INT32_MIN) == 0, "rectime");
    size = mailhdr_get_headersize(h);
    CHECK(size == (int32_t)strlen(want), "size");

    text = malloc(sizeof want + 2);
    memset(text, 0xAB, sizeof want + 2);
    text[0] = '\0';
    CHECK(mailhdr_buf_write(h, text) == size, "buf_write");
    CHECK_TEXT(text, want, "buf_write");
    CHECK((unsigned char)text[sizeof want] == 0xAB, "buf_write overrun");
    free(text);

    buffer = cbuf_alloc(NULL, -1, 0, 0);
    CHECK(mailhdr_cbuf_write(h, buffer) == size, "cbuf_write");
    CHECK_TEXT(cbuf_data(buffer), want, "cbuf_write");
    cbuf_free(buffer);

    /* A line longer than any buffer the printf family starts with. */
    big = malloc(20001);
    memset(big, 'x', 20000);
    big[20000] = '\0';
    CHECK(mailhdr_set_string(h, MAILHDR_FLD_SUBJECT, big) == 0, "long line");
    buffer = cbuf_alloc(NULL, -1, 0, 0);
    size = mailhdr_get_headersize(h);
    CHECK(mailhdr_cbuf_write(h, buffer) == size && cbuf_length(buffer) == (size_t)size, "long line");
    CHECK(strstr(cbuf_data(buffer), big) != NULL, "long line");
    cbuf_free(buffer);
    free(big);
    mailhdr_free(h);
}

/* ------------------------------------------------------------------- main */

struct group {
    const char *name;
    void (*run)(void);
};

static const struct group groups[] = {
    {"dates", dates}, {"match", match}, {"pidfile", pidfile}, {"replies", replies}, {"writers", writers},
};

int main(int argc, char **argv) {
    size_t i;
    long blocks;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <group> [scratch folder]\n", argv[0]);
        return 2;
    }
    snprintf(scratch, sizeof scratch, "%s", argc > 2 ? argv[2] : "/tmp");
    mailhdr_init();
    for (i = 0; i < COUNT(groups); ++i) {
        if (strcmp(argv[1], groups[i].name) != 0)
            continue;
        blocks = slab_debug_live_blocks(NULL);
        groups[i].run();
        CHECK(slab_debug_live_blocks(NULL) == blocks, "allocator account");
        if (failures)
            fprintf(stderr, "%s: %d checks failed\n", argv[1], failures);
        else
            printf("%s: all checks passed\n", argv[1]);
        return failures ? 1 : 0;
    }
    fprintf(stderr, "no group %s\n", argv[1]);
    return 2;
}
