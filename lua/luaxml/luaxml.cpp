// luaxml.cpp - the Lua module "xml": xml.parse turns an XML text into nested
// tables, one per element: { name = ..., attrs = { ... }, children = { ... } }.
//
// Mini-XML reads the text in SAX mode and the callback builds the tables on
// the Lua stack of parse. Above the argument (1) lie the two workers (2, 3),
// the top-level list (4) and its next free index (5); then, for every open
// element, outermost first, its element table, its children list and that
// list's next free index. An element is complete (name, attrs, children)
// when it opens, and is stored in its parent's list then; a top-level
// element enters the top-level list when it closes, so that the result holds
// only elements whose top-level element closed. An element costs one
// protected call, at its open.
//
// Mini-XML frees every node after its event unless the callback retains it,
// with one exception: it keeps an "<?xml ...?>" directive, wherever it
// stands. Only the nodes without a parent are retained: a top-level element
// keeps Mini-XML's first node set, so that it refuses a second root as it
// does with the whole tree kept ("<a/><b/>" gives one entry), and a
// top-level directive becomes the parent of what follows it. Everything
// inside is freed as soon as it is reported, and a kept "<?xml ...?>" inside
// at the next event (Mini-XML no longer looks at it then), so Mini-XML's
// memory grows with the nesting depth, not with the document, whatever the
// kinds of its nodes. Built with LUAXML_RETAIN_ALL=1 the module keeps every
// node as Mini-XML's tree (a reference build for tests, loaded as
// "libluaxml_retain_all" and registered as "xml_retain_all").
//
// The Lua work of each element open and close runs in a protected call, and
// so does the growth of the stack. A Lua error there (lack of memory, or the
// error of a finalizer or debug hook that ran) stops the build of the
// tables; Mini-XML's load still runs to its end, so that nothing of it is
// lost, and then parse raises that error; the elements that open after a
// stop cost no memory beyond a constant (open_after_stop). A document nested
// deeper than the Lua stack can hold stops the build the same way and raises
// "xml.parse: elements nested deeper than N levels". Outside those calls
// the callback uses only Lua calls that cannot raise. A text that is not
// well-formed raises nothing: parse returns the elements closed before
// Mini-XML stopped at the fault. A text in which an element holds more than
// 1024 attributes is refused before Mini-XML reads it, with
// "xml.parse: an element has more than 1024 attributes" (Reading).

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <ctype.h>
#include <mxml.h>
#include <stdlib.h>
#include <string.h>

#ifndef LUAXML_RETAIN_ALL
#define LUAXML_RETAIN_ALL 0
#endif

#if LUAXML_RETAIN_ALL
#define LUAXML_ENTRY luaopen_libluaxml_retain_all
#define LUAXML_MODULE "xml_retain_all"
#else
#define LUAXML_ENTRY luaopen_libluaxml
#define LUAXML_MODULE "xml"
#endif

namespace luaxml {
namespace {

constexpr bool kRetainAll = LUAXML_RETAIN_ALL != 0;

// Why the build of the tables stopped: not at all; a Lua error, whose value
// then lies in the top-level list's slot (kTopList); or a document nested
// deeper than the Lua stack can hold. After a stop every remaining event is
// ignored and the load runs to its end, since a Mini-XML 3.x callback cannot
// stop it.
enum class Stop : unsigned char { none, error, too_deep };

// What the callback needs besides the Lua state: the number of elements open
// on the stack, why the build stopped, and an "<?xml ...?>" directive inside
// an element that Mini-XML kept, to be freed at the next event.
struct Build {
    lua_State *L;
    long open;
    Stop stop;
    int reserved; // stack index up to which room is known to exist
    mxml_node_t *kept;
};

// Values that an element open or close pushes at most at once, with room to
// spare: the open pushes its worker and three arguments, and leaves the
// element table, children list and index; a close pushes no more than the
// open left.
constexpr int kOpenRoom = 5;

// Room is made for this many values at a time (64 open elements).
constexpr int kRoomChunk = 3 * 64 + kOpenRoom;

// Growing the stack may raise an error instead of failing quietly (LuaJIT
// raises "stack overflow" at its total stack size, either may lack the
// memory), and an error must not unwind through Mini-XML's load. So the
// stack is grown inside a protected call; the plain check afterwards then
// only claims the room for this frame. `stage` tells an error of the growth
// itself from one raised around it (a debug hook's, at the call or return).
enum class Stage : unsigned char { before, growing, after };

struct Grow {
    int slots;
    Stage stage;
    bool done;
};

int grow_stack(lua_State *L) {
    auto *g = static_cast<Grow *>(lua_touserdata(L, 1));
    g->stage = Stage::growing;
    g->done = lua_checkstack(L, g->slots + 2) != 0;
    g->stage = Stage::after;
    return 0;
}

// The outcome of a growth: made; too deep (the stack is at its limit); or a
// Lua error, whose value is left on top of the stack (no memory, LuaJIT's
// "stack overflow" when the whole stack is at its size, or a hook's error).
enum class Room : unsigned char { made, too_deep, error };

// `retry` tells whether asking for less room may still succeed: after a
// refusal or an error of the growth itself, not after a hook's error.
Room grow_protected(lua_State *L, int slots, bool &retry) {
    Grow g{slots, Stage::before, false};
    int status = lua_cpcall(L, grow_stack, &g);
    retry = status == 0 || status == LUA_ERRMEM || g.stage == Stage::growing;
    if (status != 0)
        return Room::error;
    // The growth counted from its own frame; the claim for this frame counts
    // from parse's and may still be refused at the stack's limit.
    return g.done && lua_checkstack(L, slots) ? Room::made : Room::too_deep;
}

// Makes sure that kOpenRoom more values can be pushed. The room grown is
// claimed for this frame at once (the plain check right after the growth):
// Lua 5.1's collector shrinks a stack only down to what its frames have
// claimed, so the plain checks of later opens never need to grow it, which
// could raise.
Room make_room(Build &b) {
    lua_State *L = b.L;
    int top = lua_gettop(L);
    if (top + kOpenRoom > b.reserved) {
        int room = kRoomChunk;
        bool retry = false;
        Room r = grow_protected(L, room, retry);
        if (r != Room::made && retry) {
            lua_settop(L, top);
            room = kOpenRoom;
            r = grow_protected(L, room, retry);
        }
        if (r != Room::made)
            return r;
        b.reserved = top + room;
    }
    return lua_checkstack(L, kOpenRoom) ? Room::made : Room::too_deep;
}

// Fixed stack slots of parse: the text (1), the two workers, the top-level
// list and its next free index.
constexpr int kOpenWorker = 2;
constexpr int kCloseWorker = 3;
constexpr int kTopList = 4;
constexpr int kTopNext = 5;

// Stops the build. A Lua error's value, on top of the stack, replaces the
// top-level list, and the tables above it are dropped: no value is pushed
// after a stop, so the value stays there until parse raises it.
void stop(Build &b, Stop why) {
    if (why == Stop::error) {
        lua_replace(b.L, kTopList);
        lua_settop(b.L, kTopList);
    }
    b.stop = why;
}

// Worker of an element open, called with (node as a light userdata, parent
// list, n), n 0 for a top-level element. Returns the element
// table, with its name, attrs and children set, and its children list; an
// element inside another is stored at parent[n] at once, which no result
// shows before the top-level element around it closes. The key strings are
// the upvalues, so that they are not looked up for every element, and each
// table is made with room for what it will hold.
int open_worker(lua_State *L) {
    auto *node = static_cast<mxml_node_t *>(lua_touserdata(L, 1));
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushstring(L, mxmlGetElement(node));
    lua_rawset(L, 4);
    int count = mxmlElementGetAttrCount(node);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_createtable(L, 0, count);
    for (int i = 0; i < count; ++i) {
        const char *name = nullptr;
        const char *value = mxmlElementGetAttrByIndex(node, i, &name);
        if (!name)
            continue;
        // Should Mini-XML report an attribute without a value (null; 3.3
        // refuses such a text instead), nil is pushed, which leaves no entry.
        lua_pushstring(L, value);
        lua_setfield(L, -2, name);
    }
    lua_rawset(L, 4);
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, lua_upvalueindex(3));
    lua_pushvalue(L, 5);
    lua_rawset(L, 4);
    int n = static_cast<int>(lua_tointeger(L, 3));
    if (n > 0) {
        lua_pushvalue(L, 4);
        lua_rawseti(L, 2, n);
    }
    return 2;
}

// Worker of a top-level element's close, called with (element, top-level
// list, n): stores the element at list[n].
int close_worker(lua_State *L) {
    lua_pushvalue(L, 1);
    lua_rawseti(L, 2, static_cast<int>(lua_tointeger(L, 3)));
    return 0;
}

// A failed worker leaves its error on the stack, and the build stops.
bool call_worker(Build &b, int args, int results) {
    if (lua_pcall(b.L, args, results, 0) == 0)
        return true;
    stop(b, Stop::error);
    return false;
}

bool retained_on_open(mxml_node_t *node) {
    return kRetainAll || mxmlGetParent(node) == nullptr;
}

// Stack on entry: ... parent list, n; on return: ... parent list, n + 1,
// element, children, 1 (a top-level element's n is counted at its close).
void element_open(Build &b, mxml_node_t *node) {
    lua_State *L = b.L;
    Room room = make_room(b);
    if (room != Room::made) {
        stop(b, room == Room::error ? Stop::error : Stop::too_deep);
        return;
    }
    const bool inside = b.open > 0;
    lua_Integer n = lua_tointeger(L, -1);
    lua_pushvalue(L, kOpenWorker);
    lua_pushlightuserdata(L, node);
    lua_pushvalue(L, -4);
    if (inside)
        lua_pushvalue(L, -4);
    else
        lua_pushinteger(L, 0);
    if (!call_worker(b, 3, 2))
        return;
    if (inside) {
        lua_pushinteger(L, n + 1);
        lua_replace(L, -4);
    }
    lua_pushinteger(L, 1);
    ++b.open;
    if (retained_on_open(node))
        mxmlRetain(node);
}

// Stack on entry: ... parent list, n, element, children, next index. An
// element inside another is in its parent's list already; a top-level one
// enters the top-level list now. The open made room for this.
void element_close(Build &b) {
    lua_State *L = b.L;
    if (b.open == 0)
        return;
    if (b.open > 1) {
        lua_settop(L, -4);
        --b.open;
        return;
    }
    lua_Integer n = lua_tointeger(L, kTopNext);
    lua_settop(L, kTopNext + 1);
    lua_pushvalue(L, kCloseWorker);
    lua_insert(L, -2);
    lua_pushvalue(L, kTopList);
    lua_pushinteger(L, n);
    if (!call_worker(b, 3, 0))
        return;
    lua_pushinteger(L, n + 1);
    lua_replace(L, kTopNext);
    --b.open;
}

// Data, comments and CDATA are never retained: a top-level one would become
// Mini-XML's first node, and it would then refuse the real root element
// after it ("<!-- note --><config/>" would give nothing). With every node
// kept, those inside an element are retained as part of the tree.
void other_event(const Build &b, mxml_node_t *node, mxml_sax_event_t event) {
    bool keep = event == MXML_SAX_DIRECTIVE ? kRetainAll || mxmlGetParent(node) == nullptr
                                            : kRetainAll && b.open > 0;
    if (keep)
        mxmlRetain(node);
}

// Mini-XML does not release an "<?xml ...?>" directive (its name begins
// with "?xml ") after its event. Inside an element (or under a top-level
// directive, the parent of all that follows) nothing else refers to it once
// the next event comes: that node is new, or the closing parent. Mini-XML's
// own clean-up of a failed load, and the release of the tree, free it with
// its parent when no next event comes.
bool declaration(const char *name) { return strncmp(name, "?xml ", 5) == 0; }

bool kept_inside(mxml_node_t *node, mxml_sax_event_t event) {
    return !kRetainAll && event == MXML_SAX_DIRECTIVE && mxmlGetParent(node) != nullptr &&
           declaration(mxmlGetElement(node));
}

// After a stop the load still runs to its end, and Mini-XML would keep a
// node for every element still open: a text of unclosed elements would cost
// memory in proportion to its length beyond the depth error. So the elements
// that open after the stop are marked (their user data is the build), and
// when one opens under a marked element whose own parent is marked too, that
// grandparent goes: the parent moves up to the grandparent's place and the
// grandparent is deleted. Mini-XML holds only the new node and its parent
// during the event, and afterwards the new node as the current element (or,
// for an empty element, the parent still), and it reaches the elements above
// only through their parent links, which the move keeps whole; every other
// child of the grandparent was released at its own event, and a kept
// declaration at the start of this one. So at most two marked elements are
// ever open (three under a marked top-level element, which is not moved),
// and the memory stays what the depth error left. The closing
// tags then meet other elements than they would have: Mini-XML may report a
// mismatch and end the load early, which changes nothing for parse, whose
// result after a stop is the error alone.
void open_after_stop(Build &b, mxml_node_t *node) {
    mxmlSetUserData(node, &b);
    mxml_node_t *parent = mxmlGetParent(node);
    if (!parent || mxmlGetUserData(parent) != &b)
        return;
    mxml_node_t *grandparent = mxmlGetParent(parent);
    if (!grandparent || mxmlGetUserData(grandparent) != &b)
        return;
    // A marked top-level element (after a stop at the first one, which was
    // freed at its close) has no place to give: deleting it would free the
    // new node with it. It stays, and the move happens one level below.
    mxml_node_t *above = mxmlGetParent(grandparent);
    if (!above)
        return;
    mxmlAdd(above, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, parent);
    mxmlDelete(grandparent);
}

void xml_sax_callback(mxml_node_t *node, mxml_sax_event_t event, void *data) {
    Build &b = *static_cast<Build *>(data);
    if (b.kept) {
        mxmlDelete(b.kept);
        b.kept = nullptr;
    }
    if (kept_inside(node, event)) {
        b.kept = node;
        return;
    }
    if (b.stop != Stop::none) {
        if (event == MXML_SAX_ELEMENT_OPEN)
            open_after_stop(b, node);
        return;
    }
    if (event == MXML_SAX_ELEMENT_OPEN)
        element_open(b, node);
    else if (event == MXML_SAX_ELEMENT_CLOSE)
        element_close(b);
    else
        other_event(b, node, event);
}

// ------------------------------------------------------------------------
// The attribute limit. Mini-XML checks each new attribute of an element
// against all earlier ones, twice (its duplicate test, then the setter's
// search), so that an element with n attributes costs it n * n comparisons:
// a megabyte of one element's attributes took it 25 s. An element may
// therefore hold at most kMaxAttributes of them; a text in which one holds
// more is refused before Mini-XML reads it. Within the limit the cost per
// byte of text grows with the attributes per element, up to about 8 times
// that of a document with ten per element (bench_xml, xml_hostile_*).
//
// To know which elements Mini-XML will read and how many attributes it will
// give each, the text is read first as Mini-XML 3.3 reads it: the same
// decoding (next), the same ends of comments, CDATA sections, processing
// instructions and declarations, the same character references, and the
// same rules for attribute names and values (element). That reading does not
// build the tree, so it cannot see the faults that depend on it (a closing
// tag that does not match, a second root element, an attribute given twice):
// it reads on where Mini-XML would stop, and may refuse a text whose element
// over the limit lies after such a fault. Every other fault ends both
// readings at the same character. Each attribute needs an "=" character,
// which in every encoding that Mini-XML reads is the byte 0x3D, so a text
// with no more of those bytes than the limit is not read first at all.
#ifndef LUAXML_MAX_ATTRIBUTES
#define LUAXML_MAX_ATTRIBUTES 1024 // a fuzzing build sets a small one
#endif
constexpr int kMaxAttributes = LUAXML_MAX_ATTRIBUTES;

constexpr int kEnd = -1; // Mini-XML's EOF: the end of the text or a fault

class Reading {
public:
    explicit Reading(const char *text) : s_(reinterpret_cast<const unsigned char *>(text)) {}

    // True when an element of the text, as Mini-XML reads it, has more than
    // kMaxAttributes attributes.
    bool over_limit();

private:
    static bool space(int ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
    static bool bad(int ch) { return ch < ' ' && ch != '\n' && ch != '\r' && ch != '\t'; }

    // The next character: printable ASCII at once, the rest decoded. Kept
    // out of line: inlined at its fifteen calls it would cost the module 600
    // bytes of flash for 2 % of this reading's instructions.
    __attribute__((noinline)) int next() {
        const unsigned char b = *s_;
        if (b >= ' ' && b < 0x80) {
            ++s_;
            return b;
        }
        return decode();
    }
    int decode();
    // Characters that Mini-XML reads as themselves and that no test of the
    // loops below looks at besides `stop`: ASCII from the space on, tab,
    // line feed and carriage return. Skipping them byte by byte is what
    // keeps this reading well below Mini-XML's own cost.
    static bool plain(unsigned char b, unsigned char stop) {
        return ((b >= ' ' && b < 0x80) || b == '\t' || b == '\n' || b == '\r') && b != stop;
    }
    void skip_text();
    void skip_gathered();
    int reference();
    int element();
    int skip_token(int quote, bool name);

    // What Mini-XML's token buffer holds, as far as its tests look: its
    // length in bytes (each character added as UTF-8), its first eight bytes
    // and its last three characters (bytes from 0x80 as 0x80: no test looks
    // for them).
    void add(int ch);
    bool holds(const char *word, size_t n) const { return length_ == n && memcmp(head_, word, n) == 0; }
    bool begins(char c) const { return length_ > 0 && head_[0] == c; }

    const unsigned char *s_;
    size_t length_ = 0;
    unsigned char head_[8] = {};
    unsigned char tail_[3] = {};
    int count_ = 0; // attributes of the element being read
};

// Mini-XML's reading of one character from a string (the rest of next): the
// character, or kEnd at the text's NUL (where it stays) and at a byte
// sequence it refuses (which it passes, so that reading may go on after it).
// The bytes FE FF or FF FE switch Mini-XML to UTF-16, where every character
// holds a zero byte save the last before the NUL: no markup can follow, so
// the reading ends there.
int Reading::decode() {
    static const unsigned char kNothing = 0;
    for (;;) {
        int ch = *s_;
        if (!ch)
            return kEnd;
        ++s_;
        if (ch < 0x80)
            return bad(ch) ? kEnd : ch;
        if (ch >= 0xfe) {
            if (*s_ != (ch ^ 1))
                return kEnd;
            s_ = &kNothing;
            return kEnd;
        }
        // Continuation bytes, and the lowest value that needs that many.
        int more = ch >= 0xf8 ? -1 : ch >= 0xf0 ? 3 : ch >= 0xe0 ? 2 : ch >= 0xc0 ? 1 : -1;
        if (more < 0)
            return kEnd;
        ch &= 0x3f >> more;
        for (int i = 0; i < more; ++i) {
            if ((s_[i] & 0xc0) != 0x80)
                return kEnd;
            ch = (ch << 6) | (s_[i] & 0x3f);
        }
        s_ += more;
        if (ch < (more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000))
            return kEnd;
        if (ch != 0xfeff || more != 2)
            return ch;
    }
}

// Text between tags: Mini-XML looks only for "<" and "&".
void Reading::skip_text() {
    while (plain(*s_, '<') && *s_ != '&')
        ++s_;
}

// The inside of a comment, CDATA section or processing instruction up to a
// ">": added to the token buffer as Mini-XML adds it.
void Reading::skip_gathered() {
    const unsigned char *start = s_;
    while (plain(*s_, '>'))
        ++s_;
    const size_t n = static_cast<size_t>(s_ - start);
    for (const unsigned char *p = s_ - (n < 3 ? n : 3); p < s_; ++p) {
        tail_[0] = tail_[1];
        tail_[1] = tail_[2];
        tail_[2] = *p;
    }
    length_ += n;
}

void Reading::add(int ch) {
    const size_t n = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    const auto c = static_cast<unsigned char>(n == 1 ? ch : 0x80);
    for (size_t i = length_; i < length_ + n && i < sizeof head_; ++i)
        head_[i] = c;
    length_ += n;
    tail_[0] = tail_[1];
    tail_[1] = tail_[2];
    tail_[2] = c;
}

// The value of a number's digits in base 10 or 16, as strtol reads it, when
// they are one to seven digits of that base and nothing else (no overflow
// can come); -1 for any other text, which strtol itself then reads.
int short_number(const char *digits, int base) {
    int value = 0, n = 0;
    for (; digits[n]; ++n) {
        const int c = digits[n], lower = c | 0x20;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && lower >= 'a' && lower <= 'f')
            d = lower - 'a' + 10;
        else
            return -1;
        if (n == 7)
            return -1;
        value = value * base + d;
    }
    return n ? value : -1;
}

// The character of a reference after its "&", or kEnd for one that Mini-XML
// refuses (which ends its reading). Mini-XML takes its name while the
// characters are ASCII letters, digits or "#" (isalnum below 127, which no
// locale changes there); the five names of XML itself and short numbers are
// read here, the rest as Mini-XML reads them (its entity table, strtol),
// which costs a few hundred instructions a reference. (A process that
// removed Mini-XML's own entity table from its callbacks would refuse the
// five names where this reading takes them: it then reads on, as after the
// faults above.)
int Reading::reference() {
    char name[64];
    size_t n = 0;
    int ch;
    while ((ch = next()) != kEnd && n < sizeof name - 1 &&
           ((ch >= '0' && ch <= '9') || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') || ch == '#'))
        name[n++] = static_cast<char>(ch);
    name[n] = '\0';
    if (ch != ';')
        return kEnd;
    if (name[0] != '#') {
        switch (n) {
        case 2:
            ch = name[1] != 't' ? -1 : name[0] == 'l' ? '<' : name[0] == 'g' ? '>' : -1;
            break;
        case 3:
            ch = memcmp(name, "amp", 3) == 0 ? '&' : -1;
            break;
        case 4:
            ch = memcmp(name, "quot", 4) == 0 ? '"' : memcmp(name, "apos", 4) == 0 ? '\'' : -1;
            break;
        default:
            ch = -1;
        }
        if (ch < 0)
            ch = mxmlEntityGetValue(name);
    } else {
        const int base = name[1] == 'x' ? 16 : 10;
        const char *digits = name + (base == 16 ? 2 : 1);
        if ((ch = short_number(digits, base)) < 0)
            ch = static_cast<int>(strtol(digits, nullptr, base));
    }
    return bad(ch) ? kEnd : ch;
}

constexpr int kRefused = -2; // a refused reference, which fails the element

// The rest of an attribute's unquoted name (`name`) or value after its first
// character, or of a quoted value up to its `quote`: the character that ends
// it, kEnd, or kRefused.
int Reading::skip_token(int quote, bool name) {
    int ch;
    for (;;) {
        if (quote)
            while (plain(*s_, static_cast<unsigned char>(quote)) && *s_ != '&')
                ++s_;
        if ((ch = next()) == kEnd)
            break;
        if (quote ? ch == quote : space(ch) || ch == '=' || ch == '/' || ch == '>' || (name && ch == '?'))
            return ch;
        if (ch == '&' && reference() == kEnd)
            return kRefused;
    }
    return kEnd;
}

// The attributes of an open tag, after the white space that ends its name:
// the character that ends the tag, or kEnd where Mini-XML fails the element
// or the attribute past the limit comes (count > kMaxAttributes).
int Reading::element() {
    count_ = 0;
    int ch;
    while ((ch = next()) != kEnd) {
        if (space(ch))
            continue;
        if (ch == '/' || ch == '?')
            return next() == '>' ? ch : kEnd;
        if (ch == '<')
            return kEnd;
        if (ch == '>')
            return ch;
        // A quoted name always fails the element: Mini-XML then wants the
        // character that ended the name, its closing quote or EOF, to be "=".
        if (ch == '"' || ch == '\'' || (ch = skip_token(0, true)) == kRefused)
            return kEnd;
        while (space(ch))
            ch = next();
        if (ch != '=')
            return kEnd;
        while (space(ch = next())) {
        }
        if (ch == kEnd)
            return kEnd;
        if ((ch = skip_token(ch == '"' || ch == '\'' ? ch : 0, false)) == kRefused)
            return kEnd;
        if (++count_ > kMaxAttributes)
            return kEnd;
        if (ch == '/' || ch == '?')
            return next() == '>' ? ch : kEnd;
        if (ch == '>')
            return ch;
        // A quoted value ends at its quote: the loop reads on after it.
    }
    return kEnd;
}

// Mini-XML's main loop without the tree: the tags, and the references in
// text (a refused one ends the load).
bool Reading::over_limit() {
    int ch = next();
    if (ch != '<')
        return false;
    do {
        if (ch == '&' && reference() == kEnd)
            return false;
        if (ch != '<')
            continue;
        // The tag's name, up to white space, ">" or a "/" after its first
        // character; "?", "!--" and "![CDATA[" end it at once.
        length_ = 0;
        while ((ch = next()) != kEnd && !space(ch) && ch != '>' && !(ch == '/' && length_ > 0)) {
            if (ch == '<')
                return false;
            if (ch == '&') {
                if ((ch = reference()) == kEnd)
                    return false;
                add(ch);
                continue;
            }
            if (ch < '0' && ch != '!' && ch != '-' && ch != '.' && ch != '/')
                return false;
            add(ch);
            if (holds("?", 1) || holds("!--", 3) || holds("![CDATA[", 8))
                break;
        }
        const bool comment = holds("!--", 3), cdata = holds("![CDATA[", 8);
        if (comment || cdata || begins('?')) {
            // Up to "-->" (not "--->" after two characters at least), "]]>"
            // or "?>".
            for (;;) {
                skip_gathered();
                if ((ch = next()) == kEnd)
                    return false;
                if (ch == '>' && (comment ? length_ > 4 && tail_[0] != '-' && tail_[1] == '-' && tail_[2] == '-'
                                  : cdata ? tail_[1] == ']' && tail_[2] == ']'
                                          : tail_[2] == '?'))
                    break;
                add(ch);
            }
        } else if (begins('!')) {
            // A declaration, from the character that ended its name (a
            // fault's EOF included) to the first ">".
            while (ch != '>') {
                if (ch == '&' && reference() == kEnd)
                    return false;
                if ((ch = next()) == kEnd)
                    return false;
            }
        } else if (begins('/')) {
            while (ch != '>' && ch != kEnd)
                ch = next();
        } else {
            if (space(ch))
                ch = element();
            else if (ch == '/')
                ch = next() == '>' ? '/' : kEnd;
            if (ch == kEnd)
                return count_ > kMaxAttributes;
        }
    } while ((skip_text(), ch = next()) != kEnd);
    return false;
}

// True when more than kMaxAttributes bytes of the text are "=".
bool many_equals(const char *text) {
    int n = 0;
    for (const char *p = strchr(text, '='); p; p = strchr(p + 1, '='))
        if (++n > kMaxAttributes)
            return true;
    return false;
}

bool attributes_over_limit(const char *text) { return many_equals(text) && Reading(text).over_limit(); }

// Mini-XML refuses a text that does not begin with "<" when it has no parent
// node. A document may begin with a byte order mark and white space (a line
// end after a generated header is common), so both are skipped.
const char *document_start(const char *text) {
    if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        text += 3;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    return text;
}

// Bytes 0xFE and 0xFF (never part of UTF-8) can switch Mini-XML's reading
// to UTF-16, and then it reads up to four bytes beyond the text's
// terminating NUL. A text that holds either byte is therefore handed over
// as a copy followed by that many NULs more; the copy replaces the argument
// at index 1, which keeps it alive. Other texts are read in place.
constexpr size_t kUtf16Slack = 8;

const char *readable_text(lua_State *L, const char *text) {
    if (!strpbrk(text, "\xfe\xff"))
        return text;
    size_t n = strlen(text);
    auto *copy = static_cast<char *>(lua_newuserdata(L, n + 1 + kUtf16Slack));
    memcpy(copy, text, n);
    memset(copy + n, 0, 1 + kUtf16Slack);
    lua_replace(L, 1);
    return copy;
}

int parse(lua_State *L) {
    const char *text = luaL_checklstring(L, 1, nullptr);
    lua_settop(L, 1);
    text = readable_text(L, text);
    text = document_start(text);
    if (attributes_over_limit(text))
        return luaL_error(L, "xml.parse: an element has more than %d attributes", kMaxAttributes);
    // The open worker holds the key strings "name", "attrs" and "children"
    // as its upvalues.
    lua_pushstring(L, "name");
    lua_pushstring(L, "attrs");
    lua_pushstring(L, "children");
    lua_pushcclosure(L, open_worker, 3);
    lua_pushcclosure(L, close_worker, 0);
    lua_createtable(L, 0, 0);
    lua_pushinteger(L, 1);
    Build b{L, 0, Stop::none, 0, nullptr};
    mxml_node_t *tree =
        mxmlSAXLoadString(nullptr, text, MXML_OPAQUE_CALLBACK, xml_sax_callback, &b);
    if (tree)
        mxmlDelete(tree);
    lua_settop(L, kTopList);
    if (b.stop == Stop::error)
        return lua_error(L);
    if (b.stop == Stop::too_deep)
        return luaL_error(L, "xml.parse: elements nested deeper than %d levels", static_cast<int>(b.open));
    return 1;
}

} // namespace
} // namespace luaxml

extern "C" __attribute__((visibility("default"))) int LUAXML_ENTRY(lua_State *L) {
    // Built here, not as a constant table: a table of function addresses is
    // relocated data, which would cost the module a page of padding on flash.
    const luaL_Reg functions[] = {{"parse", luaxml::parse}, {nullptr, nullptr}};
    luaL_register(L, LUAXML_MODULE, functions);
    return 1;
}
