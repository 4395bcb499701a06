-- The twin of blocks_over_collections.st: the same collection methods, each taking a closure.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local Ordered = {}
Ordered.__index = Ordered
local function new() return setmetatable({n = 0}, Ordered) end
function Ordered:add(x) self.n = self.n + 1; self[self.n] = x; return x end
function Ordered:each(f) for i = 1, self.n do f(self[i]) end end
function Ordered:select(f)
  local result = new()
  self:each(function(x) if f(x) then result:add(x) end end)
  return result
end
function Ordered:collect(f)
  local result = new()
  self:each(function(x) result:add(f(x)) end)
  return result
end
function Ordered:inject(initial, f)
  local result = initial
  self:each(function(x) result = f(result, x) end)
  return result
end
function Ordered:detect(f)
  for i = 1, self.n do if f(self[i]) then return self[i] end end
  error("no element was found")
end

local function run()
  local numbers = new()
  for i = 1, 1000 do numbers:add(i) end
  local total = 0
  for _ = 1, 400 do
    total = total + numbers:select(function(x) return x % 2 == 1 end):inject(0, function(sum, x) return sum + x end)
    total = total + numbers:collect(function(x) return x * 2 end):detect(function(x) return x > 1000 end)
  end
  return total
end

harness.measure("BlocksOverCollections", run, 100400800)
