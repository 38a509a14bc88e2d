-- The editor's start script ("require 'app'"): the smallest panel that exercises every callback of
-- the script-driven component. The instrument's own panel replaces it.

local appInfo = require 'app_info'

local width, height = appInfo.defaultViewWidth or 960, appInfo.defaultViewHeight or 540
local ticks = 0
local pointer = {x = -1, y = -1, down = false}
local lastKey = nil

local BACKGROUND = {32, 48, 64, 255}
local BAND = {230, 120, 30, 255}
local FRAME = {200, 200, 200, 255}

local function rgba(list, colour)
  for _, v in ipairs(colour) do list[#list + 1] = v end
end

callbacks = callbacks or {}

function callbacks.getInitialWindowSize()
  return width, height
end

function callbacks.windowSizeChanged(w, h)
  width, height = w, h
end

function callbacks.onPaint(x, y, w, h)
  local list = {}
  local function op(code, ...)
    list[#list + 1] = code
    for _, v in ipairs({...}) do
      if type(v) == 'table' then rgba(list, v) else list[#list + 1] = v end
    end
  end
  op(250, 0, 0, width, height, BACKGROUND)
  op(250, 0, 0, width, 40, BAND)
  op(200, 20, 60, width - 40, height - 80, FRAME, 2)
  -- A marker that walks with the script timer, and one under the pointer while a button is held.
  op(250, 20 + (ticks % 60) * 4, 8, 24, 24, BACKGROUND)
  if pointer.down then
    op(260, pointer.x - 6, pointer.y - 6, 12, 12, FRAME, 3)
  end
  list.n = #list
  return list
end

function callbacks.onTimer()
  ticks = ticks + 1
  platformGUI.redraw(0, 0, width, 40)
end

function callbacks.onMouseDown(x, y, button)
  pointer.x, pointer.y, pointer.down = x, y, true
  platformGUI.redraw()
end

function callbacks.onMouseDrag(x, y)
  pointer.x, pointer.y = x, y
  platformGUI.redraw()
end

function callbacks.onMouseUp(x, y)
  pointer.down = false
  platformGUI.redraw()
end

function callbacks.onKeyPressed(character, name)
  lastKey = name or character
  return false
end
