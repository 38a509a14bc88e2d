-- The synth wrapper's parameter converter: the plug-in's flat parameter list onto the module
-- parameters of the graph. One converter per synth object (the graph's light userdata).
--
-- setOldSchoolParameterForObject runs on the audio thread: it only stores a number and calls the
-- graph's access function (through the target's `map`, which turns the plain value into the
-- module's value), making no tables or strings.

local params = require 'params'

local converter = {}

local objects = {}

function converter.createConverterForObject(object, paramsModuleName)
  local list = require(paramsModuleName)
  local values = {}
  local exported = 0
  for i, p in ipairs(list) do
    values[i] = params.default(p)
    exported = i
  end
  objects[object] = {
    list = list,
    values = values,
    exported = exported,
    targets = {},   -- per parameter: a list of module id, parameter id, direct flag and map,
                    -- resolved when access comes
    access = nil,
  }
end

-- A target's value: its `map` of the plain value when it has one, else the plain value itself for a
-- direct target and the plain value's place on the module parameter's 0..127 panel range otherwise.
local function applyTarget(entry, i, target)
  local value = entry.values[i]
  if target.map then
    value = target.map(value)
  elseif not target.direct then
    value = 127 * params.toNormal(entry.list[i], value)
  end
  if target.direct then
    entry.access.setDirectParameter(target.module, target.parameter, value)
  else
    entry.access.setParameter(target.module, target.parameter, value)
  end
end

local function apply(entry, i)
  local targets = entry.targets[i]
  if not targets or not entry.access then return end
  for t = 1, #targets do
    applyTarget(entry, i, targets[t])
  end
end

function converter.getParameterCountForObject(object)
  local entry = objects[object]
  return entry and #entry.list or 0
end

function converter.getExportedParameterCountForObject(object)
  local entry = objects[object]
  return entry and entry.exported or 0
end

function converter.getOldSchoolParameterForObject(object, index)
  local entry = objects[object]
  return entry and entry.values[index] or 0
end

-- Whatever calls it (the host's path, a restored state, the editor, a MIDI link), a value reaches
-- the graph only as a finite number within its parameter's range: anything else is ignored.
function converter.setOldSchoolParameterForObject(object, index, value)
  local entry = objects[object]
  if not entry or not entry.values[index] then return end
  value = params.sanitize(entry.list[index], value)
  if value == nil then return end
  entry.values[index] = value
  apply(entry, index)
end

-- Called with the graph's access functions whenever the graph was (re)built: resolves every
-- parameter's target and applies the current values.
function converter.initOldSchoolParametersForObject(object, access)
  local entry = objects[object]
  if not entry then return end
  entry.access = access
  entry.targets = {}
  for i, p in ipairs(entry.list) do
    -- `target` names one module parameter, or holds a list of them that the value drives together.
    local list = p.target and (p.target.module and { p.target } or p.target) or {}
    local resolved = {}
    for _, t in ipairs(list) do
      local module = type(t.module) == 'number' and t.module or access.getModuleIdFromName(t.module)
      local parameter = module and (type(t.parameter) == 'number' and t.parameter
                                    or access.getParameterIdFromName(module, t.parameter))
      if module and parameter then
        resolved[#resolved + 1] = { module = module, parameter = parameter, direct = t.direct, map = t.map }
      end
    end
    if #resolved > 0 then
      entry.targets[i] = resolved
    end
  end
  for i = 1, #entry.list do
    apply(entry, i)
  end
end

-- The values the graph should report back (meters): none yet.
function converter.getRequiredOldSchoolOutputFloatForObject(object)
  return {}
end

return converter
