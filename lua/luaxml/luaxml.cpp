// luaxml.cpp - the Lua module "xml": xml.parse turns an XML text into nested
// tables, one per element: { name = ..., attrs = { ... }, children = { ... } }.
//
// Mini-XML reads the text in SAX mode and the callback builds the tables on
// the Lua stack of parse. Above the argument (1) lie the top-level list (2)
// and its next free index (3); then, for every open element, outermost first,
// its element table, its children list and that list's next free index. An
// element enters its parent's list when it closes.
//
// Mini-XML frees every node after its event unless the callback retains it.
// Only the nodes without a parent are retained: a top-level element keeps
// Mini-XML's first node set, so that it refuses a second root as it does
// with the whole tree kept ("<a/><b/>" gives one entry), and a top-level
// directive becomes the parent of what follows it. Everything inside is freed
// as soon as it is reported, so Mini-XML's memory grows with the nesting
// depth, not with the document. Built with LUAXML_RETAIN_ALL=1 the module
// keeps every node as Mini-XML's tree (a reference build for tests, loaded
// as "libluaxml_retain_all" and registered as "xml_retain_all").
//
// The Lua work of each element open and close runs in a protected call: a
// Lua error (lack of memory) stops the build of the tables, and Mini-XML's
// load still runs to its end, so that nothing of it is lost. Outside those
// calls the callback uses only Lua calls that cannot raise.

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

// What the callback needs besides the Lua state: the number of elements open
// on the stack, and whether the build has stopped because the stack cannot
// grow any more or a Lua call failed (then every remaining event is ignored
// and the load runs to its end, since a Mini-XML 3.x callback cannot stop it).
struct Build {
    lua_State *L;
    long open;
    bool stopped;
    int reserved; // stack index up to which room is known to exist
};

// Values that an element open or close pushes at most at once, with room to
// spare: the open pushes its worker, a node and then the element table,
// children list and index; the close its worker and four arguments.
constexpr int kOpenRoom = 5;

// Room is made for this many values at a time (64 open elements).
constexpr int kRoomChunk = 3 * 64 + kOpenRoom;

// Growing the stack may raise an error instead of failing quietly (LuaJIT
// raises "stack overflow" at its total stack size), and an error must not
// unwind through Mini-XML's load. So the stack is grown inside a protected
// call; the plain check afterwards then only claims the room for this frame.
struct Grow {
    int slots;
    bool done;
};

int grow_stack(lua_State *L) {
    auto *g = static_cast<Grow *>(lua_touserdata(L, 1));
    g->done = lua_checkstack(L, g->slots + 2) != 0;
    return 0;
}

// A failed call (no memory for its closure) leaves its error on the stack.
bool grow_protected(lua_State *L, int slots) {
    Grow g{slots, false};
    int top = lua_gettop(L);
    if (lua_cpcall(L, grow_stack, &g) == 0)
        return g.done;
    lua_settop(L, top);
    return false;
}

// Makes sure that kOpenRoom more values can be pushed; false when the stack
// cannot grow that far. The room grown is claimed for this frame at once
// (the plain check right after the growth): Lua 5.1's collector shrinks a
// stack only down to what its frames have claimed, so the plain checks of
// later opens never need to grow it, which could raise.
bool make_room(Build &b) {
    lua_State *L = b.L;
    int top = lua_gettop(L);
    if (top + kOpenRoom > b.reserved) {
        int room = kRoomChunk;
        if (!grow_protected(L, room)) {
            room = kOpenRoom;
            if (!grow_protected(L, room))
                return false;
        }
        if (!lua_checkstack(L, room))
            return false;
        b.reserved = top + room;
    }
    return lua_checkstack(L, kOpenRoom) != 0;
}

// Registry keys of the two workers: the addresses of these two bytes.
constinit char kWorkerKeys[2] = {};
char *const kOpenKey = &kWorkerKeys[0];
char *const kCloseKey = &kWorkerKeys[1];

// Pushes the worker stored under `key` by luaopen; no Lua call here raises.
void push_worker(lua_State *L, char *key) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Worker of an element open, called with the node as a light userdata:
// returns the element table (name and attrs set) and its children list.
int open_worker(lua_State *L) {
    auto *node = static_cast<mxml_node_t *>(lua_touserdata(L, 1));
    lua_createtable(L, 0, 0);
    lua_pushstring(L, mxmlGetElement(node));
    lua_setfield(L, -2, "name");
    lua_createtable(L, 0, 0);
    int count = mxmlElementGetAttrCount(node);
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
    lua_setfield(L, -2, "attrs");
    lua_createtable(L, 0, 0);
    return 2;
}

// Worker of an element close, called with (element, children, parent list,
// n): sets the element's children and stores the element at parent[n].
int close_worker(lua_State *L) {
    lua_pushvalue(L, 2);
    lua_setfield(L, 1, "children");
    lua_pushvalue(L, 1);
    lua_rawseti(L, 3, static_cast<int>(lua_tointeger(L, 4)));
    return 0;
}

// A failed worker leaves its error on the stack: dropped, and the build stops.
bool call_worker(Build &b, int args, int results, int top_before) {
    if (lua_pcall(b.L, args, results, 0) == 0)
        return true;
    lua_settop(b.L, top_before);
    b.stopped = true;
    return false;
}

bool retained_on_open(mxml_node_t *node) {
    return kRetainAll || mxmlGetParent(node) == nullptr;
}

void element_open(Build &b, mxml_node_t *node) {
    lua_State *L = b.L;
    if (!make_room(b)) {
        b.stopped = true;
        return;
    }
    int top = lua_gettop(L);
    push_worker(L, kOpenKey);
    lua_pushlightuserdata(L, node);
    if (!call_worker(b, 1, 2, top))
        return;
    lua_pushinteger(L, 1);
    ++b.open;
    if (retained_on_open(node))
        mxmlRetain(node);
}

// Stack on entry: ... parent list, n, element, children, next index. The
// open made room for this: the close needs at most two values more than the
// open left.
void element_close(Build &b) {
    lua_State *L = b.L;
    if (b.open == 0)
        return;
    lua_settop(L, -2);
    lua_Integer n = lua_tointeger(L, -3);
    int top = lua_gettop(L);
    push_worker(L, kCloseKey);
    lua_insert(L, -3);
    lua_pushvalue(L, -5);
    lua_pushinteger(L, n);
    // ... parent list, n, worker, element, children, parent list, n
    if (!call_worker(b, 4, 0, top - 2))
        return;
    lua_settop(L, -2);
    lua_pushinteger(L, n + 1);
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

void xml_sax_callback(mxml_node_t *node, mxml_sax_event_t event, void *data) {
    Build &b = *static_cast<Build *>(data);
    if (b.stopped)
        return;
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
    lua_createtable(L, 0, 0);
    lua_pushinteger(L, 1);
    Build b{L, 0, false, 0};
    mxml_node_t *tree =
        mxmlSAXLoadString(nullptr, document_start(text), MXML_OPAQUE_CALLBACK, xml_sax_callback, &b);
    if (tree)
        mxmlDelete(tree);
    lua_settop(L, 2);
    return 1;
}

void store_worker(lua_State *L, char *key, lua_CFunction fn) {
    lua_pushlightuserdata(L, key);
    lua_pushcfunction(L, fn);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace
} // namespace luaxml

extern "C" __attribute__((visibility("default"))) int LUAXML_ENTRY(lua_State *L) {
    luaxml::store_worker(L, luaxml::kOpenKey, luaxml::open_worker);
    luaxml::store_worker(L, luaxml::kCloseKey, luaxml::close_worker);
    // Built here, not as a constant table: a table of function addresses is
    // relocated data, which would cost the module a page of padding on flash.
    const luaL_Reg functions[] = {{"parse", luaxml::parse}, {nullptr, nullptr}};
    luaL_register(L, LUAXML_MODULE, functions);
    return 1;
}
