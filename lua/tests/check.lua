-- check.lua - a small test runner for the modules' Lua tests.
--
-- check.run(cases) runs a list of { name = ..., fn = function } cases, each in
-- a protected call, prints one line per failure and a closing
-- "N passed, N failed" line, and exits non-zero when a case failed.
-- check.same(actual, expected, what) compares values deeply and raises with
-- the path of the first difference.

local check = {}

local function describe(v)
  if type(v) == "string" then
    if #v > 160 then
      return string.format("%q", v:sub(1, 160)) .. "... (" .. #v .. " bytes)"
    end
    return string.format("%q", v)
  end
  return tostring(v)
end

-- Returns nil when a and b are deeply equal, else the path and the difference.
local function diff(a, b, path)
  if type(a) ~= "table" or type(b) ~= "table" then
    if a == b then return nil end
    return path .. ": got " .. describe(a) .. ", expected " .. describe(b)
  end
  for k, v in pairs(b) do
    local d = diff(a[k], v, path .. "." .. tostring(k))
    if d then return d end
  end
  for k, v in pairs(a) do
    if b[k] == nil then
      return path .. "." .. tostring(k) .. ": unexpected " .. describe(v)
    end
  end
  return nil
end
check.diff = diff

function check.same(actual, expected, what)
  local d = diff(actual, expected, what or "value")
  if d then error(d, 2) end
end

function check.truthy(v, message)
  if not v then error(message, 2) end
  return v
end

-- Calls fn(...) and checks that it raises an error whose message holds the
-- plain text `fragment`.
function check.raises(fragment, fn, ...)
  local ok, err = pcall(fn, ...)
  if ok then error("no error raised (expected one with " .. describe(fragment) .. ")", 2) end
  if not tostring(err):find(fragment, 1, true) then
    error("error " .. describe(tostring(err)) .. " lacks " .. describe(fragment), 2)
  end
end

-- The whole content of a file.
function check.read_file(path)
  local f = assert(io.open(path, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end

-- The number of element tables in a list of them, children included.
function check.count_elements(list)
  local n = #list
  for _, e in ipairs(list) do n = n + check.count_elements(e.children) end
  return n
end

function check.run(cases)
  local passed, failed = 0, 0
  for _, case in ipairs(cases) do
    local ok, err = pcall(case.fn)
    if ok then
      passed = passed + 1
    else
      failed = failed + 1
      print("FAIL " .. case.name .. ": " .. tostring(err))
    end
  end
  print(passed .. " passed, " .. failed .. " failed")
  if failed > 0 or passed == 0 then os.exit(1) end
end

return check
