-- Tests of the textdb module (libluatextdb) over the stand-in text
-- interpreter, which reads its sample texts (platform/tiinterpreter/texts.tdb:
-- German first, then English and Polish). Run by lua5.1 and luajit.
local check = require "check"
local mod = require "libluatextdb"
local textdb = mod

local cases = {}
local function case(name, fn) cases[#cases + 1] = { name = name, fn = fn } end

case("module_registered_as_textdb", function()
  check.truthy(rawget(_G, "textdb") == mod, "global textdb is not the module table")
  check.truthy(package.loaded.textdb == mod, "package.loaded.textdb is not the module table")
  local keys = {}
  for k, v in pairs(mod) do keys[k] = type(v) end
  check.same(keys, { get_text = "function", set_language = "function" }, "module keys")
end)

-- Lookups after choosing a language: { name, language, key, expected }.
local lookups = {
  { "german_is_first", "de", "MAIL_INBOX", "Posteingang" },
  { "english_text", "en", "MAIL_INBOX", "Inbox" },
  { "polish_text", "pl", "MAIL_NO_DATE", "Brak danych" },
  { "empty_text_is_empty_string", "en", "MAIL_EMPTY", "" },
  { "line_feed_kept", "en", "MAIL_TWO_LINES", "Line 1\nLine 2" },
  { "missing_key_is_nil", "en", "NO_SUCH_KEY", nil },
  { "key_of_other_language_is_nil", "en", "ONLY_DE", nil },
  { "number_key_by_its_text", "de", 404, "Nicht gefunden" },
  { "key_ends_at_nul", "de", "MAIL_INBOX\0junk", "Posteingang" },
}

for _, l in ipairs(lookups) do
  case(l[1], function()
    check.same(textdb.set_language(l[2]), 0, "set_language(" .. l[2] .. ")")
    check.same(select("#", textdb.get_text(l[3])), 1, "number of results")
    check.same(textdb.get_text(l[3]), l[4], "get_text(" .. tostring(l[3]) .. ")")
  end)
end

case("unknown_language_gives_negative_and_keeps_current", function()
  check.same(textdb.set_language("en"), 0, "set_language(en)")
  check.same(textdb.set_language("xx"), -1, "set_language(xx)")
  check.same(textdb.set_language(49), -1, "set_language(49)")
  check.same(textdb.get_text("MAIL_INBOX"), "Inbox", "text after refused choices")
end)

case("further_arguments_ignored", function()
  check.same(select("#", textdb.set_language("de", "en")), 1, "results of set_language")
  check.same(textdb.get_text("MAIL_INBOX", "MAIL_NO_DATE", {}), "Posteingang", "get_text with extras")
end)

case("non_string_arguments_raise", function()
  local calls = {
    get_text = function(v) local r = textdb.get_text(v); return r end,
    set_language = function(v) local r = textdb.set_language(v); return r end,
  }
  for fname, call in pairs(calls) do
    for _, b in ipairs { { "nil", nil }, { "table", {} }, { "boolean", false } } do
      check.raises("bad argument #1 to '" .. fname .. "' (string expected, got " .. b[1] .. ")", call, b[2])
    end
  end
end)

check.run(cases)
