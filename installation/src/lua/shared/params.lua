-- Parameter descriptions and the conversions between the host's normalized value (0..1) and the
-- plain value the synth and the scripts work with (the parameter's unit, or a 1-based choice number).
--
-- A description is a table:
--   id        unique key, used in saved states
--   name      full name; shortName at most 8 characters; group the name of its group
--   min, max  range of the plain value; default its start value
--   curve     'linear' (default) or 'exponential' (min above 0)
--   step      1 for whole-number parameters
--   choices   list of texts: a choice parameter whose plain value is 1..#choices
--   formatter name of a value formatter of the system (orvValueFormatters) that shows the value;
--             display, when given, turns the plain value into the number shown (e.g. octaves into
--             semitones) and is applied to the range as well
--   format    how the value is shown without a formatter: 'percent' (0..1 as %), 'db', 'hz',
--             'seconds', 'plain'
--   decimals  decimals shown for 'plain', 'db' and 'seconds'
--   unit      unit appended to 'plain' values
--   automatable  false keeps the host from automating it (default true)

local util = require 'util'

local params = {}

local roboto = false

-- Texts for the editor may use the editor font's typographic signs; host texts stay ASCII.
function params.useRobotoFormatting()
  roboto = true
end

function params.choiceCount(p)
  return p.choices and #p.choices or 0
end

function params.isChoice(p)
  return params.choiceCount(p) > 0
end

function params.default(p)
  if p.default ~= nil then return p.default end
  if params.isChoice(p) then return 1 end
  return p.min or 0
end

-- True for a number that is neither NaN nor infinite.
function params.isFinite(value)
  return type(value) == 'number' and value == value and value > -math.huge and value < math.huge
end

-- The value made valid for the parameter: nil for anything that is not a finite number, otherwise
-- the value limited to the parameter's range (a choice to 1..#choices) and rounded to whole numbers
-- for choices and whole-number parameters. Arithmetic only: it runs on the audio thread too.
function params.sanitize(p, value)
  if not params.isFinite(value) then return nil end
  local count = params.choiceCount(p)
  local low, high
  if count > 0 then
    low, high = 1, count
  else
    low, high = p.min or 0, p.max or 1
  end
  value = util.clamp(value, low, high)
  if count > 0 or p.step == 1 then
    value = math.floor(value + 0.5)
  end
  return value
end

-- How fromNormal and toNormal below map the parameter: 'choice' and the number of choices, or
-- 'exponential' or 'linear' with the range and whether the value is a whole number. The plug-in does
-- the same arithmetic itself (in double precision, as Lua does), so that a host's value is converted
-- at once on any thread, the audio thread too, where no script may run: keep the two in step.
function params.mapping(p)
  local count = params.choiceCount(p)
  if count > 0 then return 'choice', count end
  local low, high = p.min or 0, p.max or 1
  local curve = (p.curve == 'exponential' and low > 0) and 'exponential' or 'linear'
  return curve, low, high, p.step == 1
end

-- The plain value for a normalized value.
function params.fromNormal(p, normalized)
  normalized = tonumber(normalized) or 0
  -- NaN counts as 0; the infinities land on the ends.
  if normalized ~= normalized then normalized = 0 end
  local n = util.clamp(normalized, 0, 1)
  local count = params.choiceCount(p)
  if count > 0 then
    return math.min(math.floor(n * count) + 1, count)
  end
  local low, high = p.min or 0, p.max or 1
  local value
  if p.curve == 'exponential' and low > 0 then
    value = low * (high / low) ^ n
  else
    value = low + n * (high - low)
  end
  if p.step == 1 then
    value = math.floor(value + 0.5)
  end
  return value
end

-- The normalized value for a plain value, 0..1.
function params.toNormal(p, plain)
  local v = tonumber(plain) or 0
  if v ~= v then return 0 end
  local count = params.choiceCount(p)
  if count > 0 then
    if count < 2 then return 0 end
    return util.clamp((v - 1) / (count - 1), 0, 1)
  end
  local low, high = p.min or 0, p.max or 1
  if high == low then return 0 end
  if p.curve == 'exponential' and low > 0 then
    if v <= low then return 0 end
    return util.clamp(math.log(v / low) / math.log(high / low), 0, 1)
  end
  return util.clamp((v - low) / (high - low), 0, 1)
end

-- The value as a text, without a length limit.
function params.format(p, value)
  local v = tonumber(value) or 0
  if params.isChoice(p) then
    local index = math.floor(v + 0.5)
    return p.choices[index] or ''
  end
  local kind = p.format or 'plain'
  local text
  local formatters = orvValueFormatters
  if p.formatter and formatters and formatters.exists(p.formatter) then
    local shown = p.display or function(x) return x end
    local low, high = p.min or 0, p.max or 1
    text = formatters.get(p.formatter):ValueToString(shown(v), shown(low), shown(high),
                                                     shown(params.default(p)))
  elseif kind == 'percent' then
    text = util.formatNumber('%d', math.floor(v * 100 + 0.5)) .. '%'
  elseif kind == 'db' then
    if v <= 0 then
      text = '-inf dB'
    else
      text = util.formatNumber('%.' .. (p.decimals or 1) .. 'f', 20 * math.log10(v)) .. ' dB'
    end
  elseif kind == 'hz' then
    if v >= 1000 then
      text = util.formatNumber('%.2f', v / 1000) .. ' kHz'
    else
      text = util.formatNumber('%.1f', v) .. ' Hz'
    end
  elseif kind == 'seconds' then
    if v < 1 then
      text = util.formatNumber('%d', math.floor(v * 1000 + 0.5)) .. ' ms'
    else
      text = util.formatNumber('%.' .. (p.decimals or 2) .. 'f', v) .. ' s'
    end
  else
    text = util.formatNumber('%.' .. (p.decimals or 2) .. 'f', v)
    if p.unit then text = text .. ' ' .. p.unit end
  end
  if roboto then
    -- The editor font has a true minus sign.
    text = text:gsub('^%-', '\226\136\146')
  end
  return text
end

-- The value as a host text: ASCII only, at most maxLength characters. Spaces go first when the text
-- is too long ("-12.5 dB" fits 8 characters as it is, "1234.5 Hz" becomes "1234.5Hz").
function params.formatAscii(p, value, maxLength)
  if not p then return '' end
  local saved = roboto
  roboto = false
  local text = params.format(p, value)
  roboto = saved
  text = util.asciiCut(text)
  if maxLength and #text > maxLength then
    text = text:gsub(' ', '')
  end
  return util.asciiCut(text, maxLength)
end

-- The unit a parameter's texts show after the number ("Hz" of "500Hz"; '' for a bare number). A
-- formatter's unit is what follows the number in its text of the parameter's maximum.
local function shownUnit(p, formatter)
  if formatter then
    return params.format(p, p.max or 1):match('^%s*[-+]?[%d.,]+%s*(.-)%s*$') or ''
  end
  local kind = p.format or 'plain'
  return ({ percent = '%', db = 'dB', hz = 'Hz', seconds = 's' })[kind] or p.unit or ''
end

-- The choice a text names: a label in any case, or a label as VST 2 hosts show it (its first
-- seven characters) when no other label starts the same; nil for any other text.
local function choiceOf(p, text)
  text = text:lower()
  local cut
  for k, label in ipairs(p.choices) do
    label = label:lower()
    if label == text then return k end
    if #label > 7 and label:sub(1, 7) == text then
      if cut then return nil end
      cut = k
    end
  end
  return cut
end

-- The plain value a typed text stands for, limited to the parameter's range: a choice by its text;
-- otherwise one number, bare or in the unit the parameter's texts show (or that unit with its usual
-- prefix: "1 kHz", "250 ms"). nil when the text is anything else (another unit, two numbers, no
-- number, a number that is not finite), so that a text that does not read never moves the value.
function params.parse(p, text)
  if not p or type(text) ~= 'string' then return nil end
  text = text:match('^%s*(.-)%s*$')
  if params.isChoice(p) then return choiceOf(p, text) end
  local formatters = orvValueFormatters
  if not formatters then return nil end
  local formatter = p.formatter and formatters.exists(p.formatter) and formatters.get(p.formatter)
  -- A shown number that the parameter's own display function made cannot be taken back.
  if formatter and (p.display or not formatter:SupportsStringToValue()) then return nil end
  local number = formatters.readTypedValue(text, shownUnit(p, formatter))
  if not number then return nil end
  local low, high = p.min or 0, p.max or 1
  local value
  if number == -math.huge then
    -- Minus infinity decibels: silence, the lowest value there is.
    value = low
  elseif formatter then
    -- The formatter turns the number it shows into the value (decibels into a gain, percent into a
    -- share); its own bounds stay open, the range applies below.
    value = formatter:StringToValue(util.formatNumber('%.17g', number), 0 / 0, -math.huge, math.huge,
                                    params.default(p))
  else
    local kind = p.format or 'plain'
    if kind == 'percent' then
      value = number / 100
    elseif kind == 'db' then
      value = 10 ^ (number / 20)
    else
      value = number
    end
  end
  return params.sanitize(p, value)
end

-- The texts of a choice parameter, each at most maxLength characters (all when maxLength is nil).
function params.labels(p, maxLength)
  local result = {}
  for i, label in ipairs(p.choices or {}) do
    result[i] = maxLength and label:sub(1, maxLength) or label
  end
  return result
end

-- What the plug-in asks of a parameter, in this order: name, short name (at most maxShort
-- characters), group, unit, whether it may be shown as a switch, minimum, maximum, default, number of
-- choices, step, whether the host may automate it.
function params.info(p, maxShort)
  local count = params.choiceCount(p)
  local short = p.shortName or p.name
  if maxShort then short = short:sub(1, maxShort) end
  local low = count > 0 and 1 or (p.min or 0)
  local high = count > 0 and count or (p.max or 1)
  return p.name, short, p.group or '', p.unit or '', count == 2, low, high, params.default(p),
         count, p.step or 0, p.automatable ~= false
end

-- The descriptions by id.
function params.byId(list)
  local result = {}
  for i, p in ipairs(list) do
    result[p.id] = { index = i, param = p }
  end
  return result
end

return params
