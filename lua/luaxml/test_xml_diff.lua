-- xml.parse against the reference build of the same module that keeps every
-- node in Mini-XML's tree (libluaxml_retain_all): for every text both must
-- give the same tables. Texts: random documents of a fixed seed, well-formed
-- and not (unclosed, several top-level elements, directives, comments and
-- text at every position, attributes, deep nesting), a share of them cut at
-- every byte; and the real XML files given as arguments, whole and cut.
local check = require "check"
local xml = require "libluaxml"
local ref = require "libluaxml_retain_all"

local files = { ... }

local function pick(list) return list[math.random(#list)] end

local names = { "a", "b", "item", "ns:x", "r" }
local attr_values = { "1", "", "&lt;&amp;&#65;", "two words", "&quot;" }
-- What may stand between elements: text, comments, CDATA, directives, PIs
-- and white space; now and then a piece that makes the text malformed.
local fine = {
  "text", " ", "\n", "\t", "<!-- c -->", "<![CDATA[<x/>]]>", "<?pi data?>",
  '<?xml version="1.0"?>', "<!DOCTYPE r>", "<!D>", "&amp;",
}
local bad = { "</!D>", "</a>", "<", "&bad;", "<a b>", "<!-- c" }
local function other()
  return math.random(12) == 1 and pick(bad) or pick(fine)
end

local function element(depth, out)
  local name = pick(names)
  out[#out + 1] = "<" .. name
  for i = 1, math.random(0, 3) do
    if math.random(100) == 1 then
      out[#out + 1] = " v" .. i -- no value: Mini-XML refuses the text there
    else
      out[#out + 1] = " k" .. i .. '="' .. pick(attr_values) .. '"'
    end
  end
  if math.random(4) == 1 then
    out[#out + 1] = "/>"
    return
  end
  out[#out + 1] = ">"
  -- Mostly a few children; now and then one long chain.
  local children = depth > 6 and 0 or math.random(0, 3)
  if depth < 200 and math.random(30) == 1 then children = 1 end
  for _ = 1, children do
    if math.random(3) == 1 then out[#out + 1] = other() end
    if math.random(25) ~= 1 then element(depth + 1, out) end
  end
  if math.random(3) == 1 then out[#out + 1] = other() end
  if math.random(150) ~= 1 then out[#out + 1] = "</" .. name .. ">" end
end

local function document()
  local out = {}
  if math.random(3) == 1 then out[#out + 1] = '<?xml version="1.0"?>' end
  for _ = 1, math.random(1, 3) do
    for _ = 1, math.random(0, 2) do out[#out + 1] = other() end
    element(0, out)
  end
  if math.random(2) == 1 then out[#out + 1] = other() end
  return table.concat(out)
end

-- Both give the same list, or both raise the same error.
local function same(text, what)
  local d = check.diff({ pcall(xml.parse, text) }, { pcall(ref.parse, text) }, what)
  if d then error(d .. "\ntext: " .. string.format("%q", text:sub(1, 400)), 0) end
end

local count = check.count_elements

local cases = {}
local function case(name, fn) cases[#cases + 1] = { name = name, fn = fn } end

case("modules_are_distinct", function()
  check.truthy(xml.parse ~= ref.parse, "the reference is the module itself")
  check.truthy(rawget(_G, "xml") == xml and package.loaded.xml_retain_all == ref, "module tables")
  local text = '<?xml version="1.0"?><a k="v"><b/>t<!-- c --></a><c/>'
  check.same(xml.parse(text), ref.parse(text), "a text with two roots")
  check.truthy(count(xml.parse(text)) == 3, "the text gives three elements")
end)

-- Every kind of node repeated inside an element and under a top-level
-- declaration (the module frees what Mini-XML keeps of them), and a text
-- nested deeper than the Lua stack holds, which both refuse alike.
case("repeated_nodes_and_depth_error", function()
  for _, piece in ipairs(fine) do
    local many = string.rep(piece .. "<i k='v'/>", 50)
    same("<r>" .. many .. "</r>", "inside an element: " .. piece)
    same('<?xml version="1.0"?>' .. many, "under a declaration: " .. piece)
    same("<r><s>" .. many .. "</s>" .. many .. "</r><x/>", "two levels: " .. piece)
  end
  local deep = string.rep("<d>", 3000) .. string.rep("</d>", 3000)
  check.truthy(not pcall(xml.parse, deep), "3000 levels parse")
  same("<a/>" .. deep, "a text nested 3000 levels deep")
end)

case("random_documents", function()
  math.randomseed(17)
  local with_elements, several = 0, 0
  for i = 1, 400 do
    local text = document()
    same(text, "document " .. i)
    local list = xml.parse(text)
    if #list > 0 then with_elements = with_elements + 1 end
    if #list > 1 then several = several + 1 end
  end
  -- Guards the generator: it must make enough texts that give elements, and
  -- some with several top-level elements.
  print(with_elements .. " of 400 documents give elements, " .. several .. " several top-level ones")
  check.truthy(with_elements >= 200 and several >= 20, "too few documents give elements")
end)

case("random_documents_cut_at_every_byte", function()
  math.randomseed(71)
  for i = 1, 40 do
    local text = document()
    for cut = 0, #text do same(text:sub(1, cut), "document " .. i .. " cut at " .. cut) end
  end
end)

local read = check.read_file

for _, path in ipairs(files) do
  case(path, function()
    local text = read(path)
    same(text, "whole file")
    check.truthy(count(xml.parse(text)) >= 1, "no elements in " .. path)
    local cuts = #text <= 65536 and 32 or 4
    for i = 1, cuts do
      local cut = math.floor(#text * i / (cuts + 1))
      same(text:sub(1, cut), "cut at " .. cut)
    end
  end)
end

check.run(cases)
