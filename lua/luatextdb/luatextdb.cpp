// luatextdb.cpp - the Lua module "textdb": texts of the device's text
// database by key, and the choice of their language. Both functions hand
// their argument to the text interpreter and its answer back unchanged.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "tiinterpreter.h"

namespace luatextdb {
namespace {

// textdb.get_text(key): the text, copied into Lua, or nil when there is none.
int get_text(lua_State *L) {
    const char *key = luaL_checklstring(L, 1, nullptr);
    lua_pushstring(L, TI_Interpreter_LookupDBField(key));
    return 1;
}

// textdb.set_language(language): the text interpreter's answer as an integer.
int set_language(lua_State *L) {
    const char *language = luaL_checklstring(L, 1, nullptr);
    lua_pushinteger(L, TI_Interpreter_SetLanguage(language));
    return 1;
}

} // namespace
} // namespace luatextdb

extern "C" __attribute__((visibility("default"))) int luaopen_libluatextdb(lua_State *L) {
    // Built here, not as a constant table: a table of function addresses is
    // relocated data, which would cost the module a page of padding on flash.
    const luaL_Reg functions[] = {
        {"get_text", luatextdb::get_text},
        {"set_language", luatextdb::set_language},
        {nullptr, nullptr},
    };
    luaL_register(L, "textdb", functions);
    return 1;
}
