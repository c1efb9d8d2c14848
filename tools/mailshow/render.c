/* render.c - control characters shown harmlessly, line ends for a terminal. */
#include "render.h"

static const char replacement[] = "\xEF\xBF\xBD"; /* U+FFFD */

/* 1 for the bytes that a terminal may take as a command. */
static int is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

/* 1 when p starts the UTF-8 form of a C1 control (C2 80 .. C2 9F). */
static int is_c1(const unsigned char *p) { return p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F; }

static void put_caret(FILE *out, unsigned char c) {
    putc('^', out);
    putc(c == 0x7F ? '?' : c + 0x40, out);
}

void render(FILE *out, const char *text, enum render_mode mode) {
    const unsigned char *p = (const unsigned char *)text;
    if (mode == RENDER_RAW) {
        fputs(text, out);
        return;
    }
    while (*p) {
        const unsigned char *run = p;
        while (*p && !is_control(*p) && !is_c1(p))
            ++p;
        fwrite(run, 1, (size_t)(p - run), out);
        if (!*p)
            break;
        if (is_c1(p)) {
            fputs(replacement, out);
            p += 2;
        } else if (mode == RENDER_BLOCK && (*p == '\n' || *p == '\r')) {
            /* CR LF, a lone CR and a lone LF each end one line. */
            putc('\n', out);
            p += (p[0] == '\r' && p[1] == '\n') ? 2 : 1;
        } else {
            put_caret(out, *p++);
        }
    }
}
