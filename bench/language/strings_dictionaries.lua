-- The twin of strings_dictionaries.st, with Lua's tables as the dictionaries.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local function run()
  local hits = 0
  for _ = 1, 4 do
    local dictionary = {}
    for i = 1, 5000 do dictionary["key" .. tostring(i)] = i end
    for i = 1, 5000 do hits = hits + (dictionary["key" .. tostring(i * 7 % 10000)] or 0) end
  end
  return hits
end

harness.measure("StringsDictionaries", run, 28580000)
