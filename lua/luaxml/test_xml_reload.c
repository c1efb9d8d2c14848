/* test_xml_reload.c - ten times: a new Lua state, require "libluaxml", a
 * parse, lua_close. Closing a state unloads the native modules it loaded;
 * the xml module is linked to stay loaded once loaded, because Mini-XML
 * keeps data per thread that it frees only when the thread ends, and that
 * data would be lost with the library. After each close the module must
 * still be mapped, and each new state must parse again; scripts/valgrind.sh
 * runs this program too, which would report the lost data as a leak.
 *
 * The module's folder is LUAXML_MODULE_DIR (the build folder); the program
 * links Lua 5.1 only, so that Mini-XML comes in with the module. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

static const char kScript[] =
    "package.cpath = '" LUAXML_MODULE_DIR "/?.so'\n"
    "local xml = require 'libluaxml'\n"
    "local list = xml.parse('<?xml version=\"1.0\"?><a x=\"1\"><b/><?xml version=\"1.0\"?></a>')\n"
    "assert(#list == 1 and list[1].name == 'a' and list[1].attrs.x == '1', 'wrong tables')\n"
    "assert(#list[1].children == 1 and list[1].children[1].name == 'b', 'wrong children')\n"
    "assert(not pcall(xml.parse, string.rep('<d>', 3000) .. string.rep('</d>', 3000)), 'no depth error')\n";

static int cycle(int round) {
    lua_State *L = luaL_newstate();
    if (!L) {
        fprintf(stderr, "round %d: no Lua state\n", round);
        return 1;
    }
    luaL_openlibs(L);
    if (luaL_dostring(L, kScript)) {
        fprintf(stderr, "round %d: %s\n", round, lua_tostring(L, -1));
        lua_close(L);
        return 1;
    }
    lua_close(L);
    void *still = dlopen(LUAXML_MODULE_DIR "/libluaxml.so", RTLD_NOW | RTLD_NOLOAD);
    if (!still) {
        fprintf(stderr, "round %d: closing the state unloaded the module\n", round);
        return 1;
    }
    dlclose(still);
    return 0;
}

int main(void) {
    int failed = 0;
    for (int round = 1; round <= 10; ++round)
        failed |= cycle(round);
    if (!failed)
        puts("10 states closed, the module stayed loaded");
    return failed;
}
