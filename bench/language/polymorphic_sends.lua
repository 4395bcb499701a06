-- The twin of polymorphic_sends.st: one call site that meets four classes.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local function class()
  local c = {}
  c.__index = c
  return c
end
local Square, Oblong, Triangle, Disc = class(), class(), class(), class()
function Square:area() return self.side * self.side end
function Oblong:area() return self.width * self.height end
function Triangle:area() return math.floor(self.base * self.height / 2) end
function Disc:area() return self.radius * self.radius * 3 end

local function shapeFor(i)
  local k = i % 4
  if k == 0 then return setmetatable({side = i % 10 + 1}, Square) end
  if k == 1 then return setmetatable({width = i % 7 + 1, height = i % 5 + 1}, Oblong) end
  if k == 2 then return setmetatable({base = i % 9 + 2, height = i % 3 + 2}, Triangle) end
  return setmetatable({radius = i % 6 + 1}, Disc)
end

local function run()
  local shapes = {}
  for i = 1, 100 do shapes[i] = shapeFor(i) end
  local sum = 0
  for _ = 1, 30000 do
    for i = 1, 100 do sum = sum + shapes[i]:area() end
  end
  return sum
end

harness.measure("PolymorphicSends", run, 82680000)
