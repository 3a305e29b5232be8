-- The example matrix program written the way a Lua programmer would: locals, a numeric for,
-- the matrix as one flat array filled with zeros before the clock starts.
-- Usage: lua5.4 example.lua N W REPETITIONS; prints the best time of the loops in seconds and
-- the element (3, 1) as a check.
local n = tonumber(arg[1])
local width = tonumber(arg[2])
local repetitions = tonumber(arg[3])
local exp = math.exp
local m = {}
for k = 1, n * n do m[k] = 0.0 end

local best = math.huge
for _ = 1, repetitions do
  local start = os.clock()
  local w = width
  for i = 1, n do
    for j = 1, n do
      if j <= i then
        m[(i - 1) * n + j] = exp(-((i - j) ^ 2) / (2 * w * w))
      else
        m[(i - 1) * n + j] = 0
      end
    end
  end
  local t = os.clock() - start
  if t < best then best = t end
end
print(string.format("%.9f", best))
print(string.format("%.17g", m[2 * n + 1]))
