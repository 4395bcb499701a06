-- The twin of floating_point.st.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local function run()
  local count = 0
  for _ = 1, 10 do
    for y = 0, 99 do
      for x = 0, 99 do
        local cr = x * 0.03 - 2.0
        local ci = y * 0.03 - 1.5
        local zr, zi, i = 0.0, 0.0, 0
        while i < 50 and zr * zr + zi * zi <= 4.0 do
          local t = zr * zr - zi * zi + cr
          zi = 2.0 * zr * zi + ci
          zr = t
          i = i + 1
        end
        if i == 50 then count = count + 1 end
      end
    end
  end
  return count
end

harness.measure("FloatingPoint", run, 17960)
