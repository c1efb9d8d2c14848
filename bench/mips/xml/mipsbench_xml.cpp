// mipsbench_xml - instruction counts of xml.parse on the device, next to
// Mini-XML's own floor (the same SAX load with a callback that does
// nothing) and, where the MIPS build of LuaExpat (lxp) is on Lua's search
// path, LuaExpat building the same tables (lua/tests/expat_tree.lua).
//
// Run under qemu-mips with the counting plugin (run.sh does, and prints the
// marginal instructions per byte):
//     [MIPSBENCH_XML_MODULE_DIR=<folder>] mipsbench_xml [smoke]
// For each shape of bench/xml_shapes.hpp at two sizes (256 KiB and 1 MiB;
// 16 and 64 KiB with "smoke") and each side, one region is counted: the
// plugin starts it at close(-4242) and ends it at close(-4243). Right after
// each region a line goes to standard output:
//     region<TAB>xml_<shape><TAB><who><TAB>B<TAB><bytes of the document>
// and a line "note<TAB>..." says what was left out. The document is made,
// handed to Lua and the heap collected before the region starts; the region
// holds the parse alone (with the collection steps it causes).
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <mxml.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mips/mipsbench.hpp"
#include "xml_shapes.hpp"

namespace {

[[noreturn]] void fail(const char *what, const char *detail) {
    fprintf(stderr, "mipsbench_xml: %s: %s\n", what, detail);
    exit(1);
}

// The generator of bench::Rng (xorshift64*, seed 5), so that the documents
// are those of bench_xml.
struct Rng {
    uint64_t s;
    uint32_t below(uint32_t n) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<uint32_t>(((s * 0x2545F4914F6CDD1DULL) >> 32) % n);
    }
};

// A growing NUL-terminated text on malloc.
struct Text {
    char *p;
    size_t n;
    size_t cap;
    void append(const char *s, size_t k) {
        if (n + k + 1 > cap) {
            cap = (n + k + 1) * 2;
            p = static_cast<char *>(realloc(p, cap));
            if (!p)
                fail("document", "out of memory");
        }
        memcpy(p + n, s, k);
        n += k;
        p[n] = '\0';
    }
    void add(const char *s) { append(s, strlen(s)); }
    void num(uint32_t v) {
        char b[12];
        int k = snprintf(b, sizeof b, "%u", static_cast<unsigned>(v));
        append(b, static_cast<size_t>(k));
    }
    size_t size() const { return n; }
};

using Shape = void (*)(Rng &, Text &);

struct ShapeName {
    const char *name;
    Shape shape;
};

constexpr ShapeName kShapes[] = {
    {"attrs", xml_shapes::attrs}, {"text", xml_shapes::text}, {"deep", xml_shapes::deep}, {"wide", xml_shapes::wide}};

Text document(Shape shape, size_t size) {
    Rng rng{5};
    Text t{nullptr, 0, 0};
    xml_shapes::document(rng, t, size, shape);
    return t;
}

// The sides that run in Lua: each a state whose global parse(text) builds
// the tables, and count(list) gives the number of elements.
constexpr const char kCount[] = "function count(list)\n"
                                "  local n = #list\n"
                                "  for _, e in ipairs(list) do n = n + count(e.children) end\n"
                                "  return n\n"
                                "end\n";

// The module comes from the build folder, or from the folder that the
// environment variable MIPSBENCH_XML_MODULE_DIR names (to count another
// build of it).
lua_State *lua_side(const char *setup) {
    lua_State *L = luaL_newstate();
    if (!L)
        fail("Lua", "no state");
    luaL_openlibs(L);
    const char *dir = getenv("MIPSBENCH_XML_MODULE_DIR");
    lua_pushstring(L, dir ? dir : MIPSBENCH_XML_MODULE_DIR);
    lua_setglobal(L, "module_dir");
    if (luaL_dostring(L, "package.cpath = module_dir .. '/?.so;' .. package.cpath\n"
                         "package.path = '" MIPSBENCH_XML_SCRIPT_DIR "/?.lua;' .. package.path") ||
        luaL_dostring(L, kCount) || luaL_dostring(L, setup)) {
        lua_close(L);
        return nullptr;
    }
    return L;
}

void region_line(const char *shape, const char *who, size_t bytes) {
    printf("region\txml_%s\t%s\tB\t%zu\n", shape, who, bytes);
    fflush(stdout);
}

// One counted parse in a Lua side; returns the number of elements it gave.
long run_lua(lua_State *L, const char *shape, const char *who, const Text &doc) {
    lua_settop(L, 0);
    lua_getglobal(L, "parse");
    lua_pushlstring(L, doc.p, doc.n);
    lua_gc(L, LUA_GCCOLLECT, 0);
    mipsbench::mark(-4242);
    int status = lua_pcall(L, 1, 1, 0);
    mipsbench::mark(-4243);
    region_line(shape, who, doc.n);
    if (status != 0)
        fail(who, lua_tostring(L, -1));
    lua_getglobal(L, "count");
    lua_insert(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0)
        fail(who, lua_tostring(L, -1));
    long n = static_cast<long>(lua_tointeger(L, -1));
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return n;
}

void nothing(mxml_node_t *, mxml_sax_event_t, void *) {}

// Mini-XML alone: the load that xml.parse makes, with a callback that does
// nothing (every node is freed after its event).
void run_floor(const char *shape, const Text &doc) {
    mipsbench::mark(-4242);
    mxml_node_t *tree = mxmlSAXLoadString(nullptr, doc.p, MXML_OPAQUE_CALLBACK, nothing, nullptr);
    if (tree)
        mxmlDelete(tree);
    mipsbench::mark(-4243);
    region_line(shape, "mxml_floor", doc.n);
}

} // namespace

int main(int argc, char **argv) {
    // Called as the other drivers are ("<source folder> [smoke]") or alone.
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        smoke |= strcmp(argv[i], "smoke") == 0;
    const size_t sizes[2] = {smoke ? 16384u : 262144u, smoke ? 65536u : 1048576u};
    lua_State *ours = lua_side("local xml = require 'libluaxml'\n"
                               "function parse(text) return xml.parse(text) end");
    if (!ours)
        fail("xml module", "not loaded");
    lua_State *expat = lua_side("local expat_tree = require 'expat_tree'\n"
                                "function parse(text) return (expat_tree(text)) end");
    if (!expat)
        printf("note\tLuaExpat (lxp) not found for this target: its column is left out\n");
    for (const ShapeName &s : kShapes) {
        for (size_t size : sizes) {
            Text doc = document(s.shape, size);
            long n = run_lua(ours, s.name, "xml.parse", doc);
            run_floor(s.name, doc);
            if (expat && run_lua(expat, s.name, "luaexpat", doc) != n)
                fail(s.name, "LuaExpat gave other tables than xml.parse");
            if (n <= 1)
                fail(s.name, "xml.parse gave no elements");
            free(doc.p);
        }
    }
    lua_close(ours);
    if (expat)
        lua_close(expat);
    return 0;
}
