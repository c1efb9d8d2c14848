// luaxml.cpp - the Lua module "xml": xml.parse turns an XML text into nested
// tables, one per element: { name = ..., attrs = { ... }, children = { ... } }.
//
// Mini-XML reads the text in SAX mode and the callback builds the tables on
// the Lua stack of parse. Above the argument (1) lie the top-level list (2)
// and its next free index (3); then, for every open element, outermost first,
// its element table, its children list and that list's next free index. An
// element enters its parent's list when it closes.
//
// Lua calls may raise by longjmp (only for lack of memory once the argument
// is checked): nothing here holds an object with a destructor.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <mxml.h>

namespace luaxml {
namespace {

// What the callback needs besides the Lua state: the number of elements open
// on the stack, and whether the build has stopped because the stack cannot
// grow any more (then every remaining event is ignored and the load runs to
// its end, since a Mini-XML 3.x callback cannot stop it).
struct Build {
    lua_State *L;
    long open;
    bool stopped;
    int reserved; // stack index up to which room is known to exist
};

// Values that an element open pushes at most at once: element table,
// attribute table and one attribute value, with room to spare.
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

bool grow_protected(lua_State *L, int slots) {
    Grow g{slots, false};
    return lua_cpcall(L, grow_stack, &g) == 0 && g.done;
}

// Makes sure that kOpenRoom more values can be pushed; false when the stack
// cannot grow that far.
bool make_room(Build &b) {
    lua_State *L = b.L;
    int top = lua_gettop(L);
    if (top + kOpenRoom > b.reserved) {
        if (grow_protected(L, kRoomChunk))
            b.reserved = top + kRoomChunk;
        else if (grow_protected(L, kOpenRoom))
            b.reserved = top + kOpenRoom;
        else
            return false;
    }
    return lua_checkstack(L, kOpenRoom) != 0;
}

void push_attrs(lua_State *L, mxml_node_t *node) {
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
}

void element_open(Build &b, mxml_node_t *node) {
    lua_State *L = b.L;
    if (!make_room(b)) {
        b.stopped = true;
        return;
    }
    lua_createtable(L, 0, 0);
    lua_pushstring(L, mxmlGetElement(node));
    lua_setfield(L, -2, "name");
    push_attrs(L, node);
    lua_setfield(L, -2, "attrs");
    lua_createtable(L, 0, 0);
    lua_pushinteger(L, 1);
    ++b.open;
    mxmlRetain(node);
}

// Stack on entry: ... parent list, n, element, children, next index.
void element_close(Build &b) {
    lua_State *L = b.L;
    if (b.open == 0)
        return;
    lua_settop(L, -2);
    lua_setfield(L, -2, "children");
    lua_Integer n = lua_tointeger(L, -2);
    lua_settable(L, -3);
    lua_pushinteger(L, n + 1);
    --b.open;
}

// Data, comments and CDATA outside every element are not retained: Mini-XML
// would take a retained one as the document's root and refuse the real root
// element after it ("<!-- note --><config/>" would give nothing).
void xml_sax_callback(mxml_node_t *node, mxml_sax_event_t event, void *data) {
    Build &b = *static_cast<Build *>(data);
    if (b.stopped)
        return;
    if (event == MXML_SAX_ELEMENT_OPEN)
        element_open(b, node);
    else if (event == MXML_SAX_ELEMENT_CLOSE)
        element_close(b);
    else if (b.open > 0 || event == MXML_SAX_DIRECTIVE)
        mxmlRetain(node);
}

int parse(lua_State *L) {
    const char *text = luaL_checklstring(L, 1, nullptr);
    lua_settop(L, 1);
    lua_createtable(L, 0, 0);
    lua_pushinteger(L, 1);
    Build b{L, 0, false, 0};
    mxml_node_t *tree = mxmlSAXLoadString(nullptr, text, MXML_OPAQUE_CALLBACK, xml_sax_callback, &b);
    if (tree)
        mxmlDelete(tree);
    lua_settop(L, 2);
    return 1;
}

constexpr luaL_Reg kFunctions[] = {
    {"parse", parse},
    {nullptr, nullptr},
};

} // namespace
} // namespace luaxml

extern "C" __attribute__((visibility("default"))) int luaopen_libluaxml(lua_State *L) {
    luaL_register(L, "xml", luaxml::kFunctions);
    return 1;
}
