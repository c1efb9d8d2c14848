// maildparse_internal.h - helpers shared by the units of libmaildparse.so.1.
//
// The replies are read through bounded views: nothing here writes into the
// caller's text, and nothing reads beyond the view it was given.
#ifndef MAILDPARSE_INTERNAL_H
#define MAILDPARSE_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "maildparse.h"

namespace maildparse {

// The allocation name of every block this library takes or releases.
inline constexpr char kUnit[] = "maildparse";

// A view of the NUL-terminated `text` (empty for null).
[[nodiscard]] std::string_view view_of(const char *text);

// True when `text` begins with `prefix`.
[[nodiscard]] constexpr bool begins_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::string_view(text.data(), prefix.size()) == prefix;
}

// `text` without its first n characters (empty when it is shorter).
[[nodiscard]] constexpr std::string_view drop(std::string_view text, size_t n) {
    if (n >= text.size())
        return std::string_view(text.data() + text.size(), 0);
    return std::string_view(text.data() + n, text.size() - n);
}

// The first n characters of `text` (all of it when it is shorter).
[[nodiscard]] constexpr std::string_view take(std::string_view text, size_t n) {
    return std::string_view(text.data(), n < text.size() ? n : text.size());
}

// `text` up to its first `stop` character (all of it when there is none).
[[nodiscard]] constexpr std::string_view until(std::string_view text, char stop) {
    size_t at = text.find(stop);
    return at == std::string_view::npos ? text : take(text, at);
}

// A decimal number read the way the C library's atoi reads one: leading white
// space, an optional sign, then digits up to the first other character; no
// digits give 0. There is no range test: the value wraps modulo 2^32.
[[nodiscard]] int32_t read_decimal(std::string_view text);

// A fresh NUL-terminated copy of `text` from the platform allocator, or null.
[[nodiscard]] char *copy_text(std::string_view text, int line);

// Releases a block of this library (null does nothing).
void release(void *block, int line);

// Every field 0 or null, port 110; nothing the record held is released.
void clear_record(maild_polled_acc_t *record);

// Reads a server field ("server:" host "," "port:" number "," "user:" name,
// further ","-pieces ignored) into the record's server, port and user.
// Returns 1 when the field is valid and both names were copied, 0 otherwise.
// An invalid field leaves the record unchanged; a copy that was made stays in
// the record even when the other failed.
[[nodiscard]] int maild_parse_server(std::string_view field, maild_polled_acc_t *record);

// Stores in *destination a fresh copy of `source`, up to its first tab when
// `stop_at_tab` is set; null when memory runs out.
void maild_copy_error_text(char **destination, std::string_view source, bool stop_at_tab);

// Reads the list part of an overview reply (what follows "\tlist:<_mail>")
// into the record's mail list, in reply order. 1 when every entry was well
// formed (an entry whose block could not be allocated is left out); 0 for a
// malformed entry or a failed value copy, with the mail list left empty.
[[nodiscard]] int parse_mail_list(std::string_view list, maild_polled_acc_t *record);

} // namespace maildparse

#endif
