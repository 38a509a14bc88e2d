-- The synth controller's script: parameter information for the host, the saved state, the editor's
-- messages and the idle work. Runs in the synth controller's Lua state (its functions under the
-- controller's lock); the table `synth` reaches the running synth and its parameters.
--
-- Saved state: a text of lines, first "<format> <version>", then one "<parameter id> <value>" line
-- per parameter. Values are written with a decimal point and nine significant digits, so a restored
-- value is the saved float exactly. After the parameters come the panel's MIDI learn mappings, one
-- "midiLearn <parameter id> <channel> <controller>" line each (channel 1-16, 0 for any channel;
-- controller 0-127, 128 channel pressure, 129 pitch bend), and "zoom <factor>", the panel's zoom.
-- A reader that does not know these lines skips them, as it skips every line it cannot read.

appInfo = require 'app_info'
local params = require 'params'
local util = require 'util'

local list = require(appInfo.lowerCaseUnqualifiedName .. '_params')
local byId = params.byId(list)

local nksEnabled = false

-- MIDI learn from the panel. A parameter has at most one controller; the controller's MIDI links
-- (synth.midiMapController) move the parameter across its whole range as the controller goes from 0
-- to 127, so the host and the panel see the parameter change as they see any other change.
local CONTROLLER_SLOT = 139 -- the last controller message, packed; bit 20 marks it valid
local ZOOMS = { [1] = true, [1.5] = true, [2] = true }
local mappings = {}         -- [parameter index] = { channel = 0-15 or 16 for any, control = 0-129 }
local learning = nil        -- the parameter index waiting for a controller, or nil
local zoom = 1

local function links()
  if not synth.midiMapController then synth.enableMIDILinks() end
  return synth.midiMapController
end

local function send(message)
  if orvGUICommunicationInterface then orvGUICommunicationInterface.send(message) end
end

-- Tells the panel which parameters are mapped and which one waits for a controller:
-- "midiMap <learning index or 0> <mapped index> ...".
local function reportMappings()
  local words = { 'midiMap', tostring(learning or 0) }
  for index in pairs(mappings) do words[#words + 1] = tostring(index) end
  send(table.concat(words, ' '))
end

local function unlink(index)
  if mappings[index] then
    links():RemoveByParameter(index)
    links():Compact()
    mappings[index] = nil
  end
end

local function link(index, channel, control)
  local p = list[index]
  if not p or not (control >= 0 and control <= 129) or not (channel >= 0 and channel <= 16) then return end
  unlink(index)
  local values = {}
  for k = 0, 127 do
    values[k + 1] = params.sanitize(p, params.fromNormal(p, k / 127)) or params.default(p)
  end
  links():Add(control, channel < 16 and channel + 1 or nil, index, values)
  mappings[index] = { channel = channel, control = control }
end

local function stopLearning()
  if learning then
    learning = nil
    synth.disableAutomaticSynthMonitor()
  end
end

-- While learning, the controller's worker runs callbacks.idle regularly; the first controller
-- message seen since learning began (slot 139 cleared then) is the one learnt.
local function pollLearning()
  if not learning then return end
  local packed = math.floor(synth.getDSPAtomicSlot(CONTROLLER_SLOT))
  if packed < 0 or math.floor(packed / 2 ^ 20) % 2 == 0 then return end
  local index = learning
  stopLearning()
  link(index, math.floor(packed / 65536) % 16, packed % 256)
  reportMappings()
end

callbacks = callbacks or {}

-- callbacks.idle has nothing to do but while learning: the worker's regular idle passes are
-- switched on only then, so that an instance at rest wakes for nothing.
function callbacks.initialize()
  if not learning then synth.disableAutomaticSynthMonitor() end
end

function callbacks.idle()
  pollLearning()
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
  for i, p in ipairs(list) do
    local m = mappings[i]
    if m then
      lines[#lines + 1] = 'midiLearn ' .. p.id .. ' ' .. (m.channel < 16 and m.channel + 1 or 0) .. ' ' .. m.control
    end
  end
  lines[#lines + 1] = 'zoom ' .. util.formatNumber('%.9g', zoom)
  return table.concat(lines, '\n') .. '\n'
end

-- A state is read whole or not at all: a text without this product's header, or with a version
-- newer than this one writes, is refused (false and the reason), and nothing changes. In a readable
-- state every value is checked: a value that is not a finite number is skipped, the others are
-- limited to their parameter's range. Parameters the state does not mention (or whose value was
-- skipped) keep their current values, as a module's parameter text leaves the parameters it does
-- not name; unknown lines are skipped. The MIDI learn mappings and the zoom are those of the state:
-- a state without them (written before the panel kept them) leaves no mapping and the default zoom.
-- Reading changes nothing: the function returned with true applies the values, the mappings and the
-- zoom read, and the controller runs it once the whole state has been read.
function callbacks.restoreState(text)
  local lines = util.lines(text)
  local format, version = (lines[1] or ''):match('^(%S+)%s+(%d+)%s*$')
  if format ~= appInfo.stateFormat then
    return false, 'not a ' .. appInfo.name .. ' state'
  end
  if tonumber(version) > appInfo.stateVersion then
    return false, appInfo.name .. ' state version ' .. version .. ' is newer than this version reads'
  end
  local restored, learnt, restoredZoom = {}, {}, 1
  for n = 2, #lines do
    local id, value = lines[n]:match('^(%S+)%s+(%S+)$')
    local found = id and byId[id]
    if found then
      restored[found.index] = params.sanitize(found.param, util.parseNumber(value))
    elseif id == 'zoom' and ZOOMS[util.parseNumber(value)] then
      restoredZoom = util.parseNumber(value)
    else
      local learnId, channel, control = lines[n]:match('^midiLearn%s+(%S+)%s+(%d+)%s+(%d+)%s*$')
      local target = learnId and byId[learnId]
      channel, control = tonumber(channel), tonumber(control)
      if target and channel and channel <= 16 and control and control <= 129 then
        learnt[target.index] = { channel = channel == 0 and 16 or channel - 1, control = control }
      end
    end
  end
  return true, function()
    for i = 1, #list do
      if restored[i] ~= nil then
        synth.setParameterWithoutAutomation(i, restored[i], true)
      end
    end
    stopLearning()
    for index in pairs(mappings) do unlink(index) end
    for index, m in pairs(learnt) do link(index, m.channel, m.control) end
    zoom = restoredZoom
    reportMappings()
    send('zoom ' .. util.formatNumber('%.9g', zoom))
  end
end

function callbacks.enableNKS()
  nksEnabled = true
end

function callbacks.nksMainThreadCallback()
end

-- Editor messages: "ping" is answered with "pong" so that the editor can tell the synth side runs.
-- The panel sends "hello" when it opens (answered with its zoom and the MIDI map), "learn <index>"
-- (the next controller moved is mapped to the parameter), "cancelLearn", "forget <index>" and
-- "zoom <factor>".
local handlers = {
  ping = function() send('pong') end,
  hello = function()
    send('zoom ' .. util.formatNumber('%.9g', zoom))
    reportMappings()
  end,
  learn = function(argument)
    local index = tonumber(argument)
    if not (index and list[index]) then return end
    synth.setDSPAtomicSlot(CONTROLLER_SLOT, 0)
    learning = index
    synth.enableAutomaticSynthMonitor()
    reportMappings()
  end,
  cancelLearn = function()
    stopLearning()
    reportMappings()
  end,
  forget = function(argument)
    local index = tonumber(argument)
    if index then unlink(index) end
    reportMappings()
  end,
  zoom = function(argument)
    local factor = util.parseNumber(argument or '')
    if ZOOMS[factor] then zoom = factor end
  end,
}

function callbacks.dispatchGUIMessage(message)
  local name, argument = message:match('^(%S+)%s*(.-)%s*$')
  local handler = name and handlers[name]
  if handler then handler(argument) end
  pollLearning()
end
