/* mailshow - shows mail files the way the device does, through the public C
 * API of the mail libraries only.
 *
 * For each file: the header lines go to mailhdr_parseline (LF or CRLF line
 * ends, folded lines), then mailhdr_compute_date and mailhdr_mimedecode; the
 * body goes through mime_decode_body. With --maild the file is a reply of the
 * mail daemon instead, parsed into a polled account record. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "maildparse.h"
#include "maillib.h"
#include "tulcsock.h"

#define TAG "mailshow"

enum { EXIT_SHOWN = 0, EXIT_SOME_FAILED = 1, EXIT_USAGE = 2 };

static const char usage[] =
    "usage: mailshow [--html | --no-html] [--headers] FILE...\n"
    "       mailshow --maild FILE...\n"
    "\n"
    "Shows each mail FILE (RFC 822 text, LF or CRLF line ends) as the device\n"
    "does: From, To, Cc, Subject, the German date, the attachment state and the\n"
    "display text of the body.\n"
    "\n"
    "  --html      show HTML bodies reduced to text (the default)\n"
    "  --no-html   refuse HTML bodies, as a device without HTML display does\n"
    "  --headers   also print the header as the library writes it\n"
    "  --maild     FILEs are replies of the mail daemon (overview or body)\n"
    "  --help      this text\n"
    "\n"
    "Exit codes: 0 every file was shown; 1 a file could not be read or is not a\n"
    "mail (or not a daemon reply); the others are still shown; 2 bad usage.\n";

struct options {
    int allow_html;
    int headers;
    int maild;
};

/* The whole file as a NUL-terminated block of the platform allocator. */
static char *read_file(const char *path, size_t *length) {
    FILE *f = fopen(path, "rb");
    char *text = NULL;
    size_t size = 0, cap = 0;
    if (!f)
        return NULL;
    for (;;) {
        size_t n;
        if (cap - size < 4096) {
            size_t ncap = cap ? cap * 2 : 8192;
            char *grown = slab_drealloc(text, ncap + 1, TAG, __LINE__);
            if (!grown) {
                slab_cbcontext_free(text, TAG, __LINE__);
                fclose(f);
                errno = ENOMEM;
                return NULL;
            }
            text = grown;
            cap = ncap;
        }
        n = fread(text + size, 1, cap - size, f);
        size += n;
        if (n == 0)
            break;
    }
    if (ferror(f)) {
        slab_cbcontext_free(text, TAG, __LINE__);
        fclose(f);
        return NULL;
    }
    fclose(f);
    text[size] = '\0';
    *length = size;
    return text;
}

/* Cuts the next line off *pos (ending at LF, a CR before it dropped) and
 * returns it; null at the end of the text. */
static char *next_line(char **pos) {
    char *line = *pos, *lf;
    if (!*line)
        return NULL;
    lf = strchr(line, '\n');
    if (lf) {
        *pos = lf + 1;
        *lf = '\0';
    } else {
        *pos = line + strlen(line);
    }
    if (lf && lf > line && lf[-1] == '\r')
        lf[-1] = '\0';
    return line;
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

static void print_field(const mailhdr_t *h, const char *label, int32_t number) {
    const stringlist_t *l = mailhdr_get_value(h, number);
    printf("%-9s", label);
    for (; l; l = l->next)
        fputs(l->text, stdout);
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

/* Hands the header lines to the header object; *body then points at the
 * body. Returns 0, or -1 when the text is not a mail. */
static int parse_header(mailhdr_t *h, char *text, char **body, const char *path) {
    char *pos = text, *line;
    int fields = 0;
    while ((line = next_line(&pos)) != NULL && *line) {
        int rc = mailhdr_parseline(h, line);
        if (rc == 0) {
            ++fields;
        } else if (fields == 0) {
            fprintf(stderr, "mailshow: %s: not a mail (%s)\n", path, mailhdr_parse_errorstr());
            return -1;
        } else {
            fprintf(stderr, "mailshow: %s: header line skipped (%s)\n", path, mailhdr_parse_errorstr());
        }
    }
    if (fields == 0) {
        fprintf(stderr, "mailshow: %s: not a mail (no header fields)\n", path);
        return -1;
    }
    *body = pos;
    return 0;
}

static void print_headers(mailhdr_t *h) {
    int32_t size = mailhdr_get_headersize(h);
    char *out;
    if (size < 0)
        return;
    out = slab_dcalloc((size_t)size + 1, 1, TAG, __LINE__);
    if (!out)
        return;
    mailhdr_buf_write(h, out);
    printf("--- header ---\n%s", out);
    slab_cbcontext_free(out, TAG, __LINE__);
}

static int show_mail(const char *path, const struct options *opt) {
    size_t length = 0;
    char *text = read_file(path, &length), *body = NULL;
    mailhdr_t *h;
    mail_body_t record;
    if (!text) {
        fprintf(stderr, "mailshow: %s: cannot read: %s\n", path, strerror(errno));
        return -1;
    }
    h = mailhdr_alloc();
    if (!h || parse_header(h, text, &body, path) != 0) {
        if (h)
            mailhdr_free(h);
        slab_cbcontext_free(text, TAG, __LINE__);
        return -1;
    }
    mailhdr_compute_date(h);
    mailhdr_mimedecode(h);
    record.header = h;
    record.text = wire_body(body);
    record.attachment_state = MIME_ATTACH_NONE;
    mime_decode_body(&record, opt->allow_html);

    printf("=== %s\n", path);
    print_field(h, "From:", MAILHDR_FLD_FROM);
    print_field(h, "To:", MAILHDR_FLD_TO);
    print_field(h, "Cc:", MAILHDR_FLD_CC);
    print_field(h, "Subject:", MAILHDR_FLD_SUBJECT);
    printf("%-9s%s\n", "Date:", time_to_german_datetime(h->date));
    printf("%-9s%s\n", "Attach:", attachment_words(record.attachment_state));
    if (opt->headers)
        print_headers(h);
    printf("--- text ---\n%s\n", record.text ? record.text : "(no text)");

    mime_free_buffer(&record.text);
    mailhdr_free(h);
    slab_cbcontext_free(text, TAG, __LINE__);
    return 0;
}

static const char *or_none(const char *s) { return s ? s : "(none)"; }

static int show_maild(const char *path) {
    size_t length = 0;
    char *text = read_file(path, &length);
    maild_polled_acc_t acc;
    const maild_mail_t *m;
    int ok, body;
    if (!text) {
        fprintf(stderr, "mailshow: %s: cannot read: %s\n", path, strerror(errno));
        return -1;
    }
    /* A reply is one line; a trailing line end is not part of it. */
    while (length && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        text[--length] = '\0';
    body = strncmp(text, "OK\tbody", 7) == 0 || strncmp(text, "ERROR\tbody", 10) == 0;
    ok = body ? maild_parse_body(text, &acc) : maild_parse_overview(text, &acc);
    printf("=== %s (%s reply: %s)\n", path, body ? "body" : "overview", ok ? "understood" : "not understood");
    printf("server:  %s port %u user %s\n", or_none(acc.server), (unsigned)acc.port, or_none(acc.user));
    if (acc.error_code || (body && !ok && acc.text))
        printf("error:   %d %s\n", (int)acc.error_code, or_none(acc.text));
    if (!body && ok && !acc.error_code) {
        printf("counts:  %d mails, %d new, %d marked\n", (int)acc.number, (int)acc.number_new,
               (int)acc.number_marked);
        for (m = acc.mail_list; m; m = m->next)
            printf("  [%s] %s | %s | %s | state %d attach %d\n", m->uid, m->from, m->subject,
                   time_t_to_german_time(maild_time_to_time_t(m->date)), (int)m->state, (int)m->attach);
    }
    if (body && ok)
        printf("uid:     %s\n--- body ---\n%s\n", acc.body_uid, acc.text);
    maild_free_polled_acc_content(&acc);
    slab_cbcontext_free(text, TAG, __LINE__);
    if (!ok && !acc.error_code) {
        fprintf(stderr, "mailshow: %s: not a daemon reply\n", path);
        return -1;
    }
    return 0;
}

int main(int argc, char **argv) {
    struct options opt = {1, 0, 0};
    int i, files = 0, failed = 0;
    for (i = 1; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--") == 0) {
            ++i;
            break;
        } else if (strcmp(a, "--html") == 0) {
            opt.allow_html = 1;
        } else if (strcmp(a, "--no-html") == 0) {
            opt.allow_html = 0;
        } else if (strcmp(a, "--headers") == 0) {
            opt.headers = 1;
        } else if (strcmp(a, "--maild") == 0) {
            opt.maild = 1;
        } else if (strcmp(a, "--help") == 0) {
            fputs(usage, stdout);
            return EXIT_SHOWN;
        } else {
            fprintf(stderr, "mailshow: unknown option %s\n\n%s", a, usage);
            return EXIT_USAGE;
        }
    }
    if (i == argc) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    mailhdr_init();
    for (; i < argc; ++i, ++files) {
        if (files)
            putchar('\n');
        if ((opt.maild ? show_maild(argv[i]) : show_mail(argv[i], &opt)) != 0)
            failed = 1;
    }
    mailhdr_exit();
    return failed ? EXIT_SOME_FAILED : EXIT_SHOWN;
}
