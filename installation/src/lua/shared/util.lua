-- Small helpers shared by the scripts.
--
-- Numbers in texts: Lua formats and reads numbers through the C library, which follows the host
-- process's locale (a host may use a decimal comma). Texts written here always use a decimal point
-- and are read back whichever the locale is.

local util = {}

-- string.format for numbers, with a decimal point whatever the locale.
function util.formatNumber(format, value)
  return (string.format(format, value):gsub(',', '.'))
end

-- The number in the text (decimal point), or nil.
function util.parseNumber(text)
  if type(text) == 'number' then return text end
  if type(text) ~= 'string' then return nil end
  return tonumber(text) or tonumber((text:gsub('%.', ',')))
end

function util.clamp(value, low, high)
  if value < low then return low end
  if value > high then return high end
  return value
end

-- The text with every byte outside printable ASCII left out, cut to at most maxLength bytes.
function util.asciiCut(text, maxLength)
  text = tostring(text or ''):gsub('[^\32-\126]', '')
  if maxLength and #text > maxLength then
    text = text:sub(1, maxLength)
  end
  return text
end

-- Splits a text into lines (without their line ends).
function util.lines(text)
  local result = {}
  for line in (text .. '\n'):gmatch('([^\n]*)\n') do
    result[#result + 1] = line:gsub('\r$', '')
  end
  return result
end

return util
