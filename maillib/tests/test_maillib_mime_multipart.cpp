// The multipart walk: boundary parameters, mixed/related detection, the part
// that is found, the attachment state and the nesting bound.
#include <cstring>
#include <memory>
#include <string>

#include "maillib_mime.h"
#include "mailtest.hpp"

namespace {

// Names each instance after its case row.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &row) const {
        return row.param.name;
    }
};

// A heap copy of exactly the text's length, so that a read past its NUL is
// caught by the sanitizers.
std::unique_ptr<char[]> exact_copy(const std::string &s) {
    std::unique_ptr<char[]> p(new char[s.size() + 1]);
    memcpy(p.get(), s.c_str(), s.size() + 1);
    return p;
}

// ------------------------------------------------------------ boundary

struct BoundaryCase {
    const char *name;
    std::string text;
    int result;
    std::string buffer; // what follows in the buffer up to its first NUL
};

class Boundary : public mailtest::MailTestP<BoundaryCase> {};

TEST_P(Boundary, FillsBuffer) {
    const BoundaryCase &c = GetParam();
    auto text = exact_copy(c.text);
    unsigned char area[kMimeBoundaryBuffer + 1];
    memset(area, 0xAB, sizeof area);
    char *buffer = reinterpret_cast<char *>(area);
    EXPECT_EQ(mime_get_boundary(text.get(), buffer), c.result);
    EXPECT_EQ(std::string(buffer), c.buffer);
    for (size_t i = c.buffer.size(); i < kMimeBoundaryBuffer; ++i)
        ASSERT_EQ(area[i], 0) << "byte " << i << " of the buffer is not cleared";
    EXPECT_EQ(area[kMimeBoundaryBuffer], 0xAB) << "written past the buffer";
    EXPECT_EQ(std::string(text.get()), c.text) << "the text was changed";
}

const std::string k200(200, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, Boundary,
    ::testing::Values(
        BoundaryCase{"unquoted", "multipart/mixed; boundary=abc", 0, "--abc"},
        BoundaryCase{"quoted_with_space", "multipart/mixed; boundary=\"a b\"; x=1", 0, "--a b"},
        BoundaryCase{"punctuation_belongs", "multipart/mixed; boundary=abc;def x", 0, "--abc;def"},
        BoundaryCase{"ends_at_tab", "multipart/mixed; boundary=abc\tx", 0, "--abc"},
        BoundaryCase{"capital_first", "x; boundary=low; Boundary=up", 0, "--up"},
        BoundaryCase{"upper_case_not_found", "multipart/mixed; BOUNDARY=abc", 0, "--"},
        BoundaryCase{"none", "multipart/mixed", 0, "--"},
        BoundaryCase{"quote_unclosed", "multipart/mixed; boundary=\"abc", -1, "--"},
        BoundaryCase{"empty_quoted", "multipart/mixed; boundary=\"\"", 0, "--"},
        BoundaryCase{"long_cut_to_128", "multipart/mixed; boundary=" + k200, 0, "--" + k200.substr(0, 128)},
        BoundaryCase{"long_quoted_cut_to_128", "multipart/mixed; boundary=\"" + k200 + "\"", 0,
                     "--" + k200.substr(0, 128)},
        BoundaryCase{"exactly_128", "boundary=" + k200.substr(0, 128) + " z", 0, "--" + k200.substr(0, 128)}),
    CaseName());

// ------------------------------------------------------- mixed or related

struct FlagCase {
    const char *name;
    const char *text;
    int result;
};

class MixedOrRelated : public mailtest::MailTestP<FlagCase> {};

TEST_P(MixedOrRelated, Detects) { EXPECT_EQ(mime_is_mixed_or_related(GetParam().text), GetParam().result); }

INSTANTIATE_TEST_SUITE_P(Cases, MixedOrRelated,
                         ::testing::Values(FlagCase{"mixed", "/mixed; boundary=x", 1},
                                           FlagCase{"mixed_upper", "/MIXED", 1},
                                           FlagCase{"related", "/Related", 1},
                                           FlagCase{"mixed_prefix", "/mixedup", 1},
                                           FlagCase{"alternative", "/alternative", 0},
                                           FlagCase{"short", "/mixe", 0},
                                           FlagCase{"no_slash", "mixed", 0},
                                           FlagCase{"empty", "", 0}),
                         CaseName());

// ------------------------------------------------------------------ walk

constexpr const char *kPlain = "Content-Type: text/plain; charset=utf-8\r\n";
constexpr const char *kHtml = "Content-Type: text/html; charset=iso-8859-1\r\n";

struct WalkCase {
    const char *name;
    std::string body;
    const char *boundary;
    int mixed;
    int32_t state_before;
    const char *found; // the found part's text (up to its length), or null
    int encoding;
    int kind;
    int32_t charset;
    int32_t state_after;
};

class Walk : public mailtest::MailTestP<WalkCase> {};

TEST_P(Walk, FindsPart) {
    const WalkCase &c = GetParam();
    auto body = exact_copy(c.body);
    const char *found = nullptr;
    uint32_t length = 77;
    int encoding = -1, kind = -1;
    int32_t charset = -1, state = c.state_before;
    mime_find_text_part(&found, body.get(), c.boundary, &length, &encoding, c.mixed, &kind, &charset, &state);
    EXPECT_EQ(state, c.state_after);
    EXPECT_EQ(mime_walk_depth, 0);
    if (!c.found) {
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(length, 77u) << "found values written without a part";
        return;
    }
    ASSERT_NE(found, nullptr);
    size_t offset = static_cast<size_t>(found - body.get());
    ASSERT_LE(offset, c.body.size());
    ASSERT_LE(offset + length, c.body.size());
    EXPECT_EQ(length ? c.body.substr(offset, length) : c.body.substr(offset), c.found);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(charset, c.charset);
}

std::string part(const char *header, const std::string &text) { return std::string(header) + "\r\n" + text + "\r\n"; }

const std::string kLongHeader = "X-Filler: " + std::string(380, 'f') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{"plain_before_html",
                 "--b\r\n" + part(kPlain, "plain") + "--b\r\n" + part(kHtml, "<p>h</p>") + "--b--\r\n", "--b", 0, 0,
                 "\r\nplain\r\n", 0, 1, 1, 0},
        WalkCase{"html_before_plain",
                 "--b\r\n" + part(kHtml, "<p>h</p>") + "--b\r\n" + part(kPlain, "plain") + "--b--\r\n", "--b", 0, 0,
                 "\r\n<p>h</p>\r\n", 0, 2, 3, 0},
        WalkCase{"part_without_charset_passed_over",
                 "--b\r\n" + part("Content-Type: text/plain\r\n", "none") + "--b\r\n" + part(kHtml, "html") + "--b--",
                 "--b", 0, 0, "\r\nhtml\r\n", 0, 2, 3, 0},
        WalkCase{"type_letter_case_ignored",
                 "--b\r\n" + part("Content-Type: TEXT/PLAIN; charset=utf-8\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"lower_case_field_name_not_a_type",
                 "--b\r\n" + part("content-type: text/plain; charset=utf-8\r\n", "x") + "--b--", "--b", 0, 0,
                 nullptr, 0, 0, 0, 0},
        WalkCase{"content_type_lower_t_used_when_no_other",
                 "--b\r\n" + part("Content-type: text/plain; charset=utf-8\r\n", "x") + "--b--", "--b", 0, 0,
                 "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"base64_part",
                 "--b\r\n" + part("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: BASE64\r\n",
                                  "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 1, 1, 1, 0},
        WalkCase{"long_header_is_identity",
                 "--b\r\n" +
                     part((std::string(kPlain) + "Content-Transfer-Encoding: base64\r\n" + kLongHeader).c_str(),
                          "eA==") +
                     "--b--",
                 "--b", 0, 0, "\r\neA==\r\n", 0, 1, 1, 0},
        WalkCase{"encoding_of_later_part_ignored",
                 "--b\r\n" + part(kPlain, "x") + "--b\r\nContent-Transfer-Encoding: base64\r\n\r\nzz\r\n--b--", "--b",
                 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"last_part_runs_to_end", "--b\r\n" + part(kPlain, "tail"), "--b", 0, 0, "\r\ntail\r\n", 0, 1, 1, 0},
        WalkCase{"closing_boundary_ends_walk", "--b--\r\n--b\r\n" + part(kPlain, "late"), "--b", 0, 0, nullptr, 0, 0,
                 0, 0},
        WalkCase{"no_boundary_in_body", part(kPlain, "x"), "--b", 0, 0, nullptr, 0, 0, 0, 0},
        WalkCase{"parts_without_headers", "--b\r\nx\r\n--b\r\ny\r\n--b\r\n", "--b", 1, 0, nullptr, 0, 0, 0, 1},
        WalkCase{"mixed_sets_likely", "--b\r\n" + part(kPlain, "x") + "--b--", "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 1},
        WalkCase{"mixed_text_then_pdf",
                 "--b\r\n" + part(kPlain, "x") + "--b\r\n" + part("Content-Type: application/pdf\r\n", "%PDF") +
                     "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 2},
        WalkCase{"mixed_pdf_then_text_stops",
                 "--b\r\n" + part("Content-Type: application/pdf\r\n", "%PDF") + "--b\r\n" + part(kPlain, "x") +
                     "--b\r\n" + part("Content-Type: message/rfc822\r\n", "m") + "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 2},
        WalkCase{"alternative_with_png_stays_none",
                 "--b\r\n" + part("Content-Type: image/png\r\n", "png") + "--b\r\n" + part(kPlain, "x") + "--b--",
                 "--b", 0, 0, "\r\nx\r\n", 0, 1, 1, 0},
        WalkCase{"message_after_attachment_back_to_likely",
                 "--b\r\n" + part("Content-Type: Video/mp4\r\n", "v") + "--b\r\n" +
                     part("Content-Type: message/rfc822\r\n", "m") + "--b\r\n" + part(kPlain, "x") + "--b--",
                 "--b", 1, 0, "\r\nx\r\n", 0, 1, 1, 1},
        WalkCase{"other_type_outside_mixed_clears_state",
                 "--b\r\n" + part("Content-Type: message/rfc822\r\n", "m") + "--b--", "--b", 0, 2, nullptr, 0, 0, 0, 0},
        WalkCase{"other_part_without_header_end_stops",
                 "--b\r\nContent-Type: image/gif\r\n--b\r\n" + std::string(kPlain) + "x", "--b", 0, 0, nullptr, 0, 0,
                 0, 0},
        WalkCase{"nested_alternative_in_mixed",
                 "--o\r\nContent-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n" + part(kHtml, "h") + "--i--\r\n" +
                     "--o\r\n" + part("Content-Type: image/jpeg\r\n", "j") + "--o--",
                 "--o", 1, 0, "\r\nh\r\n", 0, 2, 3, 2},
        WalkCase{"nested_with_unclosed_quote_skipped",
                 "--o\r\nContent-Type: multipart/alternative; boundary=\"i\r\n\r\n--i\r\nx\r\n--o\r\n" +
                     part(kPlain, "after") + "--o--",
                 "--o", 0, 0, "\r\nafter\r\n", 0, 1, 1, 0},
        // The type may come from a later part, while the header end is the
        // first one after the boundary: the part is the untyped one.
        WalkCase{"type_found_in_later_part",
                 "--b\r\nX: y\r\n\r\nno type here\r\n--b\r\n" + part(kPlain, "x") + "--b--", "--b", 0, 0,
                 "\r\nno type here\r\n", 0, 1, 1, 0},
        WalkCase{"boundary_at_very_end", "xx--b", "--b", 0, 0, nullptr, 0, 0, 0, 0}),
    CaseName());

// A chain of `levels` multiparts nested below the top one, with the text in
// the innermost. Boundaries "--bNNx" are never prefixes of one another.
std::string nested_body(int levels) {
    std::string body;
    char name[16];
    for (int i = 0; i < levels; ++i) {
        snprintf(name, sizeof name, "b%02dx", i);
        body += std::string("--") + name + "\r\nContent-Type: multipart/alternative; boundary=";
        snprintf(name, sizeof name, "b%02dx", i + 1);
        body += std::string(name) + "\r\n\r\n";
    }
    snprintf(name, sizeof name, "b%02dx", levels);
    body += std::string("--") + name + "\r\n" + kPlain + "\r\ndeep\r\n";
    return body;
}

struct DepthCase {
    const char *name;
    int levels;
    bool found;
};

class Depth : public mailtest::MailTestP<DepthCase> {};

TEST_P(Depth, BoundsNesting) {
    auto body = exact_copy(nested_body(GetParam().levels));
    const char *found = nullptr;
    uint32_t length = 0;
    int encoding = 0, kind = 0;
    int32_t charset = 0, state = 0;
    mime_find_text_part(&found, body.get(), "--b00x", &length, &encoding, 0, &kind, &charset, &state);
    EXPECT_EQ(found != nullptr, GetParam().found);
    if (found) {
        EXPECT_STREQ(found, "\r\ndeep\r\n");
    }
    EXPECT_EQ(mime_walk_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Depth,
                         ::testing::Values(DepthCase{"top_level", 0, true}, DepthCase{"level_20", 20, true},
                                           DepthCase{"level_21", 21, false}, DepthCase{"level_30", 30, false}),
                         CaseName());

class WalkState : public mailtest::MailTest {};

// A walk that starts while the counter is at its bound does nothing at all.
TEST_F(WalkState, NothingAtDepthBound) {
    auto body = exact_copy("--b\r\n" + part(kPlain, "x"));
    const char *found = nullptr;
    uint32_t length = 0;
    int encoding = 0, kind = 0;
    int32_t charset = 0, state = 0;
    mime_walk_depth = kMimeWalkMaxDepth;
    const char *r = mime_find_text_part(&found, body.get(), "--b", &length, &encoding, 1, &kind, &charset, &state);
    mime_walk_depth = 0;
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(state, 0);
}

// A part found earlier is kept, and with the state at 2 the walk stops at once.
TEST_F(WalkState, EarlierPartKept) {
    auto body = exact_copy("--b\r\n" + part(kPlain, "x") + "--b\r\n" + part("Content-Type: audio/ogg\r\n", "a"));
    const char *earlier = "earlier";
    const char *found = earlier;
    uint32_t length = 3;
    int encoding = 2, kind = 2;
    int32_t charset = 4, state = 1;
    mime_find_text_part(&found, body.get(), "--b", &length, &encoding, 1, &kind, &charset, &state);
    EXPECT_EQ(found, earlier);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(charset, 4);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(mime_find_text_part(&found, body.get(), "--b", &length, &encoding, 1, &kind, &charset, &state), nullptr);
}

// The returned position is where the last pass began searching: an enclosing
// walk goes on from there.
TEST_F(WalkState, ReturnsLastSearchPosition) {
    std::string text = "--b\r\nContent-Type: image/gif\r\n\r\nGIF\r\n--b--";
    auto body = exact_copy(text);
    const char *found = nullptr;
    uint32_t length = 0;
    int encoding = 0, kind = 0;
    int32_t charset = 0, state = 0;
    const char *r = mime_find_text_part(&found, body.get(), "--b", &length, &encoding, 0, &kind, &charset, &state);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<size_t>(r - body.get()), text.find("GIF"));
}

} // namespace
