// xml.parse through an embedded Lua 5.1 state: whatever the text, it returns
// one list of element tables (name, attrs, children), or raises the depth
// error for a text nested deeper than the Lua stack holds or the attribute
// limit's error, and the state stays usable for the next text. Where the
// reference build of the module is linked (it keeps every node of Mini-XML's
// tree), its outcome must be the same, table for table or error for error.
// Mini-XML itself, loading the text as the module hands it over, tells
// whether an element it reads has more attributes than the limit: then the
// module must have refused the text (the fuzzing build sets a limit of four).
#include <lua.hpp>

#include <mxml.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.hpp"

extern "C" int luaopen_libluaxml(lua_State *L);
extern "C" int luaopen_libluaxml_retain_all(lua_State *L) __attribute__((weak));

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

// Whether the values at a and b (absolute indices) hold the same string
// under `key`.
bool same_field(lua_State *L, int a, int b, const char *key) {
    lua_getfield(L, a, key);
    lua_getfield(L, b, key);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

// Whether the "attrs" tables of the elements at a and b hold the same pairs.
bool same_attrs(lua_State *L, int a, int b) {
    lua_getfield(L, a, "attrs");
    lua_getfield(L, b, "attrs");
    int ta = lua_gettop(L) - 1;
    long na = 0, nb = 0;
    bool same = true;
    lua_pushnil(L);
    while (lua_next(L, ta)) {
        ++na;
        lua_pushvalue(L, -2);
        lua_rawget(L, ta + 1);
        same = same && lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
    }
    lua_pushnil(L);
    while (lua_next(L, ta + 1)) {
        ++nb;
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return same && na == nb;
}

// Whether the lists at a and b are the same, element for element, at every
// depth the stack can reach (two slots per level: both children lists).
bool same_list(lua_State *L, int a, int b) {
    size_t n = lua_objlen(L, a);
    if (n != lua_objlen(L, b))
        return false;
    if (!lua_checkstack(L, 8))
        return true;
    for (size_t i = 1; i <= n; ++i) {
        lua_rawgeti(L, a, static_cast<int>(i));
        lua_rawgeti(L, b, static_cast<int>(i));
        int ea = lua_gettop(L) - 1;
        bool same = same_field(L, ea, ea + 1, "name") && same_attrs(L, ea, ea + 1);
        if (same) {
            lua_getfield(L, ea, "children");
            lua_getfield(L, ea + 1, "children");
            lua_remove(L, ea);
            lua_remove(L, ea);
            same = same_list(L, ea, ea + 1);
        }
        lua_settop(L, ea - 1);
        if (!same)
            return false;
    }
    return true;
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
        if (luaopen_libluaxml_retain_all) {
            lua_pushcfunction(s, luaopen_libluaxml_retain_all);
            lua_call(s, 0, 1);
            lua_getfield(s, -1, "parse");
            lua_setglobal(s, "reference_parse");
        }
        lua_settop(s, 0);
        return s;
    }();
    return L;
}

} // namespace

namespace {

#ifndef LUAXML_MAX_ATTRIBUTES
#define LUAXML_MAX_ATTRIBUTES 1024
#endif

constexpr char kTooDeep[] = "xml.parse: elements nested deeper than ";
constexpr char kTooManyAttributes[] = "xml.parse: an element has more than ";

enum class Outcome { listed, too_deep, too_many_attributes };

// Calls the parse function in the global `fn` with the input: the list on
// top, or one of the two errors on top (no other error).
Outcome run_parse(lua_State *L, const char *fn, const uint8_t *data, size_t size) {
    lua_getglobal(L, fn);
    lua_pushlstring(L, reinterpret_cast<const char *>(data), size);
    if (lua_pcall(L, 1, 1, 0) == 0)
        return Outcome::listed;
    const char *m = lua_tostring(L, -1);
    FUZZ_CHECK(m);
    if (strncmp(m, kTooManyAttributes, sizeof kTooManyAttributes - 1) == 0)
        return Outcome::too_many_attributes;
    FUZZ_CHECK(strncmp(m, kTooDeep, sizeof kTooDeep - 1) == 0);
    return Outcome::too_deep;
}

void most_attributes(mxml_node_t *node, mxml_sax_event_t event, void *data) {
    int *most = static_cast<int *>(data);
    if (event == MXML_SAX_ELEMENT_OPEN && mxmlElementGetAttrCount(node) > *most)
        *most = mxmlElementGetAttrCount(node);
}

// The most attributes of an element that Mini-XML opens in the text as the
// module hands it over: up to its first NUL, after a UTF-8 byte order mark
// and white space, with NULs to spare for Mini-XML's UTF-16 reading.
int mxml_most_attributes(const uint8_t *data, size_t size) {
    constexpr size_t kSlack = 16;
    auto *text = static_cast<char *>(calloc(size + kSlack, 1));
    FUZZ_CHECK(text);
    memcpy(text, data, size);
    const char *start = text;
    if (strncmp(start, "\xEF\xBB\xBF", 3) == 0)
        start += 3;
    while (*start == ' ' || *start == '\t' || *start == '\r' || *start == '\n')
        ++start;
    int most = 0;
    mxmlDelete(mxmlSAXLoadString(nullptr, start, MXML_OPAQUE_CALLBACK, most_attributes, &most));
    free(text);
    return most;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    lua_State *L = state();
    const Outcome outcome = run_parse(L, "xml_parse", data, size);
    const bool listed = outcome == Outcome::listed;
    if (listed)
        check_list(L, 0);
    if (mxml_most_attributes(data, size) > LUAXML_MAX_ATTRIBUTES)
        FUZZ_CHECK(outcome == Outcome::too_many_attributes);
    if (luaopen_libluaxml_retain_all) {
        FUZZ_CHECK(run_parse(L, "reference_parse", data, size) == outcome);
        FUZZ_CHECK(listed ? same_list(L, 1, 2) : lua_rawequal(L, 1, 2) != 0);
    }
    lua_settop(L, 0);
    return 0;
}
