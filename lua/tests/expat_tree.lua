-- The element tree of an XML text as LuaExpat (lxp) reports it, in the shape
-- that xml.parse gives: { name = ..., attrs = { ... }, children = { ... } }
-- per element, names as written, string-keyed attributes only. Shared by the
-- LuaExpat comparison test and the xml benchmark, so that both build the
-- same tables. Returns the top-level list, then the parser's ok, err, line.
local lxp = require "lxp"

return function(text)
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
  local ok, err, line = parser:parse(text)
  if ok then ok, err, line = parser:parse() end
  parser:close()
  return top, ok, err, line
end
