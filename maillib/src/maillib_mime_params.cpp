// Parameters of a Content-Type value: the charset of a text part and the
// boundary of a multipart. Both are found the same way: the first place where
// the name stands (letter case ignored) followed by "=", with white space
// allowed on both sides of it; the value is a quoted string or runs up to
// ";", white space or the end of the field.
//
// The RFC 2231 forms are read as well when the plain form "name=" is not in
// the field (it wins wherever it stands): an extended value
// "name*=charset'language'%XX..." (percent-decoded; its charset and language
// are not needed for a charset name or a boundary), and continuations
// "name*0=", "name*1=", ..., each plain, quoted or extended ("name*0*="),
// joined in the order of their numbers up to the first missing one. Only
// sections 0 to 63 are kept: the value they make is read to at most 128
// characters anyway.
#include <string.h>

#include "maillib_mime.h"
#include "maillib_mime_transfer.h"
#include "maillib_text.h"
#include "maillib_utf8.h"

namespace maillib_mime {
namespace {

// Longer than any name in the charset table; a longer value names none.
constexpr size_t kCharsetNameMax = 40;
constexpr int kMaxSections = 64;

enum class Found { absent, value, unclosed };

struct Value {
    const char *begin;
    const char *end;
};

// A parameter's value as read: a plain one where it stands in the field,
// one of the RFC 2231 forms decoded into `buffer`, to at most
// kMimeBoundaryMax characters.
struct ParamText {
    const char *text;
    size_t n;
    bool longer;          // more characters followed
    Value prefix_charset; // the charset of an extended value, else empty
    char buffer[kMimeBoundaryMax];

    void add(char c) {
        if (n < kMimeBoundaryMax)
            buffer[n++] = c;
        else
            longer = true;
    }
};

const char *skip_space(const char *p, const char *end) {
    while (p < end && mailtext::is_space(*p))
        ++p;
    return p;
}

// The value after "=" at r: a quoted string, or a token up to ";" or white
// space. False for a quote without its closing quote. `token_end` is where
// the last token read ended: the scan goes on after a token, and a token
// that begins inside the last one ("a*0=a*0=a*0=...") ends where it ended,
// so no byte of the field is read as a token twice.
bool read_value(const char *r, const char *end, Value &v, const char *&token_end) {
    r = skip_space(r, end);
    if (r < end && *r == '"') {
        const void *close = memchr(r + 1, '"', static_cast<size_t>(end - r - 1));
        if (!close)
            return false;
        v = {r + 1, static_cast<const char *>(close)};
        return true;
    }
    const char *e = r < token_end ? token_end : r;
    while (e < end && *e != ';' && !mailtext::is_space(*e))
        ++e;
    v = {r, e};
    token_end = e;
    return true;
}

void add_plain(ParamText &out, Value v) {
    for (const char *p = v.begin; p < v.end; ++p)
        out.add(*p);
}

// An extended value, percent-decoded; `first` when it may begin with
// "charset'language'" (a value without two apostrophes is all value). "%00"
// and a "%" without two hex digits stay as written.
void add_extended(ParamText &out, Value v, bool first) {
    const char *p = v.begin;
    if (first) {
        const void *a = memchr(p, '\'', static_cast<size_t>(v.end - p));
        const char *q = static_cast<const char *>(a);
        const void *b = q ? memchr(q + 1, '\'', static_cast<size_t>(v.end - q - 1)) : nullptr;
        if (b) {
            out.prefix_charset = {p, q};
            p = static_cast<const char *>(b) + 1;
        }
    }
    for (; p < v.end; ++p) {
        unsigned hi = mailxfer::kNotHex, lo = mailxfer::kNotHex;
        if (*p == '%' && v.end - p >= 3) {
            hi = mailxfer::hex_of(p + 1);
            lo = mailxfer::hex_of(p + 2);
        }
        if (!mailxfer::hex_pair(hi, lo) || (hi | lo) == 0) {
            out.add(*p);
            continue;
        }
        out.add(static_cast<char>(hi * 16 + lo));
        p += 2;
    }
}

// What one scan of a field finds of the RFC 2231 forms of a parameter. Bit i
// of `present` tells whether section i was found; only those entries of
// `sections` are set (nothing else is cleared: the scan runs for every part).
struct Extended {
    bool single;
    Value single_value;
    uint32_t present[kMaxSections / 32];
    uint32_t extended[kMaxSections / 32];
    Value sections[kMaxSections];

    bool has(int i) const { return (present[i / 32] >> (i % 32)) & 1u; }
    bool is_extended(int i) const { return (extended[i / 32] >> (i % 32)) & 1u; }
    void set(int i, bool ext, Value v) {
        present[i / 32] |= 1u << (i % 32);
        if (ext)
            extended[i / 32] |= 1u << (i % 32);
        sections[i] = v;
    }
};

// After "name*" at r: the section number (-1 for "name*=", -2 for a number
// out of range or no form at all), whether the section is extended, and the
// position of its "=".
int section_of(const char *&r, const char *end, bool &extended) {
    extended = false;
    if (r < end && mailtext::is_digit(*r)) {
        int number = 0;
        while (r < end && mailtext::is_digit(*r)) {
            if (number < kMaxSections)
                number = number * 10 + (*r - '0');
            ++r;
        }
        if (r < end && *r == '*') {
            extended = true;
            ++r;
        }
        return number < kMaxSections ? number : -2;
    }
    extended = true;
    return -1;
}

// The value of parameter `name` (lower case, n characters) in [from, end),
// into `out`.
Found find_parameter(const char *from, const char *end, const char *name, size_t n, ParamText &out) {
    out.text = out.buffer;
    out.n = 0;
    out.longer = false;
    out.prefix_charset = {nullptr, nullptr};
    Extended x;
    x.single = false;
    x.present[0] = x.present[1] = 0;
    x.extended[0] = x.extended[1] = 0;
    const char *token_end = from;
    for (const char *q = from; static_cast<size_t>(end - q) >= n; ++q) {
        if (mailtext::to_lower(*q) != name[0] || !mailtext::starts_with_nocase(q, name, n))
            continue;
        const char *r = q + n;
        int section = 0;
        bool extended = false;
        bool rfc2231 = r < end && *r == '*';
        if (rfc2231) {
            ++r;
            section = section_of(r, end, extended);
        }
        r = skip_space(r, end);
        if (r == end || *r != '=')
            continue;
        Value v{};
        if (!read_value(r + 1, end, v, token_end))
            return Found::unclosed;
        if (!rfc2231) {
            out.text = v.begin;
            out.n = static_cast<size_t>(v.end - v.begin);
            out.longer = out.n > kMimeBoundaryMax;
            if (out.longer)
                out.n = kMimeBoundaryMax;
            return Found::value;
        }
        if (section == -1 && !x.single) {
            x.single = true;
            x.single_value = v;
        } else if (section >= 0 && !x.has(section)) {
            x.set(section, extended, v);
        }
    }
    if (x.single) {
        add_extended(out, x.single_value, true);
        return Found::value;
    }
    if (!x.has(0))
        return Found::absent;
    for (int i = 0; i < kMaxSections && x.has(i); ++i) {
        if (x.is_extended(i))
            add_extended(out, x.sections[i], i == 0);
        else
            add_plain(out, x.sections[i]);
    }
    return Found::value;
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

int32_t mime_part_charset(const char *begin, const char *end) {
    ParamText v; // filled by find_parameter
    switch (find_parameter(begin, end, "charset", 7, v)) {
    case Found::absent:
        return kCharsetUsAscii;
    case Found::value:
        break;
    default:
        return 0;
    }
    const char *name = v.text;
    size_t n = v.n;
    if (n > 0 && name[n - 1] == ';') // a quoted "utf-8;"
        --n;
    // An extended value that is empty ("charset*=utf-8''") names its charset
    // in front of the apostrophes only.
    if (n == 0 && !v.longer && v.prefix_charset.end > v.prefix_charset.begin) {
        name = v.prefix_charset.begin;
        n = static_cast<size_t>(v.prefix_charset.end - v.prefix_charset.begin);
    }
    return v.longer || n > kCharsetNameMax ? 0 : utf8_charset_lookup_n(name, n);
}

int mime_boundary_in(const char *begin, const char *end, char buffer[kMimeBoundaryBuffer]) {
    memset(buffer, 0, kMimeBoundaryBuffer);
    buffer[0] = '-';
    buffer[1] = '-';
    ParamText v;
    Found f = find_parameter(begin, end, "boundary", 8, v);
    if (f == Found::unclosed)
        return -1;
    if (f == Found::value)
        memcpy(buffer + 2, v.text, v.n);
    return 0;
}

bool mime_type_without_slash(const char *begin, const char *end) {
    // A byte loop: the slash of a real type comes within a few characters.
    for (const char *p = begin; p < end && *p != ';'; ++p)
        if (*p == '/')
            return false;
    return true;
}
