// Parser of RFC 5322 address lists.
//
// One forward pass over the text. A lexer hands out words (atoms, quoted
// strings, domain literals), dots and specials, skipping white space and
// comments (nested ones by counting their depth). The parser keeps, for the
// address being read, its words in two forms at once: as a display name
// (words separated by one space where the text separates them) and as a
// local part (the last chain of words joined by dots). What follows decides
// which form is used: "<" makes the words a display name, ":" a group name,
// "@" a local part; the words before the last chain then form the display
// name, so that the common "Name user@host" keeps its name.
//
// Tolerated obsolete and broken forms: routes ("<@a,@b:user@host>"), missing
// commas between addresses, bare local parts, unclosed quotes, comments,
// literals and angle brackets (they end with the text), stray specials.
//
// Every text built for one address comes from the characters of the text
// itself, so each scratch text needs no more room than the whole text.

#include "mailaddr_internal.h"

#include <stdint.h>
#include <string.h>

namespace addrlist {
namespace {

constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

constexpr bool is_special(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == ':' ||
           c == ';' || c == '@' || c == ',' || c == '.' || c == '"';
}

constexpr bool is_atom_char(char c) { return c && !is_space(c) && !is_special(c); }

enum class Kind { End, Atom, Quoted, Literal, Dot, Special };

struct Token {
    Kind kind;
    const char *start; // contents (of a quoted string: between the quotes)
    const char *end;
    char special;
    bool space_before; // white space or a comment came before it
};

class Lexer {
public:
    explicit Lexer(const char *text) : p_(text) {}

    Token next() {
        const bool space = skip_cfws();
        const char c = *p_;
        if (!c)
            return Token{Kind::End, p_, p_, 0, space};
        if (c == '"')
            return quoted(space);
        if (c == '[')
            return literal(space);
        if (is_atom_char(c)) {
            const char *s = p_;
            while (is_atom_char(*p_))
                ++p_;
            return Token{Kind::Atom, s, p_, 0, space};
        }
        ++p_;
        return Token{c == '.' ? Kind::Dot : Kind::Special, p_ - 1, p_, c, space};
    }

private:
    // Steps over a backslash and the character it quotes (not past the NUL).
    void skip_pair() {
        ++p_;
        if (*p_)
            ++p_;
    }

    bool skip_cfws() {
        const char *start = p_;
        for (;;) {
            if (is_space(*p_))
                ++p_;
            else if (*p_ == '(')
                skip_comment();
            else
                return p_ != start;
        }
    }

    void skip_comment() {
        size_t depth = 0;
        while (*p_) {
            const char c = *p_;
            if (c == '\\') {
                skip_pair();
                continue;
            }
            ++p_;
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return;
        }
    }

    Token quoted(bool space) {
        const char *s = ++p_;
        while (*p_ && *p_ != '"') {
            if (*p_ == '\\')
                skip_pair();
            else
                ++p_;
        }
        Token t{Kind::Quoted, s, p_, 0, space};
        if (*p_)
            ++p_;
        return t;
    }

    Token literal(bool space) {
        const char *s = p_++;
        while (*p_ && *p_ != ']') {
            if (*p_ == '\\')
                skip_pair();
            else
                ++p_;
        }
        if (*p_)
            ++p_;
        return Token{Kind::Literal, s, p_, 0, space};
    }

    const char *p_;
};

// Adds a word to a text: a quoted string without its quotes, its quoted
// pairs resolved and its folding line breaks removed; other words as written.
void put_word(Text &out, const Token &t) {
    if (t.kind != Kind::Quoted) {
        memcpy(out.data + out.len, t.start, static_cast<size_t>(t.end - t.start));
        out.len += static_cast<size_t>(t.end - t.start);
        return;
    }
    for (const char *q = t.start; q < t.end; ++q) {
        if (*q == '\\' && q + 1 < t.end)
            ++q;
        else if (*q == '\r' || *q == '\n')
            continue;
        out.put(*q);
    }
}

constexpr bool is_word(const Token &t) {
    return t.kind == Kind::Atom || t.kind == Kind::Quoted || t.kind == Kind::Literal;
}

enum class Mode { Phrase, Domain, AngleStart, Route, AngleLocal, AngleDomain };

class Parser {
public:
    Parser(const char *text, char *scratch, size_t room)
        : lex_(text), display_{scratch, 0}, local_{scratch + room, 0}, domain_{scratch + 2 * room, 0},
          group_{scratch + 3 * room, 0} {}

    // Reads the whole text; false when memory ran out.
    [[nodiscard]] bool run() {
        for (Token t = lex_.next(); t.kind != Kind::End; t = lex_.next())
            if (!step(t))
                return false;
        return end_address();
    }

    mailaddr_t *take() { return out_.take(); }

private:
    bool step(const Token &t) {
        if (t.kind == Kind::Special && (t.special == ',' || t.special == ';') && mode_ != Mode::Route) {
            const bool ok = end_address();
            if (t.special == ';' && group_.len) {
                group_.clear();
                ++group_id_;
            }
            return ok;
        }
        switch (mode_) {
        case Mode::Phrase:
            return phrase(t);
        case Mode::Domain:
            return domain(t);
        case Mode::AngleStart:
            // "<@" opens a route, which ends at its ":".
            mode_ = t.kind == Kind::Special && t.special == '@' ? Mode::Route : Mode::AngleLocal;
            return mode_ == Mode::Route || angle(t);
        case Mode::Route:
            if (t.kind == Kind::Special && t.special == ':')
                mode_ = Mode::AngleLocal;
            else if (t.kind == Kind::Special && t.special == '>')
                return end_address();
            return true;
        case Mode::AngleLocal:
        case Mode::AngleDomain:
            return angle(t);
        }
        return true;
    }

    bool phrase(const Token &t) {
        if (is_word(t) || t.kind == Kind::Dot) {
            phrase_word(t);
        } else if (t.special == '<') {
            open_angle();
        } else if (t.special == '@') {
            display_len_ = chain_start_;
            mode_ = Mode::Domain;
        } else if (t.special == ':') {
            // The words so far name a group; its mailboxes follow.
            memcpy(group_.data, display_.data, display_.len);
            group_.len = display_.len;
            ++group_id_;
            reset();
        }
        return true;
    }

    // A word or dot of a phrase: a word after white space (not after a dot)
    // starts a new chain, which the local part restarts with.
    void phrase_word(const Token &t) {
        const bool dot = t.kind == Kind::Dot;
        if (!dot && words_ && t.space_before && !last_dot_) {
            chain_start_ = display_.len;
            local_.clear();
        }
        if (display_.len && t.space_before)
            display_.put(' ');
        if (dot) {
            display_.put('.');
            local_.put('.');
        } else {
            put_word(display_, t);
            put_word(local_, t);
            has_local_ = true;
        }
        words_ = true;
        last_dot_ = dot;
    }

    bool domain(const Token &t) {
        if (is_word(t) && domain_.len && t.space_before && !last_dot_) {
            // A word after a whole address: a comma is missing.
            if (!end_address())
                return false;
            phrase_word(t);
        } else if (is_word(t)) {
            put_word(domain_, t);
            last_dot_ = false;
        } else if (t.kind == Kind::Dot || t.special == '@') {
            domain_.put(t.kind == Kind::Dot ? '.' : '@');
            last_dot_ = true;
        } else if (t.special == '<') {
            if (!end_address())
                return false;
            open_angle();
        }
        return true;
    }

    void open_angle() {
        display_len_ = display_.len;
        local_.clear();
        has_local_ = false;
        mode_ = Mode::AngleStart;
    }

    bool angle(const Token &t) {
        if (t.kind == Kind::Special && t.special == '>')
            return end_address();
        if (t.kind == Kind::Special && t.special == '<' && has_local_) {
            // An angle address left open before the next one starts.
            if (!end_address())
                return false;
            open_angle();
            return true;
        }
        Text &into = mode_ == Mode::AngleLocal ? local_ : domain_;
        if (is_word(t)) {
            put_word(into, t);
            has_local_ = has_local_ || mode_ == Mode::AngleLocal;
        } else if (t.kind == Kind::Dot) {
            into.put('.');
        } else if (t.special == '@') {
            if (mode_ == Mode::AngleLocal)
                mode_ = Mode::AngleDomain;
            else
                domain_.put('@');
        }
        return true;
    }

    // Ends the address being read: a mailbox when it has a local part and
    // something to address ("" alone is none, ""@host is one).
    bool end_address() {
        bool ok = true;
        const bool has_domain = mode_ == Mode::Domain || mode_ == Mode::AngleDomain;
        if (has_local_ && (local_.len || (has_domain && domain_.len))) {
            const bool bare = mode_ == Mode::Phrase;
            ok = out_.add(Parts{display_, bare ? chain_start_ : display_len_, local_, domain_, has_domain, group_,
                                  group_id_});
        }
        reset();
        return ok;
    }

    void reset() {
        display_.clear();
        local_.clear();
        domain_.clear();
        chain_start_ = display_len_ = 0;
        has_local_ = words_ = last_dot_ = false;
        mode_ = Mode::Phrase;
    }

    Lexer lex_;
    Text display_, local_, domain_, group_;
    size_t chain_start_ = 0; // display length before the last chain of words
    size_t display_len_ = 0; // display length chosen for the mailbox
    bool has_local_ = false;
    bool words_ = false;
    bool last_dot_ = false;
    Mode mode_ = Mode::Phrase;
    unsigned long group_id_ = 0;
    ListOut out_;
};

} // namespace
} // namespace addrlist

extern "C" mailaddr_t *mailaddr_parse(const char *text) {
    if (!text)
        return nullptr;
    const size_t room = strlen(text) + 1;
    if (room > SIZE_MAX / 4)
        return nullptr;
    auto *scratch = static_cast<char *>(slab_dmalloc(4 * room, addrlist::kTag, __LINE__));
    if (!scratch)
        return nullptr;
    mailaddr_t *list = nullptr;
    {
        addrlist::Parser parser(text, scratch, room);
        if (parser.run())
            list = parser.take();
    }
    slab_cbcontext_free(scratch, addrlist::kTag, __LINE__);
    return list;
}
