// Character classes and small scanners shared by the units of the mail library.
// White space is the standard class of the default locale, tested without the
// locale: space, tab, line feed, vertical tab, form feed, carriage return.
#ifndef MAILLIB_TEXT_H
#define MAILLIB_TEXT_H

#include <stddef.h>

namespace mailtext {

constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_space(char c) { return is_space(static_cast<unsigned char>(c)); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The first character of `text` that is not white space (the NUL at the latest).
inline const char *skip_spaces(const char *text) {
    while (is_space(*text))
        ++text;
    return text;
}

// The first white-space character of `text`, or null when the text ends first.
inline const char *find_space(const char *text) {
    for (; *text; ++text)
        if (is_space(*text))
            return text;
    return nullptr;
}

// Compares the first n characters, ASCII letter case ignored, as strncasecmp
// does in the default locale; stops at a NUL in either text.
inline bool starts_with_nocase(const char *text, const char *word, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (to_lower(text[i]) != to_lower(word[i]))
            return false;
        if (!text[i])
            return true;
    }
    return true;
}

} // namespace mailtext

#endif
