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

local too_deep = "xml.parse: elements nested deeper than "

-- Deeper than the Lua stack of a C function can grow: the build stops, the
-- load runs to its end, and then parse raises the depth error, also when
-- elements had closed before the too deep one.
case("nested_100000_levels_raises", function()
  check.raises(too_deep, xml.parse, nested(100000))
  check.raises(too_deep, xml.parse, '<?xml version="1.0"?><first a="1"/>' .. nested(100000) .. "<last/>")
  check.raises(too_deep, xml.parse, "<r><c/>" .. nested(100000) .. "</r>")
  check.same(xml.parse("<r><c/></r>"), { el("r", {}, { el("c") }) }, "parse after the error")
end)

-- For every depth the result is the whole chain or the depth error, never a
-- cut tree or an empty list; the deepest document that parses is found by
-- doubling, then bisection, and the error one level past it names it.
case("depth_limit_gives_whole_tree_or_error", function()
  local function whole(depth)
    local ok, got = pcall(xml.parse, nested(depth))
    if not ok then
      if not tostring(got):find(too_deep, 1, true) then error("depth " .. depth .. ": " .. tostring(got)) end
      return false
    end
    local levels = chain_depth(got)
    if levels ~= depth then error("depth " .. depth .. " gave a cut tree of " .. levels .. " levels") end
    return true
  end
  local ok, deeper = 1000, 2000
  while deeper <= 100000 and whole(deeper) do ok, deeper = deeper, deeper * 2 end
  check.truthy(deeper <= 100000, "documents of " .. ok .. " levels still parse whole")
  while deeper - ok > 1 do
    local mid = math.floor((ok + deeper) / 2)
    if whole(mid) then ok = mid else deeper = mid end
  end
  local _, err = pcall(xml.parse, nested(ok + 1))
  check.same(err, too_deep .. ok .. " levels", "error one level past the limit")
  print("deepest complete document: " .. ok .. " levels")
end)

-- An element may hold 1 024 attributes; one more, or a megabyte of them (a
-- minute of Mini-XML's time on the device), and the text is refused before
-- Mini-XML reads it, with an error that names the limit.
case("attribute_limit", function()
  local function element(n, extra)
    local parts = { "<r><e" }
    for i = 1, n do parts[#parts + 1] = ' a' .. i .. '="' .. i .. '"' end
    parts[#parts + 1] = "/>" .. (extra or "") .. "</r>"
    return table.concat(parts)
  end
  local at_limit = xml.parse(element(1024))
  local count = 0
  for _ in pairs(at_limit[1].children[1].attrs) do count = count + 1 end
  check.same(count, 1024, "attributes at the limit")
  local limit = "xml.parse: an element has more than 1024 attributes"
  check.raises(limit, xml.parse, element(1025))
  check.raises(limit, xml.parse, element(100000))
  check.same(xml.parse("<r><!--" .. element(2000) .. "--></r>"), { el("r") }, "attributes in a comment")
  check.same(xml.parse("<r><c/></r>"), { el("r", {}, { el("c") }) }, "parse after the error")
end)

local MB10 = 10 * 1024 * 1024

-- About 10 MB of small elements under one root.
local function many_items(count)
  local parts = { "<list>" }
  for i = 1, count do
    parts[#parts + 1] = '<item id="' .. i .. '" kind="k' .. (i % 7) .. '">text ' .. i .. "</item>\n"
  end
  return table.concat(parts)
end

-- Called deep inside Lua recursion the whole stack nears its size limit
-- (LuaJIT raises "stack overflow" there instead of refusing the growth):
-- parse returns the whole tree or raises that error or the depth error
-- after the load, never a cut tree, and the state parses on afterwards.
case("deep_lua_recursion_whole_tree_or_error", function()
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
    if ok then
      check.same(chain_depth(result), 2000, "levels at recursion depth " .. depth)
    else
      local e = tostring(result)
      check.truthy(e == "stack overflow" or e:find(too_deep, 1, true),
        "error at recursion depth " .. depth .. ": " .. e)
    end
  end
  check.same(chain_depth(xml.parse(doc)), 2000, "levels after the recursion")
end)

-- An error raised by Lua code that runs while the tables are built reaches
-- the caller once Mini-XML's load has ended: a finalizer's, run by a
-- collection step, and a debug hook's. The state parses on afterwards.
case("finalizer_error_reaches_the_caller", function()
  local text = many_items(20000) .. "</list>"
  collectgarbage("collect")
  local proxy = newproxy(true)
  getmetatable(proxy).__gc = function() error("finalizer ran", 0) end
  proxy = nil
  local ok, err = pcall(xml.parse, text)
  check.truthy(not ok, "parse gave a list of " .. (ok and #err or 0) .. " entries")
  check.same(err, "finalizer ran", "error of parse")
  check.same(#xml.parse(text)[1].children, 20000, "children after the error")
end)

case("hook_error_reaches_the_caller", function()
  local text = many_items(1000) .. "</list>"
  local calls = 0
  debug.sethook(function()
    calls = calls + 1
    if calls == 50 then error("hook ran", 0) end
  end, "c")
  local ok, err = pcall(xml.parse, text)
  debug.sethook()
  check.truthy(calls >= 50, "the hook ran only " .. calls .. " times")
  check.truthy(not ok, "parse gave a list of " .. (ok and #err or 0) .. " entries")
  check.same(err, "hook ran", "error of parse")
  check.same(#xml.parse(text)[1].children, 1000, "children after the error")
end)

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
