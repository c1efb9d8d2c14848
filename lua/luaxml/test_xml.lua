-- Tests of the xml module (libluaxml), run by lua5.1 and luajit.
local check = require "check"
local mod = require "libluaxml"
local xml = mod

local function el(name, attrs, children)
  return { name = name, attrs = attrs or {}, children = children or {} }
end

-- Cases of xml.parse: text in, top-level list out. Mini-XML's own judgement
-- of a text (what it refuses) was observed with Mini-XML 3.3.1.
local parse_cases = {
  { name = "empty_form_element", text = "<a/>", want = { el("a") } },
  { name = "empty_element_with_end_tag", text = "<a></a>", want = { el("a") } },
  { name = "two_attrs_two_children_in_order",
    text = '<r x="1" y="two"><c1/><c2 k="v"><g/></c2></r>',
    want = { el("r", { x = "1", y = "two" }, { el("c1"), el("c2", { k = "v" }, { el("g") }) }) } },
  { name = "text_comment_cdata_leave_no_trace",
    text = "<r>text<!-- c --><![CDATA[<x/>]]><i>in</i>more</r>",
    want = { el("r", {}, { el("i") }) } },
  { name = "declaration_pi_doctype_before_root",
    text = "<?xml version=\"1.0\"?>\n<?pi data?>\n<!DOCTYPE r>\n<r/>\n", want = { el("r") } },
  { name = "comment_before_root", text = "<!-- note -->\n<config/>", want = { el("config") } },
  { name = "cdata_before_root", text = "<![CDATA[x]]><config/>", want = { el("config") } },
  { name = "empty_text", text = "", want = {} },
  { name = "text_without_element", text = "just text", want = {} },
  { name = "root_never_closed", text = "<r><c/>", want = {} },
  { name = "complete_first_unclosed_second", text = "<a/><b><c/>", want = { el("a") } },
  { name = "mismatched_close_tag", text = "<a><b></a></b>", want = {} },
  { name = "top_level_list_in_document_order",
    text = "<?xml version=\"1.0\"?><a/><b n=\"2\"/><c/>",
    want = { el("a"), el("b", { n = "2" }), el("c") } },
  -- Mini-XML 3.x refuses an attribute without a value: the element is
  -- never reported, only what closed before it stays.
  { name = "attribute_without_value", text = "<?xml version=\"1.0\"?><ok/><a b c=\"1\"/>",
    want = { el("ok") } },
  { name = "text_ends_at_first_nul", text = "<?xml version=\"1.0\"?><a/>\0<b/>", want = { el("a") } },
  { name = "entities_in_attribute_values", text = '<a t="&lt;&amp;&#65;&quot;&#xe4;"/>',
    want = { el("a", { t = "<&A\"\195\164" }) } },
  { name = "names_as_written", text = '<ns:Tag xmlns:ns="urn:x" ns:At="v" Up="W"/>',
    want = { el("ns:Tag", { ["xmlns:ns"] = "urn:x", ["ns:At"] = "v", Up = "W" }) } },
  { name = "empty_attribute_value", text = '<a e=""/>', want = { el("a", { e = "" }) } },
  -- White space and a UTF-8 byte order mark before the first "<" are
  -- skipped; other text there makes Mini-XML refuse the text, but after a
  -- leading comment or declaration it is accepted.
  { name = "leading_line_end", text = "\n<a/>", want = { el("a") } },
  { name = "leading_space", text = " <a/>", want = { el("a") } },
  { name = "leading_white_space_of_each_kind", text = " \t\r\n<a x=\"1\"/>", want = { el("a", { x = "1" }) } },
  { name = "line_end_before_declaration", text = '\n<?xml version="1.0"?>\n<a/><b/>', want = { el("a"), el("b") } },
  { name = "byte_order_mark", text = "\239\187\191<a/>", want = { el("a") } },
  { name = "byte_order_mark_then_line_end", text = "\239\187\191\r\n<a/>", want = { el("a") } },
  { name = "white_space_only", text = " \n\t", want = {} },
  { name = "text_at_the_start", text = "x<a/>", want = {} },
  { name = "form_feed_is_not_xml_white_space", text = "\f<a/>", want = {} },
  { name = "text_after_leading_comment", text = "<!-- c -->text<a/>", want = { el("a") } },
  -- Bytes 0xFE 0xFF or 0xFF 0xFE switch Mini-XML to UTF-16; what closed
  -- before them stays (the text is read from a copy with room after its end).
  { name = "utf16_big_endian_switch_at_the_end", text = "<a/>\254\255<", want = { el("a") } },
  { name = "utf16_little_endian_switch_before_a_surrogate", text = "<a/>\255\254<\216", want = { el("a") } },
  { name = "utf16_switch_after_declaration", text = '<?xml version="1.0"?><a/>\255\254<b/>', want = { el("a") } },
}

local cases = {}
local function case(name, fn) cases[#cases + 1] = { name = name, fn = fn } end

for _, c in ipairs(parse_cases) do
  case(c.name, function() check.same(xml.parse(c.text), c.want, "parse(" .. c.name .. ")") end)
end

case("module_registered_as_xml", function()
  check.truthy(type(mod) == "table", "require gave " .. type(mod))
  check.truthy(rawget(_G, "xml") == mod, "global xml is not the module table")
  check.truthy(package.loaded.xml == mod, "package.loaded.xml is not the module table")
  local keys = {}
  for k, v in pairs(mod) do keys[#keys + 1] = k .. ":" .. type(v) end
  check.same(keys, { "parse:function" }, "module keys")
end)

case("non_string_arguments_raise", function()
  local bad = { { "nil", nil }, { "table", {} }, { "boolean", true }, { "function", print } }
  for _, b in ipairs(bad) do
    check.raises("bad argument #1 to 'parse' (string expected, got " .. b[1] .. ")",
      function() local r = xml.parse(b[2]); return r end)
  end
  check.raises("bad argument #1 to 'parse'", function() local r = xml.parse(); return r end)
end)

case("number_argument_is_parsed_as_its_text", function()
  local n = select("#", xml.parse(42))
  check.same(n, 1, "number of results")
  check.same(xml.parse(42), {}, "parse(42)")
end)

case("further_arguments_ignored_one_result", function()
  check.same(select("#", xml.parse("<a/>", "<b/>", {}, 3)), 1, "number of results")
  check.same(xml.parse("<a/>", "<b/>", {}, 3), { el("a") }, "parse with extra arguments")
end)

-- Follows the first child down; returns the number of levels that form a
-- chain of "d" elements, and raises at the first level that is not one.
local function chain_depth(list)
  local depth, node = 0, list[1]
  check.same(#list, node and 1 or 0, "top-level entries")
  while node do
    depth = depth + 1
    if node.name ~= "d" or next(node.attrs) ~= nil or #node.children > 1 then
      error("level " .. depth .. " is not a bare <d> with at most one child")
    end
    node = node.children[1]
  end
  return depth
end

local function nested(depth)
  return string.rep("<d>", depth) .. string.rep("</d>", depth)
end

for _, depth in ipairs { 50, 1000 } do
  case("nested_" .. depth .. "_levels_complete", function()
    check.same(chain_depth(xml.parse(nested(depth))), depth, "depth of the result")
  end)
end

-- Deeper than the Lua stack of a C function can grow: the build stops, the
-- load runs to its end, and only what was complete before stays.
case("nested_100000_levels_stops_quietly", function()
  check.same(xml.parse(nested(100000)), {}, "too deep a root")
  check.same(xml.parse('<?xml version="1.0"?><first a="1"/>' .. nested(100000) .. "<last/>"),
    { el("first", { a = "1" }) }, "elements before the too deep one")
  check.same(xml.parse("<r><c/></r>"), { el("r", {}, { el("c") }) }, "parse after a stop")
end)

-- For every depth the result is the whole chain or nothing, never a cut
-- tree; the deepest document that parses is found by doubling, then
-- bisection.
case("depth_limit_gives_whole_tree_or_nothing", function()
  local function whole(depth)
    local got = chain_depth(xml.parse(nested(depth)))
    if got ~= depth and got ~= 0 then
      error("depth " .. depth .. " gave a cut tree of " .. got .. " levels")
    end
    return got == depth
  end
  local ok, too_deep = 1000, 2000
  while too_deep <= 100000 and whole(too_deep) do ok, too_deep = too_deep, too_deep * 2 end
  check.truthy(too_deep <= 100000, "documents of " .. ok .. " levels still parse whole")
  while too_deep - ok > 1 do
    local mid = math.floor((ok + too_deep) / 2)
    if whole(mid) then ok = mid else too_deep = mid end
  end
  check.same(chain_depth(xml.parse(nested(ok + 1))), 0, "one level past the limit " .. ok)
  print("deepest complete document: " .. ok .. " levels")
end)

local MB10 = 10 * 1024 * 1024

-- Called deep inside Lua recursion the whole stack nears its size limit
-- (LuaJIT raises "stack overflow" there instead of refusing the growth):
-- parse still returns, with the whole tree or an empty list, and never
-- raises through the load.
case("deep_lua_recursion_never_raises", function()
  local doc = nested(2000)
  local function at_depth(n)
    if n == 0 then return pcall(xml.parse, doc) end
    local ok, result = at_depth(n - 1)
    return ok, result
  end
  -- Deeper and deeper, until the recursion itself no longer fits.
  for depth = 8000, 40000, 100 do
    local fits, ok, result = pcall(at_depth, depth)
    if not fits then break end
    check.truthy(ok, "parse raised at recursion depth " .. depth .. ": " .. tostring(result))
    local d = chain_depth(result)
    check.truthy(d == 0 or d == 2000, "a cut tree (" .. d .. " levels) at recursion depth " .. depth)
  end
end)

-- About 10 MB of small elements under one root.
local function many_items(count)
  local parts = { "<list>" }
  for i = 1, count do
    parts[#parts + 1] = '<item id="' .. i .. '" kind="k' .. (i % 7) .. '">text ' .. i .. "</item>\n"
  end
  return table.concat(parts)
end

case("ten_mb_of_elements", function()
  local count = 200000
  local text = many_items(count) .. "</list>"
  check.truthy(#text > MB10 / 2, "document of " .. #text .. " bytes only")
  local list = xml.parse(text)
  check.same(#list, 1, "top-level entries")
  local items = list[1].children
  check.same(#items, count, "children of <list>")
  for i = 1, count, 9973 do
    check.same(items[i], el("item", { id = tostring(i), kind = "k" .. (i % 7) }), "item " .. i)
  end
  check.same(xml.parse(many_items(count)), {}, "the same without its end tag")
end)

case("ten_mb_text_and_attribute", function()
  local big = string.rep("x", MB10)
  check.same(xml.parse("<big>" .. big .. "</big>"), { el("big") }, "10 MB of text")
  local list = xml.parse('<a v="' .. big .. '"/>')
  check.truthy(list[1] and list[1].attrs.v == big, "10 MB attribute value not returned whole")
end)

check.run(cases)
