-- The synth controller's script: parameter information for the host, the saved state, the editor's
-- messages and the idle work. Runs in the synth controller's Lua state (its functions under the
-- controller's lock); the table `synth` reaches the running synth and its parameters.
--
-- Saved state: a text of lines, first "<format> <version>", then one "<parameter id> <value>" line
-- per parameter. Values are written with a decimal point and nine significant digits, so a restored
-- value is the saved float exactly.

appInfo = require 'app_info'
local params = require 'params'
local util = require 'util'

local list = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local byId = params.byId(list)

local nksEnabled = false

callbacks = callbacks or {}

function callbacks.initialize()
end

function callbacks.idle()
end

function callbacks.safe()
end

function callbacks.instanceWillClose()
end

function callbacks.getParameterInfo(index, maxShort, displayKind, groupKind)
  local p = list[index]
  if not p then return end
  return params.info(p, maxShort)
end

function callbacks.getIndexedParameterLabels(index, maxLength)
  local p = list[index]
  if not p or not params.isChoice(p) then return end
  return unpack(params.labels(p))
end

function callbacks.getScaleFactor()
  return 1
end

function callbacks.saveState()
  local lines = { appInfo.stateFormat .. ' ' .. appInfo.stateVersion }
  for i, p in ipairs(list) do
    local value = params.sanitize(p, synth.getParameter(i)) or params.default(p)
    lines[#lines + 1] = p.id .. ' ' .. util.formatNumber('%.9g', value)
  end
  return table.concat(lines, '\n') .. '\n'
end

-- A state is read whole or not at all: a text without this product's header, or with a version
-- newer than this one writes, is refused (false and the reason), and nothing changes. In a readable
-- state every value is checked: a value that is not a finite number is skipped, the others are
-- limited to their parameter's range. Parameters the state does not mention (or whose value was
-- skipped) keep their current values, as a module's parameter text leaves the parameters it does
-- not name; unknown lines are skipped. Reading changes nothing: the function returned with true
-- applies the values read, and the controller runs it once the whole state has been read.
function callbacks.restoreState(text)
  local lines = util.lines(text)
  local format, version = (lines[1] or ''):match('^(%S+)%s+(%d+)%s*$')
  if format ~= appInfo.stateFormat then
    return false, 'not a ' .. appInfo.name .. ' state'
  end
  if tonumber(version) > appInfo.stateVersion then
    return false, appInfo.name .. ' state version ' .. version .. ' is newer than this version reads'
  end
  local restored = {}
  for n = 2, #lines do
    local id, value = lines[n]:match('^(%S+)%s+(%S+)$')
    local found = id and byId[id]
    if found then
      restored[found.index] = params.sanitize(found.param, util.parseNumber(value))
    end
  end
  return true, function()
    for i = 1, #list do
      if restored[i] ~= nil then
        synth.setParameterWithoutAutomation(i, restored[i], true)
      end
    end
  end
end

function callbacks.enableNKS()
  nksEnabled = true
end

function callbacks.nksMainThreadCallback()
end

-- Editor messages: "ping" is answered with "pong" so that the editor can tell the synth side runs.
local handlers = {
  ping = function() orvGUICommunicationInterface.send('pong') end,
}

function callbacks.dispatchGUIMessage(message)
  local handler = handlers[message]
  if handler then handler() end
end
