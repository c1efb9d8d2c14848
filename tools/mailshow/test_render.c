/* test_render - what render() puts on a terminal, from plain C so that it
 * also runs on the device's C library.
 *
 *   test_render            the table of cases, then every short byte
 *                          sequence against a reference written another way
 *   test_render --check F  exit 0 when every file F is well-formed UTF-8
 *                          without C0 controls but TAB and LF, DEL or C1
 *                          controls (what a terminal may be shown) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "render.h"

static int failures;

#define R "\xEF\xBF\xBD" /* U+FFFD */

/* ------------------------------------------------------------ reference */

/* The code point of the UTF-8 sequence at p, computed from its bits, with its
 * length in *length; -1 when p begins no well-formed sequence (a form longer
 * than needed, a surrogate, beyond U+10FFFF, no lead byte, cut short). */
static long decode(const unsigned char *p, size_t *length) {
    static const long least[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned char c = p[0];
    const size_t n = c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 0;
    long cp = n == 1 ? c : (long)(c & (0x7F >> n));
    size_t i;
    if (n == 0)
        return -1;
    for (i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    *length = n;
    return cp;
}

/* 1 for the code points a terminal may take as a command (LF aside). */
static int commands(long cp) { return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F); }

/* What render() must write for `text`, appended at out (room enough: four
 * bytes per input byte); returns the end. */
static char *reference(const char *text, enum render_mode mode, char *out) {
    const unsigned char *p = (const unsigned char *)text;
    while (*p) {
        size_t n = 1;
        const long cp = decode(p, &n);
        if (mode == RENDER_BLOCK && (cp == '\r' || cp == '\n')) {
            *out++ = '\n';
            n = (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        } else if (cp >= 0 && cp < 0x80 && commands(cp)) {
            *out++ = '^';
            *out++ = (char)(cp == 0x7F ? '?' : cp + 0x40);
        } else if (cp < 0 || commands(cp)) {
            memcpy(out, R, 3);
            out += 3;
        } else {
            memcpy(out, p, n);
            out += n;
        }
        p += n;
    }
    return out;
}

/* ------------------------------------------------------------ rendering */

/* The rest of the stream f from its start, as a fresh block of *length bytes
 * followed by four NUL bytes; null when memory is short. */
static unsigned char *read_all(FILE *f, size_t *length) {
    unsigned char *text = NULL;
    size_t size = 0, cap = 0;
    rewind(f);
    do {
        unsigned char *grown = realloc(text, cap = cap * 2 + 4096);
        if (!grown) {
            free(text);
            return NULL;
        }
        text = grown;
        size += fread(text + size, 1, cap - size - 4, f);
    } while (size == cap - 4);
    memset(text + size, 0, 4);
    *length = size;
    return text;
}

/* What render() wrote for `text`: a fresh block of *length bytes. */
static char *rendered(const char *text, enum render_mode mode, size_t *length) {
    FILE *f = tmpfile();
    char *out;
    if (!f)
        return NULL;
    render(f, text, mode);
    out = (char *)read_all(f, length);
    fclose(f);
    return out;
}

static void show_bytes(const char *label, const char *bytes, size_t n) {
    size_t i;
    fprintf(stderr, " %s", label);
    for (i = 0; i < n; ++i)
        fprintf(stderr, " %02X", (unsigned char)bytes[i]);
}


static void report(const char *name, const char *input, const char *got, size_t got_n, const char *want,
                   size_t want_n) {
    fprintf(stderr, "[%s]", name);
    show_bytes("input", input, strlen(input));
    show_bytes("got", got, got_n);
    show_bytes("want", want, want_n);
    putc('\n', stderr);
    ++failures;
}

static void expect(const char *name, const char *input, enum render_mode mode, const char *want) {
    size_t n = 0;
    char *got = rendered(input, mode, &n);
    if (!got || n != strlen(want) || memcmp(got, want, n) != 0)
        report(name, input, got ? got : "", got ? n : 0, want, strlen(want));
    free(got);
}

struct render_case {
    const char *name;
    enum render_mode mode;
    const char *input;
    const char *want;
};

static const struct render_case cases[] = {
    {"ascii", RENDER_LINE, "Hallo Welt", "Hallo Welt"},
    {"tab kept", RENDER_LINE, "a\tb", "a\tb"},
    {"umlauts and euro", RENDER_LINE, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
    {"emoji", RENDER_LINE, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"escape as caret", RENDER_LINE, "\x1B[2J", "^[[2J"},
    {"bell and del", RENDER_LINE, "\x07\x7F", "^G^?"},
    {"lf and cr in a line", RENDER_LINE, "a\nb\rc", "a^Jb^Mc"},
    {"line ends of a block", RENDER_BLOCK, "a\r\nb\rc\nd\n\re", "a\nb\nc\nd\n\ne"},
    {"c1 csi in utf-8", RENDER_LINE, "\xC2\x9B" "2J", R "2J"},
    {"c1 first and last", RENDER_LINE, "\xC2\x80\xC2\x9F", R R},
    {"no-break space after c1", RENDER_LINE, "\xC2\xA0", "\xC2\xA0"},
    {"raw csi", RENDER_LINE, "\x9B" "2J\x9BH", R "2J" R "H"},
    {"raw osc to st", RENDER_LINE, "\x9D" "2;TITLE\x9C", R "2;TITLE" R},
    {"stray continuations", RENDER_LINE, "a\x80\xBF" "b", "a" R R "b"},
    {"overlong c0 9b", RENDER_LINE, "\xC0\x9B", R R},
    {"overlong c1 bf", RENDER_LINE, "\xC1\xBF", R R},
    {"overlong e0 82 9b", RENDER_LINE, "\xE0\x82\x9B", R R R},
    {"overlong e0 9f bf", RENDER_LINE, "\xE0\x9F\xBF", R R R},
    {"smallest three-byte", RENDER_LINE, "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"overlong f0 8f bf bf", RENDER_LINE, "\xF0\x8F\xBF\xBF", R R R R},
    {"smallest four-byte", RENDER_LINE, "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"surrogates", RENDER_LINE, "\xED\xA0\x80|\xED\xBF\xBF", R R R "|" R R R},
    {"just below the surrogates", RENDER_LINE, "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"largest code point", RENDER_LINE, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"beyond u+10ffff", RENDER_LINE, "\xF4\x90\x80\x80", R R R R},
    {"f5 to ff", RENDER_LINE, "\xF5\x80\x80\x80|\xF8\x88\x80\x80\x80|\xFE\xFF", R R R R "|" R R R R R "|" R R},
    {"cut at the end", RENDER_LINE, "a\xC3", "a" R},
    {"cut three-byte", RENDER_LINE, "\xE2\x82x", R R "x"},
    {"cut four-byte", RENDER_LINE, "\xF0\x9F\x98", R R R},
    {"cut by an escape", RENDER_LINE, "\xE2\x1B[m", R "^[[m"},
    {"cut by a line end", RENDER_BLOCK, "\xE2\x82\r\nx", R R "\nx"},
    {"cut then whole", RENDER_LINE, "\xE2\x82\xE2\x82\xAC", R R "\xE2\x82\xAC"},
    {"lead byte then c1", RENDER_LINE, "\xC3\xC2\x9B", R R},
    {"bidi override kept", RENDER_LINE, "\xE2\x80\xAE" "abc\xE2\x80\xAC", "\xE2\x80\xAE" "abc\xE2\x80\xAC"},
    {"noncharacter kept", RENDER_LINE, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"raw keeps every byte", RENDER_RAW, "\x9B\xC0\x9B\x1B[m\xED\xA0\x80\r\n", "\x9B\xC0\x9B\x1B[m\xED\xA0\x80\r\n"},
};

/* ----------------------------------------------------- short sequences */

/* Bytes at the edges of the ranges that decide well-formedness, and fewer of
 * them for the four-byte inputs. */
static const unsigned char edges[] = {0x01, 0x09, 0x0A, 0x0D, 0x1B, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9B,
                                      0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                      0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
static const unsigned char leads4[] = {0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8};
static const unsigned char tails4[] = {0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* The k-th short input into s (NUL-terminated); 0 when there is none: every
 * sequence of one or two bytes, then every three bytes of edges, then four
 * bytes of leads4 and tails4. */
static int short_input(size_t k, unsigned char *s) {
    const size_t two = 255 * 256, three = COUNT(edges) * COUNT(edges) * COUNT(edges);
    const size_t four = COUNT(leads4) * COUNT(tails4) * COUNT(tails4) * COUNT(tails4);
    size_t i;
    memset(s, 0, 5);
    if (k < two) {
        s[0] = (unsigned char)(k / 256 + 1);
        s[1] = (unsigned char)(k % 256); /* 0: the single byte s[0] */
        return 1;
    }
    if ((k -= two) < three) {
        for (i = 0; i < 3; ++i, k /= COUNT(edges))
            s[i] = edges[k % COUNT(edges)];
        return 1;
    }
    if ((k -= three) >= four)
        return 0;
    s[0] = leads4[k % COUNT(leads4)];
    for (i = 1, k /= COUNT(leads4); i < 4; ++i, k /= COUNT(tails4))
        s[i] = tails4[k % COUNT(tails4)];
    return 1;
}

/* Every short input, rendered one after the other into one stream, against
 * the reference of each; a difference names the first input it touches. */
static void short_sequences(enum render_mode mode, const char *name) {
    unsigned char s[5];
    size_t k, inputs = 0, n = 0, *offset;
    char *want, *got;
    FILE *f = tmpfile();
    while (short_input(inputs, s))
        ++inputs;
    offset = malloc((inputs + 1) * sizeof *offset);
    want = malloc(inputs * 4 * 3 + 1);
    if (!f || !offset || !want) {
        fprintf(stderr, "[%s] no scratch file or memory\n", name);
        ++failures;
        goto out;
    }
    offset[0] = 0;
    for (k = 0; short_input(k, s); ++k) {
        render(f, (const char *)s, mode);
        offset[k + 1] = (size_t)(reference((const char *)s, mode, want + offset[k]) - want);
    }
    got = (char *)read_all(f, &n);
    for (k = 0; got && k < inputs; ++k) {
        const size_t from = offset[k], to = offset[k + 1];
        if (n < to || memcmp(got + from, want + from, to - from) != 0) {
            short_input(k, s);
            report(name, (const char *)s, got + from, (n < to ? n : to) - from, want + from, to - from);
            break;
        }
    }
    if (!got || (k == inputs && n != offset[inputs])) {
        fprintf(stderr, "[%s] %lu bytes written, %lu expected\n", name, (unsigned long)n,
                (unsigned long)offset[inputs]);
        ++failures;
    }
    free(got);
out:
    free(want);
    free(offset);
    if (f)
        fclose(f);
}

/* ------------------------------------------------------------ --check */

/* 0 when the file holds only what a terminal may be shown; else reports the
 * offset of the first byte that is not. A NUL byte counts as a C0 control. */
static int check_file(const char *path) {
    FILE *f = fopen(path, "rb");
    size_t size = 0, at = 0, n = 0;
    unsigned char *text = f ? read_all(f, &size) : NULL;
    int bad = 0;
    if (f)
        fclose(f);
    if (!text) {
        fprintf(stderr, "%s: cannot read\n", path);
        return 1;
    }
    while (at < size && !bad) {
        const long cp = decode(text + at, &n);
        bad = cp <= 0 || (commands(cp) && cp != '\n');
        if (!bad)
            at += n;
    }
    if (bad)
        fprintf(stderr, "%s: byte %lu (%02X) is no text for a terminal\n", path, (unsigned long)at, text[at]);
    free(text);
    return bad;
}

int main(int argc, char **argv) {
    size_t i;
    if (argc > 1 && strcmp(argv[1], "--check") == 0) {
        int bad = 0, k;
        for (k = 2; k < argc; ++k)
            bad |= check_file(argv[k]);
        return bad;
    }
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        expect(cases[i].name, cases[i].input, cases[i].mode, cases[i].want);
    short_sequences(RENDER_LINE, "short sequences in a line");
    short_sequences(RENDER_BLOCK, "short sequences in a block");
    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    return failures != 0;
}
