/* render.c - only well-formed UTF-8 reaches the terminal, control characters
 * shown harmlessly, line ends for a terminal. */
#include "render.h"

static const char replacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

/* 1 for the bytes that a terminal may take as a command. */
static int is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

/* The length of the well-formed UTF-8 sequence that the byte p[0] >= 0x80
 * starts, or 0 when it starts none: a stray continuation byte, C0, C1 and
 * F5..FF, an overlong form, a surrogate, a code point above U+10FFFF or a
 * sequence cut short (by the NUL at the latest, which is never passed). The
 * second byte's range depends on the lead byte; the others are 80..BF. */
static unsigned utf8_length(const unsigned char *p) {
    unsigned char c = p[0], low = 0x80, high = 0xBF;
    unsigned n, i;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0; /* below: an overlong form */
        else if (c == 0xED)
            high = 0x9F; /* above: a surrogate, U+D800 .. U+DFFF */
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90; /* below: an overlong form */
        else if (c == 0xF4)
            high = 0x8F; /* above: beyond U+10FFFF */
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high)
        return 0;
    for (i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return n;
}

/* 1 when p starts the UTF-8 form of a C1 control (C2 80 .. C2 9F). */
static int is_c1(const unsigned char *p) { return p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F; }

static void put_caret(FILE *out, unsigned char c) {
    putc('^', out);
    putc(c == 0x7F ? '?' : c + 0x40, out);
}

/* The end of the run from p on that goes to the terminal as it is: printable
 * ASCII, TAB and well-formed UTF-8 sequences other than C1 controls. */
static const unsigned char *shown_run(const unsigned char *p) {
    for (;;) {
        unsigned n;
        if (*p < 0x80) {
            if (!*p || is_control(*p))
                return p;
            ++p;
        } else if ((n = utf8_length(p)) != 0 && !is_c1(p)) {
            p += n;
        } else {
            return p;
        }
    }
}

void render(FILE *out, const char *text, enum render_mode mode) {
    const unsigned char *p = (const unsigned char *)text;
    if (mode == RENDER_RAW) {
        fputs(text, out);
        return;
    }
    while (*p) {
        const unsigned char *run = p;
        p = shown_run(p);
        fwrite(run, 1, (size_t)(p - run), out);
        if (!*p)
            break;
        if (*p >= 0x80) {
            /* A C1 control is one character, its two bytes one U+FFFD; any
             * other byte here begins no well-formed sequence. */
            fputs(replacement, out);
            p += is_c1(p) ? 2 : 1;
        } else if (mode == RENDER_BLOCK && (*p == '\n' || *p == '\r')) {
            /* CR LF, a lone CR and a lone LF each end one line. */
            putc('\n', out);
            p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        } else {
            put_caret(out, *p++);
        }
    }
}
