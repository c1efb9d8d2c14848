// Parameters of a Content-Type value: the charset of a text part and the
// boundary of a multipart. Both are found the same way: the first place where
// the name stands (letter case ignored) followed by "=", with white space
// allowed on both sides of it; the value is a quoted string or runs up to
// ";", white space or the end of the field.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_utf8.h"

namespace maillib_mime {
namespace {

// Longer than any name in the charset table; a longer value names none.
constexpr size_t kCharsetNameMax = 40;

enum class Found { absent, value, unclosed, extended };

struct Value {
    const char *begin;
    const char *end;
};

const char *skip_space(const char *p, const char *end) {
    while (p < end && mailtext::is_space(*p))
        ++p;
    return p;
}

// The value of parameter `name` (lower case, n characters) in [from, end).
// With `extended`, a name followed by "*" (the RFC 2231 forms, which are not
// read here) is reported when no plain form of the parameter follows.
Found find_parameter(const char *from, const char *end, const char *name, size_t n, bool extended, Value &v) {
    bool saw_extended = false;
    for (const char *q = from; static_cast<size_t>(end - q) >= n; ++q) {
        if (mailtext::to_lower(*q) != name[0] || !mailtext::starts_with_nocase(q, name, n))
            continue;
        const char *r = q + n;
        if (extended && r < end && *r == '*') {
            saw_extended = true;
            continue;
        }
        r = skip_space(r, end);
        if (r == end || *r != '=')
            continue;
        r = skip_space(r + 1, end);
        if (r < end && *r == '"') {
            const void *close = memchr(r + 1, '"', static_cast<size_t>(end - r - 1));
            if (!close)
                return Found::unclosed;
            v = {r + 1, static_cast<const char *>(close)};
            return Found::value;
        }
        const char *e = r;
        while (e < end && *e != ';' && !mailtext::is_space(*e))
            ++e;
        v = {r, e};
        return Found::value;
    }
    return saw_extended ? Found::extended : Found::absent;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int32_t mime_part_charset(const char *begin, const char *end) {
    Value v{};
    switch (find_parameter(begin, end, "charset", 7, true, v)) {
    case Found::absent:
        return kCharsetUsAscii;
    case Found::value:
        break;
    default:
        return 0;
    }
    if (v.end > v.begin && v.end[-1] == ';') // a quoted "utf-8;"
        --v.end;
    size_t n = static_cast<size_t>(v.end - v.begin);
    return n > kCharsetNameMax ? 0 : utf8_charset_lookup_n(v.begin, n);
}

int mime_boundary_in(const char *begin, const char *end, char buffer[kMimeBoundaryBuffer]) {
    memset(buffer, 0, kMimeBoundaryBuffer);
    buffer[0] = '-';
    buffer[1] = '-';
    Value v{};
    Found f = find_parameter(begin, end, "boundary", 8, false, v);
    if (f == Found::unclosed)
        return -1;
    if (f == Found::value) {
        size_t n = static_cast<size_t>(v.end - v.begin);
        memcpy(buffer + 2, v.begin, n < kMimeBoundaryMax ? n : kMimeBoundaryMax);
    }
    return 0;
}
