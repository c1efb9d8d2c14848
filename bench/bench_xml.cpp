// xml.parse against LuaExpat (lxp), both in one embedded Lua 5.1 state and
// both building the same tables: per element a table with "name", "attrs"
// and "children", in a top-level list. The document (about 1 MiB) is made by
// a fixed-seed generator. Our module is loaded from the build folder by
// package.cpath, lxp from the system; without lxp that comparison is left
// out with a message.
#include "bench_compare.hpp"

#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// Nested elements with attributes, text, comments and CDATA.
std::string document(size_t size) {
    static constexpr const char *names[] = {"item", "entry", "field", "value", "group"};
    bench::Rng rng(5);
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog version=\"2\">\n";
    std::vector<const char *> open;
    while (s.size() < size || !open.empty()) {
        if (open.size() < 6 && s.size() < size && rng.percent(55)) {
            open.push_back(names[rng.below(5)]);
            s += std::string("<") + open.back() + " id=\"" + std::to_string(rng.below(100000)) + "\" kind=\"k" +
                 std::to_string(rng.below(9)) + "\">";
            if (rng.percent(30))
                s += "Text des Eintrags";
            if (rng.percent(5))
                s += "<!-- Anmerkung --><![CDATA[a < b]]>";
            if (rng.percent(20))
                s += "<leaf n=\"" + std::to_string(rng.below(1000)) + "\"/>";
        } else if (!open.empty()) {
            s += std::string("</") + open.back() + ">";
            open.pop_back();
        }
    }
    return s + "</catalog>\n";
}

constexpr const char *kScript = R"lua(
local xml = require "libluaxml"
function parse_ours(text) return xml.parse(text) end
local ok, lxp = pcall(require, "lxp")
if ok then
  function parse_expat(text)
    local top = {}
    local open = { { children = top } }
    local parser = lxp.new {
      StartElement = function(_, name, attrs)
        local a = {}
        for k, v in pairs(attrs) do
          if type(k) == "string" then a[k] = v end
        end
        open[#open + 1] = { name = name, attrs = a, children = {} }
      end,
      EndElement = function()
        local e = table.remove(open)
        local siblings = open[#open].children
        siblings[#siblings + 1] = e
      end,
    }
    parser:parse(text)
    parser:parse()
    parser:close()
    return top
  end
end
-- Both give the same number of elements: a check that the work is the same.
function count(list)
  local n = 0
  for _, e in ipairs(list) do n = n + 1 + count(e.children) end
  return n
end
)lua";

lua_State *g_lua = nullptr;
size_t g_size = 0;

bool set_up() {
    g_lua = luaL_newstate();
    luaL_openlibs(g_lua);
    std::string setup = std::string("package.cpath = '") + BENCH_LUA_MODULE_DIR + "/?.so;' .. package.cpath";
    if (luaL_dostring(g_lua, setup.c_str()) || luaL_dostring(g_lua, kScript)) {
        std::fprintf(stderr, "Lua set-up failed: %s\n", lua_tostring(g_lua, -1));
        return false;
    }
    std::string doc = document(bench::kMiB);
    g_size = doc.size();
    lua_pushlstring(g_lua, doc.data(), doc.size());
    lua_setglobal(g_lua, "doc");
    return true;
}

// Calls the Lua function `fn` on the document; returns the element count.
long parse_with(const char *fn, bool count) {
    lua_getglobal(g_lua, fn);
    lua_getglobal(g_lua, "doc");
    if (lua_pcall(g_lua, 1, 1, 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", fn, lua_tostring(g_lua, -1));
        lua_pop(g_lua, 1);
        return -1;
    }
    long n = 0;
    if (count) {
        lua_getglobal(g_lua, "count");
        lua_insert(g_lua, -2);
        lua_pcall(g_lua, 1, 1, 0);
        n = static_cast<long>(lua_tointeger(g_lua, -1));
    }
    lua_pop(g_lua, 1);
    return n;
}

void run(benchmark::State &state, const char *fn) {
    long elements = parse_with(fn, true);
    if (elements <= 0) {
        state.SkipWithError("the parse gave no elements");
        return;
    }
    for (auto _ : state)
        parse_with(fn, false);
    lua_gc(g_lua, LUA_GCCOLLECT, 0);
    state.counters["elements"] = static_cast<double>(elements);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_size));
}

void register_all() {
    if (!set_up())
        return;
    benchmark::RegisterBenchmark("xml_parse_1MiB/ours", run, "parse_ours")->Unit(benchmark::kMillisecond);
    lua_getglobal(g_lua, "parse_expat");
    bool have_expat = lua_isfunction(g_lua, -1);
    lua_pop(g_lua, 1);
    if (have_expat)
        benchmark::RegisterBenchmark("xml_parse_1MiB/luaexpat", run, "parse_expat")->Unit(benchmark::kMillisecond);
    else
        std::fprintf(stderr, "LuaExpat (lxp) not found: the XML comparison is left out\n");
}

} // namespace

int main(int argc, char **argv) {
    int r = bench::run_main(argc, argv, register_all);
    if (g_lua)
        lua_close(g_lua);
    return r;
}
