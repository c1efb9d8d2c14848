// xml.parse in a host that embeds Lua 5.1 with its own allocator: the Lua
// side's nth allocation fails, and Mini-XML's memory (the C heap) is counted
// while a parse runs.
//
// Where the C library is glibc and no sanitizer runs, this program counts
// the C heap (heap_count.hpp) between HeapWindow's start and end; Lua's
// allocator goes around that count. Elsewhere the count is not
// available, and valgrind replaces these functions with its own: the checks
// that need the count are skipped there (LeakSanitizer and valgrind see a
// leak themselves).
#include <lua.hpp>
#include <mxml.h>

#include "heap_count.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "mailtest.hpp"

extern "C" int luaopen_libluaxml(lua_State *L);
extern "C" int luaopen_libluaxml_retain_all(lua_State *L);

namespace {

using HeapCount = heap_count::Count;

// Counts the C heap from construction to end(): the blocks and bytes still
// live, and the peak of live bytes.
class HeapWindow {
public:
    HeapWindow() { heap_count::g = {true, 0, 0, 0, nullptr}; }
    ~HeapWindow() { heap_count::g.on = false; }
    HeapCount end() {
        heap_count::g.on = false;
        return heap_count::g;
    }
};

// Whether the count sees Mini-XML's blocks: not where the build cannot count
// them, nor under a tool that replaces malloc in every library (valgrind).
bool heap_counted() {
    if (!heap_count::kAvailable)
        return false;
    HeapWindow window;
    mxml_node_t *node = mxmlNewElement(nullptr, "probe");
    HeapCount c = window.end();
    mxmlDelete(node);
    return c.blocks > 0;
}

// Lua's allocator: counts its live bytes and fails the nth growing
// allocation after arm() (with `persistent`, every later one too).
struct LuaHeap {
    long count = 0;
    long fail_at = 0;
    bool persistent = false;
    long failures = 0;
    long live = 0;
    long armed = 0; // `live` at arm()
    long peak = 0;  // the highest `live` since arm()

    void arm(long nth, bool all_after) {
        armed = peak = live;
        count = 0;
        fail_at = nth;
        persistent = all_after;
        failures = 0;
    }
    void disarm() { fail_at = 0; }
};

void *lua_alloc(void *ud, void *ptr, size_t osize, size_t nsize) {
    auto *h = static_cast<LuaHeap *>(ud);
    size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        h->live -= static_cast<long>(old);
        heap_count::raw_free(ptr);
        return nullptr;
    }
    if (nsize > old && h->fail_at > 0) {
        ++h->count;
        if (h->count == h->fail_at || (h->persistent && h->count > h->fail_at)) {
            ++h->failures;
            return nullptr;
        }
    }
    void *p = heap_count::raw_realloc(ptr, nsize);
    if (p) {
        h->live += static_cast<long>(nsize) - static_cast<long>(old);
        h->peak = std::max(h->peak, h->live);
    }
    return p;
}

// A top-level list as one text: name{attributes in name order}[children].
std::string describe(lua_State *L, int index);

std::string describe_element(lua_State *L, int index) {
    lua_getfield(L, index, "name");
    std::string s = lua_isstring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_pop(L, 1);
    std::vector<std::string> attrs;
    lua_getfield(L, index, "attrs");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            lua_pushvalue(L, -2);
            std::string a = std::string(lua_tostring(L, -1)) + "=" + lua_tostring(L, -2);
            attrs.push_back(a);
            lua_pop(L, 2);
        }
    }
    lua_pop(L, 1);
    std::sort(attrs.begin(), attrs.end());
    s += "{";
    for (const std::string &a : attrs)
        s += a + ";";
    s += "}";
    lua_getfield(L, index, "children");
    s += describe(L, lua_gettop(L));
    lua_pop(L, 1);
    return s;
}

std::string describe(lua_State *L, int index) {
    if (!lua_istable(L, index))
        return "not a table";
    std::string s = "[";
    int n = static_cast<int>(lua_objlen(L, index));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, index, i);
        s += describe_element(L, lua_gettop(L));
        lua_pop(L, 1);
    }
    return s + "]";
}

// One Lua state with the module loaded, parse in the global "parse".
class State {
public:
    explicit State(lua_CFunction open = luaopen_libluaxml) {
        L_ = lua_newstate(lua_alloc, &heap_);
        luaL_openlibs(L_);
        lua_pushcfunction(L_, open);
        lua_call(L_, 0, 1);
        lua_getfield(L_, -1, "parse");
        lua_setglobal(L_, "parse");
        lua_settop(L_, 0);
    }
    ~State() { lua_close(L_); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Runs parse(text) in a protected call; leaves its result (or error) on
    // an empty stack and returns the call's status. With `nth`, that Lua
    // allocation of the call fails (and with `persistent` all after it).
    int parse(const std::string &text, long nth = 0, bool persistent = false) {
        lua_settop(L_, 0);
        lua_getglobal(L_, "parse");
        lua_pushlstring(L_, text.data(), text.size());
        heap_.arm(nth, persistent);
        int status = lua_pcall(L_, 1, 1, 0);
        heap_.disarm();
        return status;
    }
    lua_State *L() { return L_; }
    LuaHeap &heap() { return heap_; }

private:
    LuaHeap heap_;
    lua_State *L_;
};

class LuaXml : public mailtest::MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        mxmlSetErrorCallback([](const char *) {});
    }
};

// Two top-level elements (after a declaration), attributes, nesting, text,
// a comment, CDATA and a processing instruction.
const char kSmall[] = "<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"two\"><b>t<!-- c --><c z=\"3\"/></b>"
                      "<![CDATA[d]]><e/></a><?pi p?><f k=\"v\"><g/></f>";

// The error message of a failed parse, or "" when it returned.
std::string error_of(State &s, int status) {
    if (status == 0)
        return "";
    const char *m = lua_tostring(s.L(), -1);
    return m ? m : "(not a string)";
}

// Each step fails the nth Lua allocation of one parse, from n = 1 until a
// parse runs without a failure. A step must end in the whole list (when the
// failure was made up for, as a stack growth that falls back to less room)
// or in Lua's memory error, raised after Mini-XML's load, never in a part of
// the list. Mini-XML's memory is back at its start when parse returns, and
// the state parses the text whole afterwards.
void sweep(bool persistent) {
    std::string whole;
    {
        State s;
        ASSERT_EQ(s.parse(kSmall), 0);
        whole = describe(s.L(), 1);
    }
    ASSERT_EQ(whole, "[a{x=1;y=two;}[b{}[c{z=3;}[]]e{}[]]f{k=v;}[g{}[]]]");
    const bool counted = heap_counted();
    long steps = 0, raised = 0;
    for (long nth = 1; nth < 10000; ++nth) {
        SCOPED_TRACE(::testing::Message() << "allocation " << nth << " failing"
                                          << (persistent ? " and all after it" : ""));
        State s;
        HeapWindow window;
        int status = s.parse(kSmall, nth, persistent);
        HeapCount c = window.end();
        ++steps;
        if (counted) {
            EXPECT_EQ(c.blocks, 0) << "Mini-XML blocks left after the parse";
            EXPECT_EQ(c.bytes, 0) << "Mini-XML bytes left after the parse";
        }
        if (s.heap().failures == 0) {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(describe(s.L(), 1), whole);
            break;
        }
        if (status == 0) {
            EXPECT_EQ(describe(s.L(), 1), whole) << "a failure must raise or be made up for";
        } else {
            // Raised by Lua itself (the top-level list) or by parse after
            // the load (a worker's error, raised again: a run-time error).
            EXPECT_TRUE(status == LUA_ERRMEM || status == LUA_ERRRUN) << "status " << status;
            EXPECT_EQ(error_of(s, status), "not enough memory");
            ++raised;
        }
        ASSERT_EQ(s.parse(kSmall), 0) << "the state after the failure";
        EXPECT_EQ(describe(s.L(), 1), whole);
        if (::testing::Test::HasFailure())
            break;
    }
    // The parse makes a few dozen allocations: each of them was made to fail,
    // and most failures raised the memory error.
    EXPECT_GT(steps, 20);
    EXPECT_GT(raised, steps / 2);
}

TEST_F(LuaXml, EveryFailingAllocationRaisesOrIsMadeUpFor) { sweep(false); }

TEST_F(LuaXml, AllAllocationsFailingFromTheNthRaiseOrAreMadeUpFor) { sweep(true); }

// A failure at the first element's open leaves that element unretained: it
// is freed at its close, and a second top-level element is read after it,
// with the elements that open inside it after the stop. Each Lua allocation
// of the parse fails once in turn; Mini-XML's memory is back at its start
// every time and the parse raises the memory error or gives the whole result.
TEST_F(LuaXml, FailureAtTheFirstElementThenASecondNestedOne) {
    const std::string text = "<a/><b><c><d><e/></d></c></b>";
    const bool counted = heap_counted();
    for (long nth = 1; nth < 1000; ++nth) {
        SCOPED_TRACE(::testing::Message() << "allocation " << nth << " failing");
        State s;
        HeapWindow window;
        int status = s.parse(text, nth);
        HeapCount c = window.end();
        if (counted) {
            EXPECT_EQ(c.blocks, 0) << "Mini-XML blocks left after the parse";
        }
        if (s.heap().failures == 0) {
            ASSERT_EQ(status, 0);
            EXPECT_EQ(describe(s.L(), 1), "[a{}[]]");
            break;
        }
        if (status != 0) {
            EXPECT_EQ(error_of(s, status), "not enough memory");
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

// <list> with `items` children of text, attributes and a comment each.
std::string wide(int items) {
    std::string s = "<?xml version=\"1.0\"?>\n<list>";
    for (int i = 0; i < items; ++i)
        s += "<item id=\"" + std::to_string(i) + "\" kind=\"k\">text " + std::to_string(i) + "<!-- n --></item>\n";
    return s + "</list>";
}

// Mini-XML's peak during parse(text); its memory is back at the start after.
long parse_peak(lua_CFunction open, const std::string &text) {
    State s(open);
    HeapWindow window;
    EXPECT_EQ(s.parse(text), 0) << error_of(s, 1);
    HeapCount c = window.end();
    EXPECT_EQ(c.blocks, 0);
    return c.peak;
}

// The same, and the number of children of the first top-level element.
long parse_peak(lua_CFunction open, const std::string &text, long *elements) {
    State s(open);
    HeapWindow window;
    EXPECT_EQ(s.parse(text), 0) << error_of(s, 1);
    HeapCount c = window.end();
    EXPECT_EQ(c.blocks, 0);
    lua_rawgeti(s.L(), 1, 1);
    lua_getfield(s.L(), -1, "children");
    *elements = static_cast<long>(lua_objlen(s.L(), -1));
    return c.peak;
}

std::string repeated(const std::string &piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Each kind of node, repeated inside an element: Mini-XML's memory stays
// what it is for a few of them. Mini-XML keeps an "<?xml ...?>" directive
// after its event wherever it stands, which the module frees at the next
// event; under a top-level declaration (the parent of what follows) the
// same holds. The reference build keeps the nodes: the count sees them.
struct KindCase {
    const char *name;
    const char *before; // the text before the repeated piece
    const char *piece;
    const char *after;
};

const KindCase kKinds[] = {
    {"empty_element", "<r>", "<e k=\"v\"/>", "</r>"},
    {"element_with_text", "<r>", "<e>text</e>", "</r>"},
    {"text_between_elements", "<r>", "some text &amp; more<b/>", "</r>"},
    {"comment", "<r>", "<!-- a comment -->", "</r>"},
    {"cdata", "<r>", "<![CDATA[<x/>]]>", "</r>"},
    {"processing_instruction", "<r>", "<?pi some data?>", "</r>"},
    {"xml_declaration", "<r>", "<?xml version='1.0'?>", "</r>"},
    {"doctype", "<r>", "<!DOCTYPE r>", "</r>"},
    {"xml_declaration_under_top_level_one", "<?xml version='1.0'?>", "<?xml version='1.0'?>", "<r/>"},
    {"xml_declaration_in_nested_elements", "<r><s><t>", "<?xml version='1.0'?><u/>", "</t></s></r>"},
};

TEST_F(LuaXml, MiniXmlMemoryStaysBoundedForEveryKindOfNode) {
    if (!heap_counted())
        GTEST_SKIP() << "no count of the C heap in this build or under this tool";
    for (const KindCase &k : kKinds) {
        SCOPED_TRACE(k.name);
        auto text = [&](int times) { return k.before + repeated(k.piece, times) + k.after; };
        long few = parse_peak(luaopen_libluaxml, text(100));
        long many = parse_peak(luaopen_libluaxml, text(8000));
        EXPECT_GT(few, 0);
        EXPECT_LT(many, few + 256) << "peak of Mini-XML's memory: " << few << " bytes for 100 of them";
        long kept = parse_peak(luaopen_libluaxml_retain_all, text(8000));
        EXPECT_GT(kept, few + 8000 * 32) << "the reference build keeps the nodes";
    }
}

// Mini-XML's memory during a load follows the nesting depth: eight times the
// elements at the same depth take no more of it. The reference build that
// keeps every node shows that the count sees the tree.
TEST_F(LuaXml, MiniXmlMemoryDoesNotGrowWithTheDocument) {
    if (!heap_counted())
        GTEST_SKIP() << "no count of the C heap in this build or under this tool";
    long n = 0;
    long small = parse_peak(luaopen_libluaxml, wide(1000), &n);
    ASSERT_EQ(n, 1000);
    long large = parse_peak(luaopen_libluaxml, wide(8000), &n);
    ASSERT_EQ(n, 8000);
    EXPECT_GT(small, 0);
    // Longer numbers in the larger document may take a few bytes more.
    EXPECT_LT(large, small + 512) << "peak of Mini-XML's memory: " << small << " bytes for 1000 items";
    long kept = parse_peak(luaopen_libluaxml_retain_all, wide(8000), &n);
    ASSERT_EQ(n, 8000);
    EXPECT_GT(kept, 8000 * 100) << "the reference build keeps the tree";
}

// A deeper document takes more of it, in proportion to its depth.
TEST_F(LuaXml, MiniXmlMemoryGrowsWithTheDepth) {
    if (!heap_counted())
        GTEST_SKIP() << "no count of the C heap in this build or under this tool";
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<d k=\"v\">";
        for (int i = 0; i < depth; ++i)
            s += "</d>";
        return s;
    };
    long n = 0;
    long shallow = parse_peak(luaopen_libluaxml, nested(100), &n);
    long deep = parse_peak(luaopen_libluaxml, nested(800), &n);
    EXPECT_GT(deep, 4 * shallow);
}

// The depth error stops the growth of memory: whatever follows the element
// that the Lua stack could not hold, the peak of Mini-XML's and of Lua's
// memory above the text itself is what the error's depth costs, for 4 MiB of
// text as for 64 KiB, and the error is the same.
struct DeepCase {
    const char *name;
    const char *piece; // repeated to the text's size
    const char *end;   // written once after the pieces
};

const DeepCase kDeep[] = {
    {"unclosed", "<a>", ""},
    {"unclosed_with_attributes_and_text", "<a k=\"v\">t<!-- c -->", ""},
    {"unclosed_with_empty_children", "<a><e/>", ""},
    {"closed_at_the_end", "<a>", "</a></a></a></a></a>"},
    {"under_a_declaration", "<b><?xml version='1.0'?>", ""},
};

struct DeepPeak {
    std::string error;
    long heap; // Mini-XML's peak
    long lua;  // Lua's peak above the text
};

DeepPeak deep_peak(const DeepCase &c, size_t size) {
    std::string text;
    while (text.size() < size)
        text += c.piece;
    text += c.end;
    State s;
    HeapWindow window;
    int status = s.parse(text);
    HeapCount h = window.end();
    EXPECT_EQ(h.blocks, 0) << "Mini-XML blocks left after the parse";
    return DeepPeak{error_of(s, status), h.peak, s.heap().peak - s.heap().armed};
}

TEST_F(LuaXml, DepthErrorStopsTheGrowthOfMemory) {
    if (!heap_counted())
        GTEST_SKIP() << "no count of the C heap in this build or under this tool";
    for (const DeepCase &c : kDeep) {
        SCOPED_TRACE(c.name);
        DeepPeak small = deep_peak(c, 64 * 1024);
        DeepPeak large = deep_peak(c, 4 * 1024 * 1024);
        EXPECT_EQ(small.error.rfind("xml.parse: elements nested deeper than ", 0), 0u) << small.error;
        EXPECT_EQ(large.error, small.error);
        EXPECT_GT(small.heap, 0);
        EXPECT_LE(large.heap, 2 * small.heap) << "Mini-XML's peak: " << small.heap << " bytes at 64 KiB";
        EXPECT_LE(large.lua, 2 * small.lua) << "Lua's peak above the text: " << small.lua << " bytes at 64 KiB";
    }
}

// The attribute limit: a text is refused when an element, as Mini-XML reads
// it, has more than 1024 attributes, and read as before when none has. Each
// case puts an element of 1025 attributes (or 1024) into a context; Mini-XML
// itself, loading the text with a callback that sees each element open,
// tells whether it reads that element's attributes. Only after a fault that
// depends on the tree (a closing tag that does not match) does the module
// refuse an element that Mini-XML would not reach.
constexpr int kMaxAttributes = 1024;
constexpr char kTooManyAttributes[] = "xml.parse: an element has more than 1024 attributes";

// An empty element of n attributes, each `form` with every "@" replaced by
// the attribute's number.
std::string many_attributes(int n, const std::string &form) {
    std::string s = "<e";
    for (int i = 0; i < n; ++i)
        for (char c : form)
            s += c == '@' ? std::to_string(i) : std::string(1, c);
    return s + "/>";
}

// The most attributes of an element that Mini-XML opens in `text`.
int mxml_most_attributes(const std::string &text) {
    int most = 0;
    auto count = [](mxml_node_t *node, mxml_sax_event_t event, void *data) {
        if (event == MXML_SAX_ELEMENT_OPEN)
            *static_cast<int *>(data) = std::max(*static_cast<int *>(data), mxmlElementGetAttrCount(node));
    };
    mxml_node_t *tree = mxmlSAXLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK, count, &most);
    mxmlDelete(tree);
    return most;
}

struct AttributeCase {
    const char *name;
    const char *before;
    int attributes;
    const char *form; // of one attribute, "@" standing for its number
    const char *after;
    bool refused;
    bool as_mini_xml_reads; // false: refused past a fault Mini-XML stops at
};

const AttributeCase kAttributeCases[] = {
    {"over_the_limit", "<r>", 1025, " a@=\"@\"", "</r>", true, true},
    {"at_the_limit", "<r>", 1024, " a@=\"@\"", "</r>", false, true},
    {"unquoted_values", "<r>", 1025, " a@=@", "</r>", true, true},
    {"values_with_gt_and_lt", "<r>", 1025, " a@='>@<'", "</r>", true, true},
    {"spaced_equals_and_line_ends", "<r>", 1025, "\r\n\ta@ = \"@\"", "</r>", true, true},
    {"quoted_names_end_the_load", "<r>", 1025, " 'a@'=\"@\"", "</r>", false, true},
    {"names_with_references", "<r>", 1025, " a&#228;@=\"@&amp;\"", "</r>", true, true},
    {"after_declaration_and_doctype", "<?xml version='1.0'?><!DOCTYPE r><r>", 1025, " a@=\"@\"", "</r>", true,
     true},
    {"after_comment_opener_in_a_value", "<r x=\"<!--\"><![CDATA[<e ]]>", 1025, " a@=\"@\"", "</r>", true, true},
    {"in_a_comment", "<r><!--", 1025, " a@=\"@\"", "--></r>", false, true},
    {"in_a_comment_opened_by_a_reference", "<r><&#33;--", 1025, " a@=\"@\"", "--></r>", false, true},
    {"in_cdata", "<r><![CDATA[", 1025, " a@=\"@\"", "]]></r>", false, true},
    {"in_a_processing_instruction", "<r><?pi ", 1025, " a@=\"@\"", "?></r>", false, true},
    {"in_a_declaration", "<r><!DOCTYPE ", 1025, " a@=\"@\"", "</r>", false, true},
    {"in_an_attribute_value", "<r x=\"", 1025, " a@='@'", "\"/>", false, true},
    {"after_a_refused_reference", "<r>&bogus;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_the_names_of_xml_and_numbers",
     "<r>&lt;&gt;&amp;&quot;&apos;&#65;&#x41;&#x0x41;&#00000000065;&#x1F600;&#1114111;&eacute;", 1025,
     " a@=\"@\"", "</r>", true, true},
    {"after_a_name_in_capitals", "<r>&LT;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_name_that_begins_like_one", "<r>&ltx;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_number_with_capital_x", "<r>&#X41;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_control_character_by_number", "<r>&#x1;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_an_empty_number", "<r>&#;", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_refused_byte", "<r>\x80", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_bare_lt_in_a_tag", "<r><x<", 1025, " a@=\"@\"", "</r>", false, true},
    {"after_a_closing_tag_that_does_not_match", "<r></x>", 1025, " a@=\"@\"", "</r>", true, false},
};

TEST_F(LuaXml, AttributeLimitRefusesWhatMiniXmlWouldRead) {
    for (const AttributeCase &c : kAttributeCases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.before + many_attributes(c.attributes, c.form) + c.after;
        const int most = mxml_most_attributes(text);
        if (c.as_mini_xml_reads) {
            EXPECT_EQ(most > kMaxAttributes, c.refused) << "Mini-XML opens an element of " << most;
        }
        State s;
        int status = s.parse(text);
        EXPECT_EQ(error_of(s, status), c.refused ? kTooManyAttributes : "");
        if (status == 0) {
            State reference(luaopen_libluaxml_retain_all);
            ASSERT_EQ(reference.parse(text), 0);
            EXPECT_EQ(describe(s.L(), 1), describe(reference.L(), 1));
        }
    }
}

// One element with 1 024 attributes is read whole.
TEST_F(LuaXml, ElementAtTheAttributeLimitIsReadWhole) {
    State s;
    ASSERT_EQ(s.parse(many_attributes(kMaxAttributes, " a@=\"@\"")), 0);
    ASSERT_EQ(lua_objlen(s.L(), 1), 1u);
    lua_rawgeti(s.L(), 1, 1);
    lua_getfield(s.L(), -1, "attrs");
    int n = 0;
    lua_pushnil(s.L());
    while (lua_next(s.L(), -2)) {
        ++n;
        lua_pop(s.L(), 1);
    }
    EXPECT_EQ(n, kMaxAttributes);
}

} // namespace
