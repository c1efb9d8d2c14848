// Internal interface of the HTML unit. Blocks are taken under "maillib_html".
#ifndef MAILLIB_HTML_H
#define MAILLIB_HTML_H

#include <cstdint>

inline constexpr char kHtmlTag[] = "maillib_html";

// Output block size and the count at which the walk stops adding text.
inline constexpr int kHtmlBlock = 4093;
inline constexpr int kHtmlLimit = 4087;

// Plain UTF-8 text of at most 4089 bytes in a new 4093-byte block, or null when
// the block cannot be had. A null text gives the empty text.
char *html_to_text(const char *text);
// Decodes the character reference at `reference` (the text after an "&").
// Returns 0 and fills `consumed` and `bytes`, or -1.
int html_entity_decode(const char *reference, int32_t *consumed, uint8_t bytes[3]);
// UTF-8 form of a code point up to 0xFFFF (0), else three zero bytes and -1.
int html_codepoint_to_utf8(uint32_t code_point, uint8_t bytes[3]);

#endif
