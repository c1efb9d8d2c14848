// Inputs that fuzzing found, each with what must hold for it.
//
// XML with an attribute that has no value: Mini-XML fails the load, and the
// xml module must still return the list of the top-level elements closed
// before the failure, with the Lua state usable for the next text. Found by
// fuzz_xml, which also showed that libmxml 3.3.1 itself leaks the failing
// element when it stands at the top level (suppressed below; the module never
// sees that element).
#include <lua.hpp>
#include <mxml.h>

#include <string>

#include "mailtest.hpp"

extern "C" int luaopen_libluaxml(lua_State *L);
extern "C" const char *__lsan_default_suppressions() { return "leak:mxmlNewElement\n"; }

namespace {

struct XmlCase {
    const char *name;
    const char *xml;
    int elements;      // length of the top-level list
    const char *first; // name of its first element, or null
};

const XmlCase kXml[] = {
    {"valueless_attribute_at_top", "<r attr>bad</r>", 0, nullptr},
    {"valueless_attribute_self_closing", "<r attr/>", 0, nullptr},
    {"valueless_attribute_nested", "<a><r attr>x</r></a>", 0, nullptr},
    {"second_root_after_closed_element", "<a/><r attr>bad</r>", 1, "a"},
};

class XmlRegression : public mailtest::MailTestP<XmlCase> {
protected:
    void SetUp() override {
        MailTest::SetUp();
        mxmlSetErrorCallback([](const char *) {});
        L_ = luaL_newstate();
        lua_pushcfunction(L_, luaopen_libluaxml);
        lua_call(L_, 0, 1);
        lua_getfield(L_, -1, "parse");
        lua_setglobal(L_, "parse");
        lua_settop(L_, 0);
    }
    void TearDown() override {
        lua_close(L_);
        MailTest::TearDown();
    }
    // Parses `xml`; leaves the top-level list on the stack and returns its length.
    int parse(const char *xml) {
        lua_settop(L_, 0);
        lua_getglobal(L_, "parse");
        lua_pushstring(L_, xml);
        EXPECT_EQ(lua_pcall(L_, 1, 1, 0), 0);
        EXPECT_TRUE(lua_istable(L_, -1));
        return static_cast<int>(lua_objlen(L_, -1));
    }
    std::string first_name() {
        lua_rawgeti(L_, -1, 1);
        lua_getfield(L_, -1, "name");
        std::string name = lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "";
        lua_pop(L_, 2);
        return name;
    }
    lua_State *L_ = nullptr;
};

TEST_P(XmlRegression, GivesTheClosedElementsAndStaysUsable) {
    const XmlCase &c = GetParam();
    ASSERT_EQ(parse(c.xml), c.elements);
    if (c.first) {
        EXPECT_EQ(first_name(), c.first);
    }
    ASSERT_EQ(parse("<ok x=\"1\"/>"), 1);
    EXPECT_EQ(first_name(), "ok");
}

INSTANTIATE_TEST_SUITE_P(Fuzz, XmlRegression, ::testing::ValuesIn(kXml),
                         [](const ::testing::TestParamInfo<XmlCase> &row) { return std::string(row.param.name); });

} // namespace
