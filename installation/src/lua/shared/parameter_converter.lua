-- The plug-in's value conversions between the host's normalized values and the plain values of the
-- instrument's parameters. Runs in the plug-in's two conversion states; the plug-in calls
-- callbacks.fromNormal and callbacks.toNormal with 1-based parameter indexes, and asks
-- callbacks.getParameterMapping once per parameter for the mapping it then applies itself (see
-- params.mapping).

local appInfo = require 'app_info'
local params = require 'params'

local list

callbacks = callbacks or {}

function callbacks.initializeParameterConverter()
  list = require(appInfo.lowerCaseUnqualifiedName .. '_params')
end

function callbacks.fromNormal(index, normalized)
  local p = list and list[index]
  if not p then return 0 end
  return params.fromNormal(p, normalized)
end

function callbacks.toNormal(index, plain)
  local p = list and list[index]
  if not p then return 0 end
  return params.toNormal(p, plain)
end

function callbacks.getParameterMapping(index)
  local p = list and list[index]
  if not p then return end
  return params.mapping(p)
end
