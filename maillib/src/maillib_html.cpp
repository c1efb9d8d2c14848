// HTML reduced to plain text: tags disappear, BR becomes a line feed,
// comments, declarations, style sheets and scripts are dropped, references
// are decoded, white-space runs shrink to their first character, and a space
// stands between the texts of neighbouring elements.
//
// The walk goes through the levels of nested elements on an explicit stack of
// its own, so that any depth of unclosed tags costs no machine stack, and no
// more heap than half the input (see LevelStack).
#include <array>
#include <stddef.h>
#include <string.h>

#include "maillib_html.h"
#include "maillib_text.h"
#include "tulcsock.h"

namespace {

// A row with its name's length counted here, not typed.
template <size_t N>
constexpr HtmlTag tag(const char (&name)[N], char character) {
    static_assert(N <= sizeof HtmlTag{}.name, "a longer name needs a larger HtmlTag::name");
    HtmlTag row{};
    for (size_t i = 0; i < N; ++i)
        row.name[i] = name[i];
    row.length = static_cast<uint8_t>(N - 1);
    row.character = character;
    return row;
}

} // namespace

constinit const HtmlTag html_tag_table[kHtmlTagCount] = {
    tag("BR", '\n'),
    tag("IMG", '\0'),
    tag("META", '\0'),
    tag("LINK", '\0'),
};

namespace htmlwalk {
namespace {

// The levels of nested elements, deepest last, kept as the places of their
// opening tags in the input: a level's element is the name that follows its
// "<", read in place (the input is never written and outlives the walk), so
// no name is copied. Each level is stored as the distance of its "<" from the
// level above's (from the text's start for the first nested level), in one to
// five bytes: seven bits a byte, the low bits first with the top bit clear, so
// that the deepest level is read backwards from the end. An opening tag takes
// at least two bytes of input ("<>") and its distance below 128 one byte, so
// the stack never holds more than half the input. The first kInline bytes live
// in the object; beyond them a block grows by doubling, capped at that half,
// so that the old and the new block together stay within the input's size.
class LevelStack {
public:
    explicit LevelStack(const char *text) : base_(text), top_(text) {}
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack() {
        if (bytes_ != inline_.data())
            slab_cbcontext_free(bytes_, kHtmlTag, __LINE__);
    }

    // Nested levels below the top level.
    size_t depth() const { return depth_; }
    // The "<" of the deepest level's opening tag (none at the top level).
    const char *element() const { return depth_ ? top_ : nullptr; }
    // The "<" of the level above's (none at the top and the first level).
    const char *parent() const { return depth_ > 1 ? top_ - last(nullptr) : nullptr; }

    // Opens a level for the opening tag at `lt`; false when the stack cannot
    // grow (the tag is then passed over).
    [[nodiscard]] bool push(const char *lt) {
        auto distance = static_cast<size_t>(lt - top_);
        if (used_ + kMaxBytes > capacity_ && !grow())
            return false;
        bytes_[used_++] = static_cast<unsigned char>(distance & 0x7F);
        for (distance >>= 7; distance; distance >>= 7)
            bytes_[used_++] = static_cast<unsigned char>(0x80 | (distance & 0x7F));
        top_ = lt;
        ++depth_;
        return true;
    }
    // Ends the deepest nested level.
    void pop() {
        size_t start = 0;
        top_ -= last(&start);
        used_ = start;
        --depth_;
    }

private:
    static constexpr size_t kInline = 32;
    // The 7-bit groups of the longest distance a size_t holds.
    static constexpr size_t kMaxBytes = (__SIZE_WIDTH__ + 6) / 7;

    // The deepest level's distance; `start` receives where its bytes begin.
    size_t last(size_t *start) const {
        size_t i = used_ - 1;
        size_t distance = 0;
        for (; bytes_[i] & 0x80; --i)
            distance = (distance << 7) | (bytes_[i] & 0x7F);
        distance = (distance << 7) | bytes_[i];
        if (start)
            *start = i;
        return distance;
    }

    bool grow() {
        if (!limit_)
            limit_ = strlen(base_) / 2 + 2 * kMaxBytes;
        size_t bytes = capacity_ < limit_ / 2 ? 2 * capacity_ : limit_;
        if (bytes < used_ + kMaxBytes)
            return false;
        auto *bigger = static_cast<unsigned char *>(slab_dmalloc(bytes, kHtmlTag, __LINE__));
        if (!bigger)
            return false;
        memcpy(bigger, bytes_, used_);
        if (bytes_ != inline_.data())
            slab_cbcontext_free(bytes_, kHtmlTag, __LINE__);
        bytes_ = bigger;
        capacity_ = bytes;
        return true;
    }

    const char *base_;
    const char *top_;
    size_t depth_ = 0;
    std::array<unsigned char, kInline> inline_{};
    unsigned char *bytes_ = inline_.data();
    size_t used_ = 0;
    size_t capacity_ = kInline;
    size_t limit_ = 0;
};

// The search for a closing STYLE or SCRIPT tag, with what the latest search
// proved: `found` is the first occurrence at or after `from` (null: none up
// to the end). A search from a later position that does not pass `found`
// has the same answer, so each stretch of input is searched once.
struct ClosingScan {
    const char *element;
    const char *closing;
    size_t length;
    const char *from = nullptr;
    const char *found = nullptr;

    const char *find(const char *p) {
        if (from && p >= from && (!found || found >= p))
            return found;
        from = p;
        found = search(p);
        return found;
    }

    const char *search(const char *p) const {
        for (p = strchr(p, '<'); p; p = strchr(p + 1, '<'))
            if (mailtext::starts_with_nocase(p, closing, length))
                return p;
        return nullptr;
    }
};

// The walk state shared by all levels: the output block, the bytes written,
// the input position (null once the walk is cut off) and the levels.
struct Walk {
    Walk(char *output, int32_t written, const char *position)
        : out(output), count(written), pos(position), levels(position) {}

    char *out;
    int32_t count;
    const char *pos;
    LevelStack levels;
    std::array<ClosingScan, 2> scans{{{"style", "</style>", 8}, {"script", "</script>", 9}}};
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of bytes of the UTF-8 sequence that `lead` begins (1 for ASCII
// and for bytes that begin no sequence).
int sequence_length(char lead) {
    auto b = static_cast<unsigned char>(lead);
    if (b >= 0xC0 && b < 0xE0)
        return 2;
    if (b >= 0xE0 && b < 0xF0)
        return 3;
    if (b >= 0xF0 && b < 0xF8)
        return 4;
    return 1;
}

// The limit stopped the run at `next`. When that is the middle of a character
// the input holds as two to four bytes, the bytes of it already written go:
// the text then ends before the character instead of in its middle. True when
// bytes went; the count then stands below the limit, so the caller must end
// the walk itself.
bool drop_cut_character(Walk &w, const char *next) {
    if (!is_continuation(*next))
        return false;
    for (int k = 1; k <= 3 && k <= w.count; ++k) {
        char b = w.out[w.count - k];
        if (is_continuation(b))
            continue;
        if (sequence_length(b) <= k)
            return false;
        memset(w.out + w.count - k, 0, static_cast<size_t>(k));
        w.count -= k;
        return true;
    }
    return false;
}

// "&" at p, followed by a character: a decoded reference, a "*" for a
// reference not accepted whose ";" is near, or nothing. Returns where the run
// goes on.
const char *reference(Walk &w, const char *p) {
    int32_t consumed = 0;
    uint8_t bytes[3];
    if (html_entity_decode(p + 1, &consumed, bytes) == 0) {
        w.out[w.count++] = static_cast<char>(bytes[0]);
        for (int i = 1; i < 3; ++i)
            if (bytes[i])
                w.out[w.count++] = static_cast<char>(bytes[i]);
        return p + 1 + consumed;
    }
    for (int i = 2; i < 12 && p[i]; ++i) {
        if (p[i] == ';') {
            w.out[w.count++] = '*';
            return p + i + 1;
        }
    }
    return p + 1;
}

// Text up to a NUL, a "<" or the limit; leaves w.pos where it stopped.
void text_run(Walk &w) {
    const char *p = w.pos;
    while (*p && *p != '<' && w.count < kHtmlLimit) {
        if (*p == '&' && p[1]) {
            p = reference(w, p);
            continue;
        }
        char c = *p++;
        w.out[w.count++] = c;
        if (mailtext::is_space(c))
            p = mailtext::skip_spaces(p);
    }
    w.pos = p;
    if (w.count >= kHtmlLimit && drop_cut_character(w, p))
        w.pos = nullptr;
}

// The text of a tag from its "<" to its ">".
struct Tag {
    const char *lt;
    const char *gt;
};

void write_separator(Walk &w, char c) {
    if (w.count > 0 && w.count < kHtmlLimit && w.out[w.count - 1] != c)
        w.out[w.count++] = c;
}

const char *after_tag(const char *end) { return mailtext::skip_spaces(end + 1); }

// "<!...>": a declaration ends at its ">", a comment at a ">" right after
// "--" or else at the first "-->" after that ">". False when the comment has
// no end: the walk is then over.
bool pass_declaration(Walk &w, Tag tag) {
    const char *end = tag.gt;
    if (tag.lt[2] == '-' && tag.lt[3] == '-' && !(end[-1] == '-' && end[-2] == '-')) {
        const char *close = strstr(end + 1, "-->");
        if (!close)
            return false;
        end = close + 2;
    }
    w.pos = after_tag(end);
    return true;
}

// A tag's name as it stands in the input: from the character after the "<"
// up to its first white-space character or its ">".
struct Name {
    const char *p;
    size_t n;
};

Name name_of(Tag tag) {
    const char *p = tag.lt + 1;
    while (p < tag.gt && !mailtext::is_space(*p))
        ++p;
    return Name{tag.lt + 1, static_cast<size_t>(p - tag.lt - 1)};
}

bool is_word(Name name, const char *word, size_t n) {
    return name.n == n && mailtext::starts_with_nocase(name.p, word, n);
}

// Whether the name of the opening tag at `lt` is `name`, letter case ignored.
// The comparison stops at the first difference, at the latest at the end of
// that tag's name (a white-space character or ">", never part of `name`), so
// it costs no more than `name` is long.
bool names_element(const char *lt, Name name) {
    for (size_t i = 0; i < name.n; ++i)
        if (mailtext::to_lower(lt[1 + i]) != mailtext::to_lower(name.p[i]))
            return false;
    const char end = lt[1 + name.n];
    return end == '>' || mailtext::is_space(end);
}

// A closing tag: at a nested level it writes a space and may end this level
// (its own element) or hand the tag to the level above (the parent's).
void closing_tag(Walk &w, Tag tag, Name name) {
    if (w.levels.depth() == 0)
        return;
    write_separator(w, ' ');
    const Name rest{name.p + 1, name.n - 1};
    if (!rest.n)
        return;
    if (names_element(w.levels.element(), rest)) {
        w.levels.pop();
        return;
    }
    const char *parent = w.levels.parent();
    if (parent && names_element(parent, rest)) {
        w.pos = tag.lt;
        w.levels.pop();
    }
}

// The row whose name begins the tag's name. The input is compared in place:
// a row's name is letters only, so the end of the tag's name (white space or
// ">") differs from it as the end of a copy would.
const HtmlTag *table_row(Name name) {
    for (const HtmlTag &row : html_tag_table)
        if (mailtext::starts_with_nocase(name.p, row.name, row.length))
            return &row;
    return nullptr;
}

// STYLE and SCRIPT with a closing tag later on are dropped whole. True when
// the tag was one of them.
bool skip_sheet_or_script(Walk &w, Tag tag, Name name) {
    for (ClosingScan &scan : w.scans) {
        if (!is_word(name, scan.element, scan.length - 3))
            continue;
        const char *close = scan.find(tag.gt + 1);
        if (!close)
            return false;
        w.pos = close + scan.length;
        return true;
    }
    return false;
}

// An opening tag: a row of the tag table, a dropped style sheet or script, or
// a new level (passed over when the stack cannot grow).
void opening_tag(Walk &w, Tag tag, Name name) {
    if (const HtmlTag *row = table_row(name)) {
        if (row->character)
            write_separator(w, row->character);
        return;
    }
    if (skip_sheet_or_script(w, tag, name))
        return;
    if (!w.levels.push(tag.lt))
        return;
    write_separator(w, ' ');
}

// A tag at w.pos. Leaves w.pos past it, or null when the walk is over.
void tag(Walk &w) {
    Tag t{w.pos, strchr(w.pos + 1, '>')};
    if (!t.gt) {
        w.pos = nullptr;
        return;
    }
    if (t.lt[1] == '!') {
        if (!pass_declaration(w, t))
            w.pos = nullptr;
        return;
    }
    w.pos = after_tag(t.gt);
    if (t.gt[-1] == '/' && mailtext::is_space(t.gt[-2]))
        return;
    const Name name = name_of(t);
    if (name.n && name.p[0] == '/')
        closing_tag(w, t, name);
    else
        opening_tag(w, t, name);
}

// The walk over all levels. A level ends when the walk is cut off (position
// null), at the limit, at the end of the text, at its own closing tag or at
// its parent's. (A pass that begins at the end of the text writes nothing
// and moves nothing, so the walk ends a level there without making it.)
void html_walk(char *output, const char **position, int32_t *count) {
    Walk w(output, *count, *position);
    for (;;) {
        if (!w.pos || !*w.pos || w.count >= kHtmlLimit) {
            if (w.levels.depth() == 0)
                break;
            w.levels.pop();
            continue;
        }
        text_run(w);
        if (w.pos && w.count < kHtmlLimit && *w.pos == '<')
            tag(w);
    }
    *position = w.pos;
    *count = w.count;
}

} // namespace
} // namespace htmlwalk

char *html_to_text(const char *text) {
    auto *block = static_cast<char *>(slab_dcalloc(1, kHtmlBlock, kHtmlTag, __LINE__));
    if (!block)
        return nullptr;
    const char *position = text;
    int32_t count = 0;
    htmlwalk::html_walk(block, &position, &count);
    return block;
}
