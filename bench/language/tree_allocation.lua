-- The twin of tree_allocation.st.
package.path = (arg[0]:match("(.*/)") or "./") .. "?.lua;" .. package.path
local harness = require("harness")

local TreeNode = {}
TreeNode.__index = TreeNode
local function depth(d)
  if d == 0 then return setmetatable({}, TreeNode) end
  return setmetatable({left = depth(d - 1), right = depth(d - 1)}, TreeNode)
end
function TreeNode:check()
  if self.left == nil then return 1 end
  return 1 + self.left:check() + self.right:check()
end

local function run()
  local total = 0
  for _ = 1, 200 do total = total + depth(12):check() end
  return total
end

harness.measure("TreeAllocation", run, 1638200)
