-- The twin of integer_sieve.st.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local function run()
  local count
  for _ = 1, 30 do
    local flags = {}
    for i = 1, 50000 do flags[i] = true end
    count = 0
    for i = 2, 50000 do
      if flags[i] then
        count = count + 1
        local k = i + i
        while k <= 50000 do
          flags[k] = false
          k = k + i
        end
      end
    end
  end
  return count
end

harness.measure("IntegerSieve", run, 5133)
