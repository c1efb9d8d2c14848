/* render.h - how mailshow puts texts of a mail on a terminal. */
#ifndef MAILSHOW_RENDER_H
#define MAILSHOW_RENDER_H

#include <stdio.h>

enum render_mode {
    /* The bytes as they are, for scripts and tests (--raw). */
    RENDER_RAW,
    /* A text of one line (a header field, a path, a uid): every control
     * character but TAB is shown visibly, LF and CR included. */
    RENDER_LINE,
    /* A display text of several lines: LF, CR LF and a lone CR end a line;
     * every other control character but TAB is shown visibly. */
    RENDER_BLOCK
};

/* Writes the NUL-terminated `text` to `out` in the given mode: C0 controls
 * as ^@ .. ^_, DEL as ^?, C1 controls in their UTF-8 form (U+0080 to U+009F)
 * as U+FFFD, and every byte that does not begin a well-formed UTF-8 sequence
 * (a stray continuation byte, an overlong form, a surrogate, a code point
 * above U+10FFFF, a cut sequence, the bytes C0, C1 and F5..FF) as one U+FFFD
 * each. No byte of a mail can then move the cursor, recolour or retitle the
 * terminal, not even one in 8-bit mode, which takes the raw byte 9B as CSI:
 * what is written is well-formed UTF-8 without C0 controls but TAB and LF,
 * DEL or C1 controls. Characters such as the bidirectional overrides
 * (U+202E) are no commands and are written as they are. */
void render(FILE *out, const char *text, enum render_mode mode);

#endif
