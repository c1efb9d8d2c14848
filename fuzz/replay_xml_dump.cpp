// The dump of the xml target for the plain replay driver: xml.parse of the
// input in a Lua state of its own, its tables written one line per element
// and attribute. The target's entry point checks the same call; this file
// writes what it returns, so that two builds can be compared.
//
// After "xml.parse <status of the call>" and "top <number of top-level
// elements>", each element is "element <depth>" and "name <name>", then its
// attributes sorted by name (bytes compared), "attr <name>" and "value
// <value>" each, then its children. Below kMaxDepth levels a line "deeper"
// stands for the rest.
#include <lua.hpp>

#include <mxml.h>

#include "fuzz_support.hpp"
#include "replay_dump.h"

extern "C" int luaopen_libluaxml(lua_State *L);

namespace {

constexpr int kMaxDepth = 200;

void quiet(const char *) {}

lua_State *dump_state() {
    static lua_State *L = [] {
        mxmlSetErrorCallback(quiet);
        lua_State *s = luaL_newstate();
        FUZZ_CHECK(s != nullptr);
        luaL_openlibs(s);
        lua_pushcfunction(s, luaopen_libluaxml);
        lua_call(s, 0, 1);
        lua_getfield(s, -1, "parse");
        lua_setglobal(s, "xml_dump_parse");
        lua_settop(s, 0);
        return s;
    }();
    return L;
}

struct Key {
    const char *bytes;
    size_t size;
};

int by_bytes(const void *a, const void *b) {
    const Key &x = *static_cast<const Key *>(a), &y = *static_cast<const Key *>(b);
    int c = memcmp(x.bytes, y.bytes, x.size < y.size ? x.size : y.size);
    return c ? c : (x.size > y.size) - (x.size < y.size);
}

// The attributes table at the top of the stack, sorted by name.
void dump_attrs(lua_State *L) {
    const int attrs = lua_gettop(L);
    size_t count = 0;
    lua_pushnil(L);
    while (lua_next(L, attrs)) {
        ++count;
        lua_pop(L, 1);
    }
    fuzz::Block block(count * sizeof(Key));
    Key *keys = reinterpret_cast<Key *>(block.get());
    size_t n = 0;
    lua_pushnil(L);
    while (lua_next(L, attrs)) {
        lua_pop(L, 1);
        // The table keeps its keys alive while it is on the stack.
        if (n < count && lua_type(L, -1) == LUA_TSTRING) {
            keys[n].bytes = lua_tolstring(L, -1, &keys[n].size);
            ++n;
        }
    }
    qsort(keys, n, sizeof(Key), by_bytes);
    for (size_t i = 0; i < n; ++i) {
        fuzz::dump::bytes("attr", keys[i].bytes, keys[i].size);
        lua_pushlstring(L, keys[i].bytes, keys[i].size);
        lua_rawget(L, attrs);
        size_t len = 0;
        const char *value = lua_tolstring(L, -1, &len);
        if (value)
            fuzz::dump::bytes("value", value, len);
        else
            fuzz::dump::text("value", nullptr);
        lua_pop(L, 1);
    }
}

// The list of element tables at the top of the stack.
void dump_list(lua_State *L, int depth) {
    if (depth >= kMaxDepth || !lua_checkstack(L, 4)) {
        fuzz::dump::number("deeper", depth);
        return;
    }
    const int list = lua_gettop(L);
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, list, i);
        fuzz::dump::number("element", depth);
        lua_getfield(L, -1, "name");
        size_t len = 0;
        const char *name = lua_tolstring(L, -1, &len);
        if (name)
            fuzz::dump::bytes("name", name, len);
        lua_pop(L, 1);
        lua_getfield(L, -1, "attrs");
        if (lua_istable(L, -1))
            dump_attrs(L);
        lua_pop(L, 1);
        lua_getfield(L, -1, "children");
        if (lua_istable(L, -1))
            dump_list(L, depth + 1);
        lua_settop(L, list);
    }
}

} // namespace

extern "C" void replay_dump_input(const unsigned char *data, size_t size) {
    lua_State *L = dump_state();
    lua_getglobal(L, "xml_dump_parse");
    lua_pushlstring(L, reinterpret_cast<const char *>(data), size);
    const int rc = lua_pcall(L, 1, 1, 0);
    fuzz::dump::number("xml.parse", rc);
    if (rc == 0 && lua_istable(L, -1)) {
        fuzz::dump::number("top", static_cast<long long>(lua_objlen(L, -1)));
        dump_list(L, 0);
    }
    lua_settop(L, 0);
}
