// xml.parse through an embedded Lua 5.1 state: whatever the text, it returns
// one list of element tables (name, attrs, children) without raising, and
// the state stays usable for the next text.
#include <lua.hpp>

#include <mxml.h>

#include "fuzz_support.hpp"

extern "C" int luaopen_libluaxml(lua_State *L);

// libmxml 3.3.1 leaks a top-level element whose attribute list is malformed
// ('<r attr>x</r>') when a SAX load fails; the element never reaches the
// callback, so the module cannot free it (tests/regressions has the case).
extern "C" const char *__lsan_default_suppressions() { return "leak:mxmlNewElement\n"; }

namespace {

constexpr int kCheckDepth = 64;

// Checks one list of element tables at the top of the stack.
void check_list(lua_State *L, int depth) {
    FUZZ_CHECK(lua_istable(L, -1));
    if (depth >= kCheckDepth)
        return;
    const int n = static_cast<int>(lua_objlen(L, -1));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        FUZZ_CHECK(lua_istable(L, -1));
        lua_getfield(L, -1, "name");
        FUZZ_CHECK(lua_type(L, -1) == LUA_TSTRING);
        lua_pop(L, 1);
        lua_getfield(L, -1, "attrs");
        FUZZ_CHECK(lua_istable(L, -1));
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            FUZZ_CHECK(lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_getfield(L, -1, "children");
        check_list(L, depth + 1);
        lua_pop(L, 2);
    }
}

// Mini-XML reports errors on stderr; the fuzzer needs no such report.
void quiet(const char *) {}

lua_State *state() {
    static lua_State *L = [] {
        mxmlSetErrorCallback(quiet);
        lua_State *s = luaL_newstate();
        luaL_openlibs(s);
        lua_pushcfunction(s, luaopen_libluaxml);
        lua_call(s, 0, 1);
        lua_getfield(s, -1, "parse");
        lua_setglobal(s, "xml_parse");
        lua_settop(s, 0);
        return s;
    }();
    return L;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lua_State *L = state();
    lua_getglobal(L, "xml_parse");
    lua_pushlstring(L, reinterpret_cast<const char *>(data), size);
    // A string argument always gives the top-level list and never an error.
    FUZZ_CHECK(lua_pcall(L, 1, 1, 0) == 0);
    check_list(L, 0);
    lua_settop(L, 0);
    return 0;
}
