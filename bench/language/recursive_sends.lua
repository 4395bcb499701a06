-- The twin of recursive_sends.st: Fibonacci as a method called on its object.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local RecursiveSends = {}
RecursiveSends.__index = RecursiveSends

function RecursiveSends:fib(n)
  if n < 2 then return n end
  return self:fib(n - 1) + self:fib(n - 2)
end

harness.measure("RecursiveSends", function() return setmetatable({}, RecursiveSends):fib(30) end, 832040)
