-- Compares xml.parse with LuaExpat (lxp) on real XML files given as
-- arguments (files that Debian packages ship): both must give the same
-- element tree, names as written, attributes with their values.
--
-- Expat normalises white space in attribute values (tab, CR and LF become
-- spaces, as XML requires); Mini-XML keeps them as written, so the values of
-- xml.parse are normalised the same way before they are compared. Expat also
-- adds the attribute defaults that a DTD declares, and Mini-XML reads no DTD:
-- expat gets the text without its internal DTD subset (unless that declares
-- entities, which the text would then need).
local check = require "check"
local xml = require "libluaxml"
local expat_tree_of = require "expat_tree"

local files = { ... }

local read = check.read_file

-- The element tree as LuaExpat reports it, in xml.parse's shape.
local function expat_tree(text)
  local top, ok, err, line = expat_tree_of(text)
  check.truthy(ok, "LuaExpat refused the file: " .. tostring(err) .. " at line " .. tostring(line))
  return top
end

local function without_dtd(text)
  local doctype = text:match("<!DOCTYPE[^%[>]*%b[]%s*>")
  if not doctype or doctype:find("<!ENTITY", 1, true) then return text end
  local first, last = text:find(doctype, 1, true)
  return text:sub(1, first - 1) .. text:sub(last + 1)
end

local function normalise(list)
  for _, e in ipairs(list) do
    for k, v in pairs(e.attrs) do e.attrs[k] = v:gsub("[\t\r\n]", " ") end
    normalise(e.children)
  end
  return list
end

local count = check.count_elements

local cases = {}
for _, path in ipairs(files) do
  cases[#cases + 1] = { name = path, fn = function()
    local text = read(path)
    local want = expat_tree(without_dtd(text))
    check.truthy(count(want) >= 1, "no elements in " .. path)
    local d = check.diff(normalise(xml.parse(text)), want, "tree")
    if d then error(d) end
  end }
end
cases[#cases + 1] = { name = "enough_files", fn = function()
  check.truthy(#files >= 3, "only " .. #files .. " sample files found to compare")
end }

check.run(cases)
