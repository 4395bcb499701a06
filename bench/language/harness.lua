-- The twin of Benchmark.st: one warm-up run and ten measured ones, each answer checked; prints
-- the name and the best time in milliseconds, and exits with 1 on a wrong answer. The best of ten
-- keeps what a shared machine adds to single rounds, here and in the VM, out of the ratios.
local harness = {}

function harness.measure(name, run, expected)
  local best
  for round = 1, 11 do
    local start = os.clock()
    local answer = run()
    local elapsed = (os.clock() - start) * 1000
    if answer ~= expected then
      print("FAIL " .. name .. " answered " .. tostring(answer) .. " not " .. tostring(expected))
      os.exit(1)
    end
    if round > 1 then best = best and math.min(best, elapsed) or elapsed end
  end
  print(string.format("%s %.3f", name, best))
end

return harness
