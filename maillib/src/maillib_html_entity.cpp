// Character references: "&#number;" and the named references of the entity
// table, decoded to UTF-8.
#include <stddef.h>

#include "maillib_html.h"
#include "maillib_text.h"

namespace {

// A numeric reference holds its ";" among its first ten characters: the "#"
// and at most eight more before it.
constexpr int kNumericReach = 10;
// The longest name of the entity table plus its ";".
constexpr int kNameReach = 7;

// The index of the first ";" among the first `reach` characters, or -1 when
// the text ends or the reach runs out first.
int find_semicolon(const char *text, int reach) {
    for (int i = 0; i < reach && text[i]; ++i)
        if (text[i] == ';')
            return i;
    return -1;
}

// The decimal value of `digits` read as the standard strtoul with base 10
// reads it (white space, a sign, digits), stopping at the first character that
// is not a digit. A "-" negates in unsigned arithmetic; at most eight digits
// come here, so nothing overflows.
uint32_t read_decimal(const char *digits) {
    const char *p = mailtext::skip_spaces(digits);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t value = 0;
    for (; mailtext::is_digit(*p); ++p)
        value = value * 10 + static_cast<uint32_t>(*p - '0');
    return negative ? 0u - value : value;
}

// "#" references. A value of 0 (zeros, or no decimal digits at all as in
// "&#;" or "&#x41;") is not accepted: its single zero byte would end the text
// for every reader.
int decode_numeric(const char *reference, int32_t *consumed, uint8_t bytes[3]) {
    int semi = find_semicolon(reference, kNumericReach);
    if (semi < 0)
        return -1;
    *consumed = semi + 1;
    uint32_t value = read_decimal(reference + 1);
    if (value == 0)
        return -1;
    return html_codepoint_to_utf8(value, bytes);
}

// Named references: exactly a name of the table, followed by ";".
int decode_named(const char *reference, int32_t *consumed, uint8_t bytes[3]) {
    int semi = find_semicolon(reference, kNameReach);
    if (semi <= 0)
        return -1;
    auto length = static_cast<uint32_t>(semi);
    for (const HtmlEntity &row : html_entity_table) {
        if (row.length != length)
            continue;
        size_t i = 0;
        while (i < length && reference[i] == row.name[i])
            ++i;
        if (i == length) {
            *consumed = semi + 1;
            return html_codepoint_to_utf8(row.code_point, bytes);
        }
    }
    return -1;
}

} // namespace

int html_codepoint_to_utf8(uint32_t code_point, uint8_t bytes[3]) {
    bytes[0] = bytes[1] = bytes[2] = 0;
    if (code_point < 0x80) {
        bytes[0] = static_cast<uint8_t>(code_point);
    } else if (code_point < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | (code_point >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    } else if (code_point <= 0xFFFF) {
        bytes[0] = static_cast<uint8_t>(0xE0 | (code_point >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (code_point & 0x3F));
    } else {
        return -1;
    }
    return 0;
}

int html_entity_decode(const char *reference, int32_t *consumed, uint8_t bytes[3]) {
    if (!reference || !consumed || !bytes)
        return -1;
    if (*reference == '#')
        return decode_numeric(reference, consumed, bytes);
    return decode_named(reference, consumed, bytes);
}
