/* mailshow - shows mail files the way the device does, through the public C
 * API of the mail libraries only.
 *
 * For each file: the header lines go to mailhdr_parseline (LF or CRLF line
 * ends, folded lines), then mailhdr_compute_date and mailhdr_mimedecode; the
 * body goes through mime_decode_body. With --maild the file is a reply of the
 * mail daemon instead, parsed into a polled account record.
 *
 * Everything taken from a mail, a reply or a file name reaches the terminal
 * through render(), which writes only well-formed UTF-8 and shows control
 * characters visibly. What the libraries could not take (a text
 * cut at a NUL byte, a step that ran out of memory) is reported once per file
 * on standard error, and the file counts as failed. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "maildparse.h"
#include "maillib.h"
#include "render.h"
#include "tulcsock.h"

#define TAG "mailshow"

#ifndef MAILSHOW_VERSION
#define MAILSHOW_VERSION "unknown"
#endif

enum { EXIT_SHOWN = 0, EXIT_SOME_FAILED = 1, EXIT_USAGE = 2 };

static const char usage[] =
    "usage: mailshow [--html | --no-html] [--headers] [--raw] FILE...\n"
    "       mailshow --maild [--raw] FILE...\n"
    "\n"
    "Shows each mail FILE (RFC 822 text, LF or CRLF line ends, a first line\n"
    "\"From sender date\" of a mailbox passed over; - for standard\n"
    "input) as the device does: From, To, Cc, Subject, the German date, the\n"
    "attachment state and the display text of the body. Control characters of\n"
    "the mail are shown as ^[ and the like, never sent to the terminal, and\n"
    "bytes that are not well-formed UTF-8 as U+FFFD.\n"
    "\n"
    "  --html      show HTML bodies reduced to text (the default)\n"
    "  --no-html   refuse HTML bodies, as a device without HTML display does\n"
    "  --headers   also print the header as the library writes it\n"
    "  --maild     FILEs are replies of the mail daemon (overview or body)\n"
    "  --raw       print the libraries' texts byte for byte (for scripts)\n"
    "  --version   the version of mailshow\n"
    "  --help      this text\n"
    "  --          everything after it is a FILE\n"
    "\n"
    "Exit codes: 0 every file was shown whole; 1 a file could not be read, is\n"
    "not a mail (or not a daemon reply), was cut at a NUL byte or ran out of\n"
    "memory (the others are still shown), or the output could not be written;\n"
    "2 bad usage.\n";

struct options {
    int allow_html;
    int headers;
    int maild;
    enum render_mode line; /* RENDER_LINE, or RENDER_RAW with --raw */
    enum render_mode block; /* RENDER_BLOCK, or RENDER_RAW with --raw */
};

/* What went short of memory while one file was shown. */
enum {
    LACK_HEADER = 1,   /* no header object */
    LACK_WORDS = 2,    /* encoded words left as they were */
    LACK_DATE = 4,     /* the date not read */
    LACK_BODY = 8,     /* the body not decoded */
    LACK_OUTPUT = 16   /* the written header not shown */
};

/* What went wrong with one file, reported once when it has been shown. */
struct report {
    const char *name;
    long lines_lacking; /* header lines refused for lack of memory */
    unsigned lacks;     /* LACK_* */
    long lines_cut;     /* header lines cut at a NUL byte */
    size_t first_cut;   /* offset of the first of them */
    int body_cut;       /* the body (or reply) cut at a NUL byte */
    size_t body_cut_at;
};

static const char *display_name(const char *path) {
    return strcmp(path, "-") == 0 ? "(standard input)" : path;
}

/* "mailshow: NAME: " and the message, on standard error. */
static void warn(const char *name, const char *format, ...) {
    va_list ap;
    fputs("mailshow: ", stderr);
    render(stderr, name, RENDER_LINE);
    fputs(": ", stderr);
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    putc('\n', stderr);
}

/* The error of the first write to standard output that failed, or 0. */
static int write_errno;

/* Flushes standard output, so that a report on standard error follows what
 * was shown of its file. */
static void flush_stdout(void) {
    errno = 0;
    if (fflush(stdout) != 0 && !write_errno)
        write_errno = errno ? errno : EIO;
}

/* 1 when the library step just made ran out of memory: the platform
 * allocator takes its blocks from malloc, which sets ENOMEM when it fails. */
static int ran_out(void) { return errno == ENOMEM; }

/* The whole input as a NUL-terminated block of the platform allocator. A
 * regular file is read into a block of its size, so that reading takes no
 * more memory than the file. */
static char *read_input(const char *path, size_t *length) {
    FILE *f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    struct stat st;
    char *text;
    size_t size = 0, cap = 8192, n;
    if (!f)
        return NULL;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        cap = (size_t)st.st_size;
    text = slab_dmalloc(cap + 1, TAG, __LINE__);
    while (text) {
        if (size == cap) {
            /* The block is full: grow it only when more follows. */
            int c = getc(f);
            char *grown;
            if (c == EOF)
                break;
            grown = slab_drealloc(text, cap * 2 + 1, TAG, __LINE__);
            if (!grown) {
                slab_cbcontext_free(text, TAG, __LINE__);
                text = NULL;
                break;
            }
            text = grown;
            cap *= 2;
            text[size++] = (char)c;
        }
        n = fread(text + size, 1, cap - size, f);
        size += n;
        if (n == 0)
            break;
    }
    if (!text)
        errno = ENOMEM;
    else if (ferror(f)) {
        slab_cbcontext_free(text, TAG, __LINE__);
        text = NULL;
    }
    if (f != stdin)
        fclose(f);
    if (!text)
        return NULL;
    text[size] = '\0';
    *length = size;
    return text;
}

/* The body with every bare LF made CRLF, as mail bodies arrive on the wire
 * (files in a Unix mailbox hold LF line ends only); a fresh block. */
static char *wire_body(const char *body) {
    size_t bare = 0, n = 0;
    const char *p;
    char *out, *w;
    for (p = body; *p; ++p, ++n)
        if (*p == '\n' && (p == body || p[-1] != '\r'))
            ++bare;
    out = slab_dmalloc(n + bare + 1, TAG, __LINE__);
    if (!out)
        return NULL;
    for (p = body, w = out; *p; ++p) {
        if (*p == '\n' && (p == body || p[-1] != '\r'))
            *w++ = '\r';
        *w++ = *p;
    }
    *w = '\0';
    return out;
}

/* A field's lines are one text, which the library may have cut anywhere:
 * they are joined before they are rendered, so that a character cut between
 * two lines still shows whole. Without memory for the join each line is
 * rendered on its own. */
static void print_field(const mailhdr_t *h, const char *label, int32_t number, const struct options *opt) {
    const stringlist_t *first = mailhdr_get_value(h, number), *l;
    size_t total = 1, at = 0;
    char *joined;
    printf("%-9s", label);
    for (l = first; l; l = l->next)
        total += l->text ? strlen(l->text) : 0;
    joined = first && first->next ? slab_dmalloc(total, TAG, __LINE__) : NULL;
    if (joined) {
        for (l = first; l; l = l->next) {
            size_t n = l->text ? strlen(l->text) : 0;
            memcpy(joined + at, l->text ? l->text : "", n);
            at += n;
        }
        joined[at] = '\0';
        render(stdout, joined, opt->line);
        slab_cbcontext_free(joined, TAG, __LINE__);
    } else {
        for (l = first; l; l = l->next)
            render(stdout, l->text ? l->text : "", opt->line);
    }
    putchar('\n');
}

static const char *attachment_words(int32_t state) {
    switch (state) {
    case MIME_ATTACH_NONE:
        return "none known";
    case MIME_ATTACH_LIKELY:
        return "likely (multipart/mixed or related)";
    case MIME_ATTACH_SEEN:
        return "yes";
    default:
        return "?";
    }
}

static int is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* The length, line end included, of a first line of the Unix mailbox form,
 * which a mail saved by a mail reader starts with: "From ", the envelope
 * sender (no white space, no colon), then the line end or white space and,
 * as a rule, a date. 0 for any other first line, so that "From:", "From  :"
 * and "From x: y" stay header fields. */
static size_t mailbox_line(const char *text, size_t length) {
    size_t i = 5;
    const char *lf;
    if (length <= i || memcmp(text, "From ", 5) != 0)
        return 0;
    while (i < length && text[i] != ':' && !is_blank(text[i]))
        ++i;
    if (i == 5 || (i < length && text[i] == ':'))
        return 0;
    lf = memchr(text, '\n', length);
    return lf ? (size_t)(lf - text) + 1 : length;
}

/* Hands the header lines of text[0, length) to the header object, after a
 * first line of the Unix mailbox form, which is no header line; *body is
 * then the offset of the body. A line holding a NUL byte reaches the library
 * only up to it. Returns 0, or -1 when the text is not a mail. */
static int parse_header(mailhdr_t *h, char *text, size_t length, size_t *body, struct report *r) {
    size_t pos = mailbox_line(text, length);
    int fields = 0;
    while (pos < length) {
        char *line = text + pos, *lf = memchr(line, '\n', length - pos);
        size_t n = lf ? (size_t)(lf - line) : length - pos;
        char *nul;
        int rc;
        pos += lf ? n + 1 : n;
        if (n && line[n - 1] == '\r')
            --n;
        line[n] = '\0';
        if (n == 0)
            break;
        if ((nul = memchr(line, '\0', n)) != NULL && r->lines_cut++ == 0)
            r->first_cut = (size_t)(nul - text);
        rc = mailhdr_parseline(h, line);
        if (rc == 0) {
            ++fields;
        } else if (rc == -3) {
            ++r->lines_lacking;
        } else if (fields == 0 && !r->lines_cut) {
            warn(r->name, "not a mail (%s)", mailhdr_parse_errorstr());
            return -1;
        } else {
            /* After a cut the header is a mail cut short, not something
             * else: it is shown as far as it goes and the cut reported. */
            warn(r->name, "header line skipped (%s)", mailhdr_parse_errorstr());
        }
    }
    *body = pos;
    if (fields == 0 && r->lines_lacking) {
        r->lacks |= LACK_HEADER;
    } else if (fields == 0 && !r->lines_cut) {
        warn(r->name, "not a mail (no header fields)");
        return -1;
    }
    return 0;
}

static void print_headers(mailhdr_t *h, struct report *r, const struct options *opt) {
    int32_t size;
    char *out;
    errno = 0;
    size = mailhdr_get_headersize(h);
    out = size < 0 ? NULL : slab_dcalloc((size_t)size + 1, 1, TAG, __LINE__);
    if (!out) {
        if (size == -2 || ran_out())
            r->lacks |= LACK_OUTPUT;
        return;
    }
    mailhdr_buf_write(h, out);
    fputs("--- header ---\n", stdout);
    render(stdout, out, opt->block);
    slab_cbcontext_free(out, TAG, __LINE__);
}

/* Reports, once, what the file lost; returns 0 when it lost nothing. */
static int finish_report(const struct report *r) {
    static const struct {
        unsigned bit;
        const char *words;
    } lacks[] = {
        {LACK_HEADER, "no header read"}, {LACK_WORDS, "encoded words not decoded"}, {LACK_DATE, "date not read"},
        {LACK_BODY, "body not decoded"}, {LACK_OUTPUT, "header not written"},
    };
    const char *sep = " ";
    size_t i;
    flush_stdout();
    if (r->lines_cut == 1)
        warn(r->name, "header line cut at a NUL byte (offset %zu)", r->first_cut);
    else if (r->lines_cut)
        warn(r->name, "%ld header lines cut at a NUL byte (the first at offset %zu)", r->lines_cut, r->first_cut);
    if (r->body_cut)
        warn(r->name, "text cut at a NUL byte (offset %zu); shown up to it", r->body_cut_at);
    if (r->lines_lacking || r->lacks) {
        fputs("mailshow: ", stderr);
        render(stderr, r->name, RENDER_LINE);
        fputs(": no memory:", stderr);
        if (r->lines_lacking) {
            fprintf(stderr, " %ld header line%s skipped", r->lines_lacking, r->lines_lacking == 1 ? "" : "s");
            sep = ", ";
        }
        for (i = 0; i < sizeof lacks / sizeof lacks[0]; ++i) {
            if (r->lacks & lacks[i].bit) {
                fprintf(stderr, "%s%s", sep, lacks[i].words);
                sep = ", ";
            }
        }
        putc('\n', stderr);
    }
    return (r->lines_cut || r->body_cut || r->lines_lacking || r->lacks) ? -1 : 0;
}

/* Notes a NUL byte in text[from, length): the libraries see the text up to it. */
static void note_cut(const char *text, size_t from, size_t length, struct report *r) {
    const char *nul = from < length ? memchr(text + from, '\0', length - from) : NULL;
    if (nul) {
        r->body_cut = 1;
        r->body_cut_at = (size_t)(nul - text);
    }
}

static const char fallback_text[] = "Diese E-Mail ist nicht anzeigbar.";

/* Decodes the body at text + body into the record; the file's text is
 * released first, so that decoding has the memory it held. */
static void decode_body(mail_body_t *record, char *text, size_t body, struct report *r, const struct options *opt) {
    int copied;
    record->text = wire_body(text + body);
    copied = record->text || !text[body];
    slab_cbcontext_free(text, TAG, __LINE__);
    errno = 0;
    if (!copied)
        r->lacks |= LACK_BODY;
    mime_decode_body(record, opt->allow_html);
    if (ran_out() && (!record->text || strcmp(record->text, fallback_text) == 0))
        r->lacks |= LACK_BODY;
}

static int show_mail(const char *path, const struct options *opt) {
    struct report r = {0};
    size_t length = 0, body = 0;
    char *text;
    mailhdr_t *h;
    mail_body_t record = {0};
    r.name = display_name(path);
    text = read_input(path, &length);
    if (!text) {
        warn(r.name, "cannot read: %s", strerror(errno));
        return -1;
    }
    errno = 0;
    h = mailhdr_alloc();
    if (!h || parse_header(h, text, length, &body, &r) != 0) {
        if (h)
            mailhdr_free(h);
        else
            warn(r.name, "no memory: no header object");
        slab_cbcontext_free(text, TAG, __LINE__);
        return -1;
    }
    errno = 0;
    mailhdr_compute_date(h);
    if (ran_out())
        r.lacks |= LACK_DATE;
    errno = 0;
    mailhdr_mimedecode(h);
    if (ran_out())
        r.lacks |= LACK_WORDS;
    note_cut(text, body, length, &r);
    record.header = h;
    record.attachment_state = MIME_ATTACH_NONE;
    decode_body(&record, text, body, &r, opt);

    fputs("=== ", stdout);
    render(stdout, r.name, RENDER_LINE);
    putchar('\n');
    print_field(h, "From:", MAILHDR_FLD_FROM, opt);
    print_field(h, "To:", MAILHDR_FLD_TO, opt);
    print_field(h, "Cc:", MAILHDR_FLD_CC, opt);
    print_field(h, "Subject:", MAILHDR_FLD_SUBJECT, opt);
    printf("%-9s%s\n", "Date:", time_to_german_datetime(h->date));
    printf("%-9s%s\n", "Attach:", attachment_words(record.attachment_state));
    if (opt->headers)
        print_headers(h, &r, opt);
    fputs("--- text ---\n", stdout);
    render(stdout, record.text ? record.text : "(no text)", opt->block);
    putchar('\n');

    mime_free_buffer(&record.text);
    mailhdr_free(h);
    return finish_report(&r);
}

static const char *or_none(const char *s) { return s ? s : "(none)"; }

static void print_overview(const maild_polled_acc_t *acc, const struct options *opt) {
    const maild_mail_t *m;
    printf("counts:  %d mails, %d new, %d marked\n", (int)acc->number, (int)acc->number_new, (int)acc->number_marked);
    for (m = acc->mail_list; m; m = m->next) {
        fputs("  [", stdout);
        render(stdout, m->uid, opt->line);
        fputs("] ", stdout);
        render(stdout, m->from, opt->line);
        fputs(" | ", stdout);
        render(stdout, m->subject, opt->line);
        printf(" | %s | state %d attach %d\n", time_t_to_german_time(maild_time_to_time_t(m->date)), (int)m->state,
               (int)m->attach);
    }
}

static int show_maild(const char *path, const struct options *opt) {
    struct report r = {0};
    size_t length = 0;
    char *text;
    maild_polled_acc_t acc;
    int ok, body;
    r.name = display_name(path);
    text = read_input(path, &length);
    if (!text) {
        warn(r.name, "cannot read: %s", strerror(errno));
        return -1;
    }
    note_cut(text, 0, length, &r);
    if (r.body_cut)
        length = r.body_cut_at;
    /* A reply is one line; a trailing line end is not part of it. */
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    body = strncmp(text, "OK\tbody", 7) == 0 || strncmp(text, "ERROR\tbody", 10) == 0;
    ok = body ? maild_parse_body(text, &acc) : maild_parse_overview(text, &acc);
    fputs("=== ", stdout);
    render(stdout, r.name, RENDER_LINE);
    printf(" (%s reply: %s)\nserver:  ", body ? "body" : "overview", ok ? "understood" : "not understood");
    render(stdout, or_none(acc.server), opt->line);
    printf(" port %u user ", (unsigned)acc.port);
    render(stdout, or_none(acc.user), opt->line);
    putchar('\n');
    if (acc.error_code || (body && !ok && acc.text)) {
        printf("error:   %d ", (int)acc.error_code);
        render(stdout, or_none(acc.text), opt->block);
        putchar('\n');
    }
    if (!body && ok && !acc.error_code)
        print_overview(&acc, opt);
    if (body && ok) {
        fputs("uid:     ", stdout);
        render(stdout, acc.body_uid, opt->line);
        fputs("\n--- body ---\n", stdout);
        render(stdout, acc.text, opt->block);
        putchar('\n');
    }
    maild_free_polled_acc_content(&acc);
    slab_cbcontext_free(text, TAG, __LINE__);
    if (!ok && !acc.error_code) {
        warn(r.name, "not a daemon reply");
        finish_report(&r);
        return -1;
    }
    return finish_report(&r);
}

/* Reports and returns -1 when standard output could not be written. */
static int output_failed(void) {
    flush_stdout();
    if (!write_errno && !ferror(stdout))
        return 0;
    fprintf(stderr, "mailshow: cannot write the output: %s\n", strerror(write_errno ? write_errno : EIO));
    return -1;
}

/* Reads the options, wherever they stand before "--"; the other arguments are
 * the files, moved to the front of argv in their order. Returns the number of
 * files, or -1 after --help / --version (shown), -2 for bad usage. */
static int read_options(int argc, char **argv, struct options *opt) {
    int i, files = 0, options_end = 0;
    for (i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (options_end || a[0] != '-' || a[1] == '\0') {
            argv[files++] = argv[i];
        } else if (strcmp(a, "--") == 0) {
            options_end = 1;
        } else if (strcmp(a, "--html") == 0) {
            opt->allow_html = 1;
        } else if (strcmp(a, "--no-html") == 0) {
            opt->allow_html = 0;
        } else if (strcmp(a, "--headers") == 0) {
            opt->headers = 1;
        } else if (strcmp(a, "--maild") == 0) {
            opt->maild = 1;
        } else if (strcmp(a, "--raw") == 0) {
            opt->line = opt->block = RENDER_RAW;
        } else if (strcmp(a, "--help") == 0) {
            fputs(usage, stdout);
            return -1;
        } else if (strcmp(a, "--version") == 0) {
            puts("mailshow " MAILSHOW_VERSION);
            return -1;
        } else {
            fputs("mailshow: unknown option ", stderr);
            render(stderr, a, RENDER_LINE);
            fprintf(stderr, "\n\n%s", usage);
            return -2;
        }
    }
    return files;
}

int main(int argc, char **argv) {
    struct options opt = {1, 0, 0, RENDER_LINE, RENDER_BLOCK};
    int i, files = read_options(argc, argv, &opt), failed = 0;
    if (files == -1)
        return output_failed() ? EXIT_SOME_FAILED : EXIT_SHOWN;
    if (files == -2)
        return EXIT_USAGE;
    if (files == 0) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    mailhdr_init();
    for (i = 0; i < files; ++i) {
        if (i)
            putchar('\n');
        if ((opt.maild ? show_maild(argv[i], &opt) : show_mail(argv[i], &opt)) != 0)
            failed = 1;
        if (output_failed()) {
            failed = 1;
            break;
        }
    }
    mailhdr_exit();
    return failed ? EXIT_SOME_FAILED : EXIT_SHOWN;
}
