// Body decoding for display: picks the part to show (single part or the
// multipart walk), undoes its transfer encoding, converts it to UTF-8 and
// finishes it as plain text, or reduces it from HTML. A mail that cannot be
// shown gets the fixed notice text.
//
// Each step is its own function over a Part (where the text to show lies and
// what it is). A plain text is decoded and converted only as far as its cut
// needs (maillib_mime_stream.cpp), so that a large part costs little memory;
// an HTML text is decoded whole.
#include <string.h>

#include "maillib_html.h"
#include "maillib_mime.h"
#include "maillib_text.h"
#include "maillib_utf8.h"
#include "maillib_word.h"
#include "platform.hpp"

namespace maillib_mime {
namespace {

using Text = platform::Block<kMimeTag>;

constexpr char kNotShowable[] = "Diese E-Mail ist nicht anzeigbar.";
// A plain display text of more than this many bytes is cut.
constexpr size_t kPlainLimit = 4087;

// The part of the body to show.
struct Part {
    const char *text = nullptr; // inside the body
    uint32_t length = 0;        // 0: up to the end of the body
    int encoding = MIME_ENC_IDENTITY;
    int kind = 0;
    int32_t charset = 0;
};

// How choosing the part ended.
enum class Choice { show, not_showable };

// Replaces the record's body text by the notice.
void set_not_showable(mail_body_t *record) {
    slab_cbcontext_free(record->text, kMimeTag, __LINE__);
    record->text = slab_dstrdup(kNotShowable, kMimeTag, __LINE__);
}

// The code of the Content-Transfer-Encoding field of a single-part mail.
int header_encoding(const mailhdr_t *header) {
    const stringlist_t *lines = mailhdr_get_value(header, MAILHDR_FLD_CONTENT_TRANSFER_ENCODING);
    if (!lines)
        return MIME_ENC_IDENTITY;
    if (!lines->next)
        return mime_encoding_code(lines->text);
    Text joined(stringlist_join(lines, ""));
    return joined ? mime_encoding_code(joined.get()) : MIME_ENC_IDENTITY;
}

Choice choose_multipart(mail_body_t *record, const char *type, const char *type_end, Part &part) {
    int flags = mime_multipart_flags(type + 9);
    char boundary[kMimeBoundaryBuffer];
    if (mime_boundary_in(type, type_end, boundary) == -1)
        return Choice::not_showable;
    mime_found_part found{nullptr, 0, MIME_ENC_IDENTITY, 0, 0, record->attachment_state};
    mime_find_text_part(record->text, boundary, flags, &found);
    record->attachment_state = found.attachment_state;
    if (!found.text)
        return Choice::not_showable;
    part = {found.text, found.length, found.encoding, found.kind, found.charset};
    // A part in an encoding we do not know is shown as it stands, as its
    // own text: not the whole raw body with the other parts.
    if (part.encoding == MIME_ENC_OTHER)
        part.encoding = MIME_ENC_IDENTITY;
    return Choice::show;
}

// The text kind that a single part's Content-Type value names: plain when
// "text/plain" stands anywhere in it, else HTML when "text/html" does (letter
// case ignored), else 0. One scan, which tries the subtypes only where a
// "text/" stands (the words are those of the multipart walk's tests, whose
// bytes the library holds once).
int named_kind(const char *type) {
    static constexpr const char *kPlain = "text/plain";
    static constexpr const char *kHtml = "text/html";
    int kind = 0;
    for (const char *p = type; *p; ++p) {
        if (mailtext::to_lower(*p) != 't' || !mailtext::starts_with_nocase(p, kPlain, 5))
            continue;
        if (mailtext::starts_with_nocase(p + 5, kPlain + 5, 5))
            return MIME_KIND_PLAIN;
        if (mailtext::starts_with_nocase(p + 5, kHtml + 5, 4))
            kind = MIME_KIND_HTML;
    }
    return kind;
}

Choice choose_single(const mail_body_t *record, const char *type, const char *type_end, bool without_slash,
                     Part &part) {
    part.charset = mime_part_charset(type, type_end);
    if (!part.charset)
        return Choice::not_showable;
    part.kind = without_slash ? MIME_KIND_PLAIN : named_kind(type);
    if (!part.kind)
        return Choice::not_showable;
    part.encoding = header_encoding(record->header);
    if (!record->text)
        return Choice::not_showable;
    part.text = record->text;
    part.length = 0;
    return Choice::show;
}

// Converts `text` (n bytes) from the part's charset into a fresh UTF-8 block.
// Returns false when that fails; `out` is then null.
bool to_utf8(const char *text, size_t n, int32_t charset, Text &out) {
    uint32_t capacity = utf8_initial_capacity(static_cast<uint32_t>(n));
    char *start = static_cast<char *>(slab_dmalloc(capacity, kMimeTag, __LINE__));
    if (!start)
        return false;
    char *cursor = start;
    int r = utf8_convert(text, charset, &start, &cursor, &capacity, static_cast<uint32_t>(n), nullptr);
    Text block(start);
    if (r != 0)
        return false;
    out = static_cast<Text &&>(block);
    return true;
}

// Transfer-decodes and converts the part (cut to its length for the time of
// the call). Returns false when the mail cannot be shown; `result` may be
// null on success when a decoder ran out of memory.
bool decode_part(const Part &part, Text &result) {
    char *text = const_cast<char *>(part.text); // the record's own writable body
    platform::CharGuard cut(part.length ? text + part.length : nullptr);
    // The walk gives the part's length; a single part runs to the body's end.
    size_t n = part.length ? part.length : mailword::text_length(text);
    if (part.encoding == MIME_ENC_BASE64 || part.encoding == MIME_ENC_QP) {
        Text decoded(part.encoding == MIME_ENC_BASE64 ? mime_base64_decode_n(text, n) : mime_qp_decode_n(text, n, 0));
        if (!decoded || part.charset == kCharsetUtf8) {
            result = static_cast<Text &&>(decoded);
            return true;
        }
        // Up to a decoded zero byte, where every reader ends the text.
        return to_utf8(decoded.get(), mailword::text_length(decoded.get()), part.charset, result);
    }
    if (part.charset == kCharsetUtf8) {
        result.reset(slab_dstrndup(text, n, kMimeTag, __LINE__));
        return true;
    }
    return to_utf8(text, n, part.charset, result);
}

// The same for a plain text, only as far as the cut needs: the cut then
// gives what it gives on the whole text.
bool decode_plain_part(const Part &part, Text &result, size_t &length) {
    char *text = const_cast<char *>(part.text); // the record's own writable body
    platform::CharGuard cut(part.length ? text + part.length : nullptr);
    char *prefix = nullptr;
    int r = mime_plain_text_prefix(text, part.encoding, part.charset, kPlainLimit, &prefix, part.length, &length);
    result.reset(prefix);
    return r == 0;
}

// The length to which a plain text of n bytes is cut: 4087 bytes, moved back
// to the start of a UTF-8 sequence that the cut would leave incomplete.
size_t plain_cut(const char *text, size_t n) {
    if (n <= kPlainLimit)
        return n;
    auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t lead = kPlainLimit;
    for (int back = 0; back < 3 && lead > 0 && (byte(lead - 1) & 0xC0) == 0x80; ++back)
        --lead;
    if (lead == 0)
        return kPlainLimit;
    unsigned char b = byte(lead - 1);
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return (lead - 1) + need > kPlainLimit ? lead - 1 : kPlainLimit;
}

// The plain-text finish: the cut, then the two passes (the second only when
// the first left it work). A text that the cut shortens is copied into a
// block of its own size (its decoding block holds pieces beyond the cut);
// any other keeps its block. `n` is what the decoding wrote before the
// text's NUL: more than its length only when a decoded zero byte ended it,
// and then the cut, where it falls past that byte, changes nothing shown.
void finish_plain(mail_body_t *record, Text result, size_t n) {
    if (!result)
        return;
    char *text = result.get();
    size_t cut = plain_cut(text, n);
    if (cut < n) {
        text[cut] = '\0';
        record->text = slab_dstrdup(text, kMimeTag, __LINE__);
        result.reset();
    } else {
        record->text = result.release();
    }
    if (!record->text)
        return;
    if (mime_resolve_references(record->text))
        mime_collapse_lines(record->text);
}

// The HTML finish; false when the mail cannot be shown.
bool finish_html(mail_body_t *record, Text result, int allow_html) {
    if (!result || !allow_html)
        return false;
    record->text = html_to_text(result.get());
    return record->text != nullptr;
}

void decode_body(mail_body_t *record, int allow_html) {
    const stringlist_t *lines = mailhdr_get_value(record->header, MAILHDR_FLD_CONTENT_TYPE);
    if (!lines)
        return;
    Text type(stringlist_join(lines, ""));
    if (!type) {
        set_not_showable(record);
        return;
    }
    Part part;
    // A type without a slash ("text", "text plain") is text/plain.
    const char *type_end = type.get() + mailword::text_length(type.get());
    const char *value = mailtext::skip_spaces(type.get());
    bool without_slash = mime_type_without_slash(value, type_end);
    Choice choice = !without_slash && mailtext::starts_with_nocase(type.get(), "multipart", 9)
                        ? choose_multipart(record, type.get(), type_end, part)
                        : choose_single(record, type.get(), type_end, without_slash, part);
    if (choice == Choice::not_showable) {
        set_not_showable(record);
        return;
    }
    if (part.encoding == MIME_ENC_OTHER)
        return;
    Text result;
    size_t plain_length = 0;
    bool decoded =
        part.kind == MIME_KIND_PLAIN ? decode_plain_part(part, result, plain_length) : decode_part(part, result);
    if (!decoded) {
        set_not_showable(record);
        return;
    }
    slab_cbcontext_free(record->text, kMimeTag, __LINE__);
    record->text = nullptr;
    bool shown = true;
    if (part.kind == MIME_KIND_HTML)
        shown = finish_html(record, static_cast<Text &&>(result), allow_html);
    else
        finish_plain(record, static_cast<Text &&>(result), plain_length);
    if (!shown)
        set_not_showable(record);
}

} // namespace
} // namespace maillib_mime

using namespace maillib_mime;

extern "C" void mime_decode_body(mail_body_t *record, int allow_html) {
    if (!record || !record->header)
        return;
    decode_body(record, allow_html);
}
