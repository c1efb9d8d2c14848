-- The README's statements about xml.parse, run through the module: each case
-- names the words of the README it stands for, which must still be there,
-- and what xml.parse gives for its input. A change of either fails the case,
-- so that the README and the module keep saying the same.
-- Usage: lua5.1 readme_xml.lua <README.md>  (package.cpath finds libluaxml)
local readme_path = assert(arg[1], "usage: readme_xml.lua README.md")
local file = assert(io.open(readme_path, "rb"))
local readme = file:read("*a")
file:close()
require "libluaxml"

-- The top-level elements of a result, as the README writes them: "{a}".
local function top_names(list)
  local names = {}
  for i, element in ipairs(list) do names[i] = element.name end
  return "{" .. table.concat(names, ",") .. "}"
end

-- { name, words of the README, input, what xml.parse gives }
local cases = {
  { "line_end_first", "`\\n<a/>`", "\n<a/>", "{a}" },
  { "space_after_bom", "`\\xEF\\xBB\\xBF <a/>`", "\239\187\191 <a/>", "{a}" },
  { "comment_then_text", "`<!-- c -->x<a/>`", "<!-- c -->x<a/>", "{a}" },
  { "cdata_first", "`<![CDATA[x]]><a/>`", "<![CDATA[x]]><a/>", "{a}" },
  { "declaration_then_text", "`<?xml version=\"1.0\"?>x<a/>`", "<?xml version=\"1.0\"?>x<a/>", "{a}" },
  { "doctype_first", "`<!DOCTYPE a><a/>`", "<!DOCTYPE a><a/>", "{a}" },
  { "processing_instruction_first", "`<?pi x?><a/>`", "<?pi x?><a/>", "{a}" },
  { "bom_alone", "(`\\xEF\\xBB\\xBF<a/>`)", "\239\187\191<a/>", "{a}" },
  { "text_first", "(`x<a/>` gives `{}`)", "x<a/>", "{}" },
}

local failures = 0
for _, c in ipairs(cases) do
  local name, words, input, expected = c[1], c[2], c[3], c[4]
  if not readme:find(words, 1, true) then
    failures = failures + 1
    print(("%s: the README no longer says %s"):format(name, words))
  end
  local got = top_names(xml.parse(input))
  if got ~= expected then
    failures = failures + 1
    print(("%s: xml.parse(%q) gives %s, the README says %s"):format(name, input, got, expected))
  end
end
if failures > 0 then
  print(("%d of the README's xml.parse statements do not hold"):format(failures))
  os.exit(1)
end
print(("readme_xml: %d statements hold"):format(#cases))
