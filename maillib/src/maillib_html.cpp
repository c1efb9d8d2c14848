// HTML reduced to plain text: tags disappear, BR becomes a line feed,
// comments, declarations, style sheets and scripts are dropped, references
// are decoded, white-space runs shrink to their first character, and a space
// stands between the texts of neighbouring elements.
//
// The walk goes through the levels of nested elements on an explicit stack of
// its own (taken from the platform allocator, grown geometrically), so that
// any depth of unclosed tags costs heap, never machine stack.
#include <array>
#include <stddef.h>
#include <string.h>

#include "maillib_html.h"
#include "maillib_text.h"
#include "tulcsock.h"

constinit const HtmlTag html_tag_table[kHtmlTagCount] = {
    {"BR", '\n'},
    {"IMG", '\0'},
    {"META", '\0'},
    {"LINK", '\0'},
};

namespace htmlwalk {
namespace {

bool equal_nocase(const char *a, const char *b) {
    for (; *a && mailtext::to_lower(*a) == mailtext::to_lower(*b); ++a, ++b) {
    }
    return mailtext::to_lower(*a) == mailtext::to_lower(*b);
}

// One level of nested elements: its element's name block (null at the top
// level) and where its latest pass began (null before the first pass).
struct Level {
    char *element;
    const char *pass_start;
};

// The levels of the walk, deepest last. The first kInline levels live in the
// object itself; deeper nesting moves them into a block that doubles as it
// fills. Each level owns its element's name block.
class LevelStack {
public:
    LevelStack() { levels_[0] = Level{nullptr, nullptr}; }
    LevelStack(const LevelStack &) = delete;
    LevelStack &operator=(const LevelStack &) = delete;
    ~LevelStack() {
        while (size_ > 1)
            pop();
        if (levels_ != inline_.data())
            slab_cbcontext_free(levels_, kHtmlTag, __LINE__);
    }

    // Nested levels below the top level.
    size_t depth() const { return size_ - 1; }
    const char *element() const { return levels_[size_ - 1].element; }
    const char *parent() const { return size_ > 1 ? levels_[size_ - 2].element : nullptr; }
    const char *pass_start() const { return levels_[size_ - 1].pass_start; }
    void set_pass_start(const char *p) { levels_[size_ - 1].pass_start = p; }

    // Room for one more level; false when the stack cannot grow.
    [[nodiscard]] bool can_push() { return size_ < capacity_ || grow(); }
    // Opens a level for `element`, which it then owns; can_push() came first.
    void push(char *element) { levels_[size_++] = Level{element, nullptr}; }
    // Ends the deepest nested level and releases its element's name block.
    void pop() {
        --size_;
        slab_cbcontext_free(levels_[size_].element, kHtmlTag, __LINE__);
    }

private:
    static constexpr size_t kInline = 32;

    bool grow() {
        if (capacity_ > static_cast<size_t>(-1) / (2 * sizeof(Level)))
            return false;
        size_t bytes = 2 * capacity_ * sizeof(Level);
        auto *bigger = static_cast<Level *>(slab_dmalloc(bytes, kHtmlTag, __LINE__));
        if (!bigger)
            return false;
        memcpy(bigger, levels_, size_ * sizeof(Level));
        if (levels_ != inline_.data())
            slab_cbcontext_free(levels_, kHtmlTag, __LINE__);
        levels_ = bigger;
        capacity_ *= 2;
        return true;
    }

    std::array<Level, kInline> inline_{};
    Level *levels_ = inline_.data();
    size_t size_ = 1;
    size_t capacity_ = kInline;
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
        : out(output), count(written), pos(position) {}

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

// A closing tag: at a nested level it writes a space and may end this level
// (its own element) or hand the tag to the level above (the parent's).
void closing_tag(Walk &w, Tag tag, const char *name) {
    if (w.levels.depth() == 0)
        return;
    write_separator(w, ' ');
    const char *rest = name + 1;
    if (!*rest)
        return;
    if (equal_nocase(rest, w.levels.element())) {
        w.levels.pop();
        return;
    }
    const char *parent = w.levels.parent();
    if (parent && equal_nocase(rest, parent)) {
        w.pos = tag.lt;
        w.levels.pop();
    }
}

const HtmlTag *table_row(const char *name) {
    for (const HtmlTag &row : html_tag_table)
        if (mailtext::starts_with_nocase(name, row.name, strlen(row.name)))
            return &row;
    return nullptr;
}

// STYLE and SCRIPT with a closing tag later on are dropped whole. True when
// the tag was one of them.
bool skip_sheet_or_script(Walk &w, Tag tag, const char *name) {
    for (ClosingScan &scan : w.scans) {
        if (!equal_nocase(name, scan.element))
            continue;
        const char *close = scan.find(tag.gt + 1);
        if (!close)
            return false;
        w.pos = close + scan.length;
        return true;
    }
    return false;
}

// An opening tag. Returns true when the name block went to a new level.
bool opening_tag(Walk &w, Tag tag, char *name) {
    if (const HtmlTag *row = table_row(name)) {
        if (row->character)
            write_separator(w, row->character);
        return false;
    }
    if (skip_sheet_or_script(w, tag, name))
        return false;
    if (!w.levels.can_push())
        return false;
    write_separator(w, ' ');
    w.levels.push(name);
    return true;
}

// The end of a tag's name: its first white-space character or its ">".
const char *name_end(Tag tag) {
    const char *p = tag.lt + 1;
    while (p < tag.gt && !mailtext::is_space(*p))
        ++p;
    return p;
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
    const char *end = name_end(t);
    char *name = slab_dstrndup(t.lt + 1, static_cast<size_t>(end - t.lt - 1), kHtmlTag, __LINE__);
    if (!name)
        return;
    if (name[0] == '/')
        closing_tag(w, t, name);
    else if (opening_tag(w, t, name))
        return;
    slab_cbcontext_free(name, kHtmlTag, __LINE__);
}

// The walk over all levels. A level ends when the walk is cut off (position
// null), at the limit, when a pass began where the one before it began (the
// text has ended), at its own closing tag or at its parent's.
void html_walk(char *output, const char **position, int32_t *count) {
    Walk w(output, *count, *position);
    for (;;) {
        const char *start = w.levels.pass_start();
        if (!w.pos || w.pos == start || w.count >= kHtmlLimit) {
            if (w.levels.depth() == 0)
                break;
            w.levels.pop();
            continue;
        }
        w.levels.set_pass_start(w.pos);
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
