// xml.parse against LuaExpat (lxp), each in its own embedded Lua 5.1 state,
// both building the same tables: per element a table with "name", "attrs"
// and "children", in a top-level list. Documents of 1 MiB and 10 MiB in four
// shapes are made by a fixed-seed generator. Our module is loaded from the
// build folder by package.cpath (the environment variable
// BENCH_XML_MODULE_DIR names another folder), lxp from the system; without
// lxp that comparison is left out with a message.
//
// Memory: this program counts the C heap (heap_count.hpp: glibc, no
// sanitizer) while a measured parse runs (Mini-XML's nodes and buffers,
// expat's); each Lua state has an allocator that counts its bytes. Before the timed runs of a document each side parses
// it once untimed after a full collection, and the peak of both counts above
// what was live before is reported as a multiple of the document's size,
// with the C heap's own peak beside it.
#include "bench_compare.hpp"

#include <lua.hpp>

#include "heap_count.hpp"
#include "xml_shapes.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Live bytes and their peak: the C heap while it is counted (heap_count.hpp;
// Mini-XML's and expat's blocks) and the Lua state's own bytes, together.
struct MemCount {
    long live = 0;
    long peak = 0;
};
MemCount g_mem;

void heap_changed(long delta) {
    g_mem.live += delta;
    g_mem.peak = std::max(g_mem.peak, g_mem.live);
}

void *lua_alloc(void *, void *ptr, size_t osize, size_t nsize) {
    long old = ptr ? static_cast<long>(osize) : 0;
    if (nsize == 0) {
        heap_count::raw_free(ptr);
        g_mem.live -= old;
        return nullptr;
    }
    void *p = heap_count::raw_realloc(ptr, nsize);
    if (p) {
        g_mem.live += static_cast<long>(nsize) - old;
        g_mem.peak = std::max(g_mem.peak, g_mem.live);
    }
    return p;
}

// --- Documents -----------------------------------------------------------------

// A std::string as the text of xml_shapes.hpp.
struct StdText {
    std::string &s;
    void add(const char *piece) { s += piece; }
    void num(uint32_t n) { s += std::to_string(n); }
    size_t size() const { return s.size(); }
};

using Shape = void (*)(bench::Rng &, StdText &);

std::string document(Shape shape, size_t size) {
    bench::Rng rng(5);
    std::string s;
    StdText text{s};
    xml_shapes::document(rng, text, size, shape);
    return s;
}

// --- Lua -------------------------------------------------------------------------

constexpr const char *kOurs = R"lua(
local xml = require "libluaxml"
function parse(text) return xml.parse(text) end
function try_parse(text) return (pcall(xml.parse, text)) end
)lua";

// The same builder as the LuaExpat comparison test (lua/tests/expat_tree.lua).
constexpr const char *kExpat = R"lua(
local expat_tree = require "expat_tree"
function parse(text) return (expat_tree(text)) end
)lua";

// The number of elements and of attributes of a result: the same on both
// sides shows that both did the same work.
constexpr const char *kCount = R"lua(
function count(list)
  local n, a = 0, 0
  for _, e in ipairs(list) do
    n = n + 1
    for _ in pairs(e.attrs) do a = a + 1 end
    local cn, ca = count(e.children)
    n, a = n + cn, a + ca
  end
  return n, a
end
)lua";

lua_State *new_state(const char *script) {
    lua_State *L = lua_newstate(lua_alloc, nullptr);
    luaL_openlibs(L);
    const char *dir = getenv("BENCH_XML_MODULE_DIR");
    std::string setup = std::string("package.cpath = '") + (dir ? dir : BENCH_LUA_MODULE_DIR) +
                        "/?.so;' .. package.cpath; package.path = '" BENCH_LUA_SCRIPT_DIR "/?.lua;' .. package.path";
    if (luaL_dostring(L, setup.c_str()) || luaL_dostring(L, kCount) || luaL_dostring(L, script)) {
        std::fprintf(stderr, "Lua set-up failed: %s\n", lua_tostring(L, -1));
        lua_close(L);
        return nullptr;
    }
    return L;
}

struct Doc {
    const char *name;
    Shape shape;
    size_t size;
    std::string text;
};

struct Side {
    const char *name;
    lua_State *L = nullptr;
};

std::vector<Doc> g_docs;
Side g_sides[2] = {{"ours"}, {"luaexpat"}};

// Calls parse(doc_text) in the side's state and leaves the result on the
// stack; false (with a message) when it raised. The timed work, kept out of
// line so that an instruction count can be limited to it (valgrind
// --tool=callgrind --toggle-collect='*parse_doc*').
__attribute__((noinline)) bool parse_doc(Side &side) {
    lua_State *L = side.L;
    lua_getglobal(L, "parse");
    lua_getglobal(L, "doc_text");
    if (lua_pcall(L, 1, 1, 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", side.name, lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

struct Measure {
    long elements = -1;
    long attrs = -1;
    double peak_x = 0;   // peak of all counted memory / document size
    double c_peak_x = 0; // peak of the C heap alone / document size
    long c_peak = 0;
};
std::map<std::string, Measure> g_measures;

// The document as the global doc_text of the side's state, or none.
void set_text(Side &side, const Doc *doc) {
    if (doc)
        lua_pushlstring(side.L, doc->text.data(), doc->text.size());
    else
        lua_pushnil(side.L);
    lua_setglobal(side.L, "doc_text");
    lua_gc(side.L, LUA_GCCOLLECT, 0);
}

// One untimed parse after a full collection: the peak memory above what
// was live before (the text is there already), and the element and
// attribute counts of the result.
Measure measure(Side &side, const Doc &doc) {
    lua_State *L = side.L;
    Measure m;
    lua_getglobal(L, "parse");
    lua_getglobal(L, "doc_text");
    long base = g_mem.live;
    g_mem.peak = base;
    heap_count::g = {true, 0, 0, 0, heap_changed};
    int status = lua_pcall(L, 1, 1, 0);
    heap_count::g.on = false;
    long peak = g_mem.peak - base;
    long c_peak = heap_count::g.peak;
    g_mem.live -= heap_count::g.bytes; // blocks still live stay out of later counts
    if (status != 0) {
        std::fprintf(stderr, "%s: %s\n", side.name, lua_tostring(L, -1));
        lua_settop(L, 0);
        return m;
    }
    lua_getglobal(L, "count");
    lua_insert(L, -2);
    lua_pcall(L, 1, 2, 0);
    m.elements = static_cast<long>(lua_tointeger(L, -2));
    m.attrs = static_cast<long>(lua_tointeger(L, -1));
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    double size = static_cast<double>(doc.text.size());
    m.peak_x = static_cast<double>(peak) / size;
    m.c_peak_x = static_cast<double>(c_peak) / size;
    m.c_peak = c_peak;
    return m;
}

void run(benchmark::State &state, Side *side, const Doc *doc) {
    std::string key = std::string(doc->name) + "/" + side->name;
    set_text(*side, doc);
    auto it = g_measures.find(key);
    if (it == g_measures.end())
        it = g_measures.emplace(key, measure(*side, *doc)).first;
    const Measure &m = it->second;
    if (m.elements <= 0) {
        set_text(*side, nullptr);
        state.SkipWithError("the parse gave no elements");
        return;
    }
    // Every parse starts from a collected heap: the garbage of the one
    // before (a whole result) is not left to fall on the next one.
    for (auto _ : state) {
        state.PauseTiming();
        lua_gc(side->L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
        if (!parse_doc(*side)) {
            state.SkipWithError("the parse raised");
            break;
        }
        state.PauseTiming();
        lua_pop(side->L, 1);
        state.ResumeTiming();
    }
    set_text(*side, nullptr);
    state.counters["elements"] = static_cast<double>(m.elements);
    state.counters["peak_x"] = m.peak_x;
    state.counters["c_heap_x"] = m.c_peak_x;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->text.size()));
}

// Complexity of xml.parse on hostile texts of 64 KiB to 4 MiB (ours only):
// elements at the attribute limit, one element far over it (refused before
// Mini-XML reads it), the same over the limit but hidden in a comment (read
// first, then loaded), and elements left open past the depth error. Each
// must grow linearly (the "_BigO" rows give the coefficient, "_RMS" the
// fit); Mini-XML's own check of the attributes made the second quadratic.
enum class Hostile { at_limit, over_limit, over_limit_in_comment, unclosed };

std::string hostile_text(Hostile kind, size_t size) {
    auto element = [](std::string &s, int attributes) {
        s += "<e";
        for (int i = 0; i < attributes; ++i)
            s += " a" + std::to_string(i) + "=\"" + std::to_string(i % 10) + "\"";
        s += "/>";
    };
    std::string s = "<r>";
    if (kind == Hostile::over_limit_in_comment)
        s += "<!--";
    while (s.size() < size) {
        if (kind == Hostile::at_limit)
            element(s, 1024);
        else if (kind == Hostile::unclosed)
            s += "<a k=\"v\">";
        else
            s += " a" + std::to_string(s.size()) + "=\"1\"";
    }
    if (kind == Hostile::over_limit || kind == Hostile::over_limit_in_comment)
        s.insert(kind == Hostile::over_limit ? 3 : 7, "<e");
    if (kind == Hostile::over_limit_in_comment)
        s += "/>--></r>";
    return s;
}

void run_hostile(benchmark::State &state, Hostile kind) {
    lua_State *L = g_sides[0].L;
    const std::string text = hostile_text(kind, static_cast<size_t>(state.range(0)));
    lua_pushlstring(L, text.data(), text.size());
    lua_setglobal(L, "doc_text");
    for (auto _ : state) {
        state.PauseTiming();
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
        lua_getglobal(L, "try_parse");
        lua_getglobal(L, "doc_text");
        lua_pcall(L, 1, 1, 0);
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    lua_setglobal(L, "doc_text");
    state.SetComplexityN(static_cast<int64_t>(text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void register_all() {
    g_sides[0].L = new_state(kOurs);
    if (!g_sides[0].L)
        return;
    g_sides[1].L = new_state(kExpat);
    if (!g_sides[1].L)
        std::fprintf(stderr, "LuaExpat (lxp) not found: the XML comparison is left out\n");
    struct ShapeName {
        const char *name;
        Shape shape;
    };
    static constexpr ShapeName shapes[] = {
        {"attrs", xml_shapes::attrs}, {"text", xml_shapes::text}, {"deep", xml_shapes::deep}, {"wide", xml_shapes::wide}};
    static const std::string names[] = {"xml_attrs_1MiB",  "xml_text_1MiB",  "xml_deep_1MiB",  "xml_wide_1MiB",
                                        "xml_attrs_10MiB", "xml_text_10MiB", "xml_deep_10MiB", "xml_wide_10MiB"};
    g_docs.reserve(8);
    int i = 0;
    for (size_t size : {bench::kMiB, 10 * bench::kMiB})
        for (const ShapeName &s : shapes)
            g_docs.push_back({names[i++].c_str(), s.shape, size, document(s.shape, size)});
    struct HostileName {
        const char *name;
        Hostile kind;
    };
    static constexpr HostileName hostile[] = {{"xml_hostile_attrs_at_limit", Hostile::at_limit},
                                              {"xml_hostile_attrs_over_limit", Hostile::over_limit},
                                              {"xml_hostile_attrs_over_limit_in_comment",
                                               Hostile::over_limit_in_comment},
                                              {"xml_hostile_unclosed", Hostile::unclosed}};
    for (const HostileName &h : hostile)
        benchmark::RegisterBenchmark(h.name, run_hostile, h.kind)
            ->RangeMultiplier(4)
            ->Range(64 << 10, 4 << 20)
            ->Complexity(benchmark::oN)
            ->Unit(benchmark::kMillisecond);
    for (const Doc &d : g_docs)
        for (Side &side : g_sides)
            if (side.L)
                benchmark::RegisterBenchmark((std::string(d.name) + "/" + side.name).c_str(), run, &side, &d)
                    ->Unit(benchmark::kMillisecond);
}

// Memory per document and side, and the element counts that show both sides
// built the same tables.
void print_memory() {
    if (g_measures.empty())
        return;
    std::printf("\n%-18s %-10s %10s %10s %9s %12s %12s\n", "document", "side", "elements", "attrs", "peak",
                "C heap", "C heap peak");
    for (const auto &[key, m] : g_measures) {
        size_t slash = key.rfind('/');
        std::printf("%-18s %-10s %10ld %10ld %8.2fx %11.3fx %10ld B\n", key.substr(0, slash).c_str(),
                    key.substr(slash + 1).c_str(), m.elements, m.attrs, m.peak_x, m.c_peak_x, m.c_peak);
    }
    for (const Doc &d : g_docs) {
        auto a = g_measures.find(std::string(d.name) + "/ours");
        auto b = g_measures.find(std::string(d.name) + "/luaexpat");
        if (a == g_measures.end() || b == g_measures.end())
            continue;
        if (a->second.elements != b->second.elements || a->second.attrs != b->second.attrs)
            std::printf("%s: the two sides gave different tables\n", d.name);
        else
            std::printf("%-18s memory ours / luaexpat: %.2fx\n", d.name, a->second.peak_x / b->second.peak_x);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    int r = bench::run_main(argc, argv, register_all);
    print_memory();
    for (Side &side : g_sides)
        if (side.L)
            lua_close(side.L);
    return r;
}
