-- What the scripts need to know about the system they run on.

local platform = {}

platform.separator = package.config:sub(1, 1)
platform.isWindows = platform.separator == '\\'

-- Joins path parts with the system's separator.
function platform.join(...)
  return table.concat({...}, platform.separator)
end

return platform
