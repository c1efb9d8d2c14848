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
// lost, and then parse raises that error. The elements that open after a
// stop cost no memory beyond a constant (open_after_stop). A document nested deeper than the
// Lua stack can hold stops the build the same way and raises
// "xml.parse: elements nested deeper than N levels". Outside those calls
// the callback uses only Lua calls that cannot raise. A text that is not
// well-formed raises nothing: parse returns the elements closed before
// Mini-XML stopped at the fault.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <mxml.h>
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
// ever open, and the memory stays what the depth error left. The closing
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
    mxmlAdd(mxmlGetParent(grandparent), MXML_ADD_AFTER, MXML_ADD_TO_PARENT, parent);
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
        mxmlSAXLoadString(nullptr, document_start(text), MXML_OPAQUE_CALLBACK, xml_sax_callback, &b);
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
