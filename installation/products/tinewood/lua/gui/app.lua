-- The editor's start script ("require 'app'"): Tinewood's panel. One control per host parameter
-- (a knob, or a switch for a choice), grouped as the parameter list groups them, with the value text
-- of the parameter's value formatter under it. Dragging, the wheel, a double-click (type a value) and
-- the right button's menu (reset, type a value) change the parameter through the editor's parameter
-- controller, which tells the host; values the host sets arrive through callbacks.parameterChanged,
-- polled on the script timer. The menu also offers MIDI learn: the synth controller's script maps
-- the next controller moved to the parameter and keeps the mapping with the song; a mapped control's
-- name shows in the accent colour, one waiting for a controller says so under its knob. The title
-- band names the product and its version and offers the zoom factors 100 %, 150 % and 200 %, which
-- the song keeps too.
--
-- Everything runs on the editor's message thread with the editor's Lua lock held.

local appInfo = require 'app_info'
local params = require 'params'
local layout = require 'panel_layout'

local list = require(appInfo.lowerCaseUnqualifiedName .. '_params')

local WIDTH, HEIGHT = appInfo.defaultViewWidth or 960, appInfo.defaultViewHeight or 540
local width, height = WIDTH, HEIGHT
local panel = layout.build(list, WIDTH, HEIGHT)

-- Colours as red, green, blue, alpha; the text operations take them packed (0xRRGGBBAA).
local BACKGROUND = { 32, 48, 64, 255 }
local BAND = { 230, 120, 30, 255 }
local BOX = { 44, 62, 80, 255 }
local BOX_EDGE = { 70, 92, 112, 255 }
local TRACK = { 20, 28, 38, 255 }
local ACCENT = { 230, 120, 30, 255 }
local KNOB = { 200, 200, 200, 255 }
local POINTER = { 32, 48, 64, 255 }
local SWITCH_OFF = { 24, 34, 46, 255 }

local function packed(c)
  return ((c[1] * 256 + c[2]) * 256 + c[3]) * 256 + c[4]
end

local TEXT = packed({ 235, 235, 235, 255 })
local DIM_TEXT = packed({ 160, 176, 190, 255 })
local VALUE_TEXT = packed({ 250, 250, 250, 255 })
local ACCENT_TEXT = packed(ACCENT)
local DARK_TEXT = packed({ 32, 48, 64, 255 })

local SCALES = { 1, 1.5, 2 }
local ARC_START, ARC_END = -2.356194, 2.356194 -- radians clockwise from the top: 7 to 5 o'clock
local DRAG_PIXELS = 200                       -- a drag this long sweeps the whole range
local FINE_DRAG_PIXELS = 1000                 -- with shift held

local fonts = {}
local values = {}      -- plain values, by host index (1-based)
local drag = nil       -- { index, startY, startNormal, fine }
local valueEditor = nil -- { index, window, event }
local scale = 1
local learning = nil    -- the parameter index waiting for a controller
local mapped = {}       -- [index] = true for parameters with a MIDI learn mapping
local greeted = false   -- the synth side was asked for the zoom and the MIDI map

local function font(name)
  if not fonts[name] then
    local ok, made
    if name == 'title' then
      ok, made = pcall(platformGUI.createFont, 1, 1, 24)
    elseif name == 'small' then
      ok, made = pcall(platformGUI.createFont, 1, 0, 11)
    elseif name == 'value' then
      ok, made = pcall(platformGUI.createFont, 1, 1, 13)
    else
      ok, made = pcall(platformGUI.createFont, 1, 1, 13)
    end
    fonts[name] = ok and made or nil
  end
  return fonts[name]
end

local function valueOf(index)
  local p = list[index]
  local value = values[index]
  if value == nil then value = params.default(p) end
  return value
end

local function readParameter(index)
  local value = controller and controller.getParameter(index)
  values[index] = params.sanitize(list[index], value) or params.default(list[index])
end

-- The value as the editor shows it: the parameter's value formatter, else its own format.
local function valueText(index)
  return params.format(list[index], valueOf(index))
end

-- A typed text as a plain value: the parameter's value formatter reads it when it can, otherwise
-- the leading number counts; nil when the text holds none.
local function parseValue(index, text)
  local p = list[index]
  if params.isChoice(p) then
    for k, label in ipairs(p.choices) do
      if label:lower() == text:lower() then return k end
    end
  end
  local formatters = orvValueFormatters
  if p.formatter and formatters and formatters.exists(p.formatter) then
    local formatter = formatters.get(p.formatter)
    if formatter:SupportsStringToValue() then
      local ok, value = pcall(formatter.StringToValue, formatter, text, valueOf(index), p.min or 0, p.max or 1,
                              params.default(p))
      if ok then return params.sanitize(p, value) end
    end
  end
  local number = tonumber(text:match('^%s*([-+]?%d*%.?%d+[eE]?[-+]?%d*)'))
  return number and params.sanitize(p, number) or nil
end

local function redrawCell(index)
  local c = panel.cells[index]
  if c then platformGUI.redraw(c.x, c.y, c.w, c.h) end
end

-- Sets a parameter from the panel: the controller stores it and reports it to the host.
local function change(index, plain, gesture)
  plain = params.sanitize(list[index], plain)
  if plain == nil then return end
  if gesture then controller.beginParameterChange(index) end
  values[index] = plain
  controller.setParameter(index, plain)
  if gesture then controller.endParameterChange(index) end
  redrawCell(index)
end

-- ---- drawing ----

local Painter = {}
Painter.__index = Painter

local function painter()
  return setmetatable({ ops = {} }, Painter)
end

function Painter:add(...)
  local ops = self.ops
  for _, v in ipairs({ ... }) do
    if type(v) == 'table' then
      for _, part in ipairs(v) do ops[#ops + 1] = part end
    else
      ops[#ops + 1] = v
    end
  end
end

function Painter:text(x, y, w, h, text, colour, which, justification)
  local f = font(which or 'label')
  if f and text and text ~= '' then
    self:add(1405, x, y, w, h, text, colour, f, justification or 'center')
  end
end

function Painter:finish()
  self.ops.n = #self.ops
  return self.ops
end

local function point(cx, cy, radius, angle)
  return cx + math.sin(angle) * radius, cy - math.cos(angle) * radius
end

-- The width of a text in the label font (a generous estimate when the font cannot measure).
local function labelWidth(text)
  local f = font('label')
  if f and platformGUI.getTextWidth then
    local ok, w = pcall(platformGUI.getTextWidth, { text = text, font = f })
    if ok and w then return w end
  end
  return #text * 8
end

local function partsOf(index)
  local p = list[index]
  return layout.parts(panel.cells[index], p.name, params.isChoice(p) and p.choices or nil, labelWidth)
end

local function drawKnob(g, index, k)
  local p = list[index]
  local normal = params.toNormal(p, valueOf(index))
  local cx, cy = k.x + k.w / 2, k.y + k.h / 2
  local angle = ARC_START + normal * (ARC_END - ARC_START)
  g:add(220, cx - 34, cy - 34, 68, 68, TRACK, ARC_START, ARC_END, 5)
  if normal > 0.002 then
    g:add(220, cx - 34, cy - 34, 68, 68, ACCENT, ARC_START, angle, 5)
  end
  g:add(260, cx - 26, cy - 26, 52, 52, KNOB, 26)
  local x1, y1 = point(cx, cy, 8, angle)
  local x2, y2 = point(cx, cy, 23, angle)
  g:add(100, x1, y1, x2, y2, POINTER, 4)
end

local function drawSwitch(g, index, parts)
  local p = list[index]
  local current = valueOf(index)
  for k, label in ipairs(p.choices) do
    local b = parts.choices[k]
    local on = k == current
    g:add(260, b.x, b.y, b.w, b.h, on and ACCENT or SWITCH_OFF, 5)
    g:text(b.x, b.y, b.w, b.h, label, on and DARK_TEXT or TEXT, 'label')
  end
end

local function switchChoiceAt(index, y)
  for k, b in ipairs(partsOf(index).choices or {}) do
    if y >= b.y and y < b.y + b.h then return k end
  end
  return nil
end

local function drawCell(g, index)
  local p, c = list[index], panel.cells[index]
  local parts = partsOf(index)
  for _, line in ipairs(parts.labels) do
    g:text(c.x, line.y, c.w, line.h, line.text, mapped[index] and ACCENT_TEXT or TEXT, 'label')
  end
  if params.isChoice(p) then
    drawSwitch(g, index, parts)
  else
    drawKnob(g, index, parts.knob)
    local v = parts.value
    if learning == index then
      g:text(v.x, v.y, v.w, v.h, 'Learning...', ACCENT_TEXT, 'value')
    else
      g:text(v.x, v.y, v.w, v.h, valueText(index), VALUE_TEXT, 'value')
    end
  end
end

local function scaleButton(k)
  local w = 52
  return width - 16 - (#SCALES - k + 1) * (w + 6) + 6, 14, w, 28
end

local function drawHeader(g)
  g:add(250, 0, 0, width, layout.HEADER, BAND)
  g:text(20, 0, 200, layout.HEADER, appInfo.name, DARK_TEXT, 'title', 'left')
  g:text(150, 4, 200, layout.HEADER, 'version ' .. appInfo.version, DARK_TEXT, 'small', 'left')
  for k, s in ipairs(SCALES) do
    local x, y, w, h = scaleButton(k)
    local on = s == scale
    g:add(260, x, y, w, h, on and BACKGROUND or BAND, 6)
    g:add(210, x, y, w, h, BACKGROUND, 2, 6)
    g:text(x, y, w, h, math.floor(s * 100 + 0.5) .. '%', on and TEXT or DARK_TEXT, 'label')
  end
end

local function intersects(c, x, y, w, h)
  return c.x < x + w and x < c.x + c.w and c.y < y + h and y < c.y + c.h
end

-- ---- callbacks of the component ----

callbacks = callbacks or {}

function callbacks.getInitialWindowSize()
  return WIDTH, HEIGHT
end

function callbacks.windowSizeChanged(w, h)
  width, height = w, h
end

-- The panel's own layout, for the checks that every name is whole and no two controls touch: the
-- cells with what each draws, measured in the label font.
function callbacks.panelLayout()
  local result = {}
  for index in ipairs(list) do result[index] = { cell = panel.cells[index], parts = partsOf(index) } end
  return result
end

function callbacks.onPaint(x, y, w, h)
  local g = painter()
  g:add(250, x, y, w, h, BACKGROUND)
  drawHeader(g)
  for _, box in ipairs(panel.boxes) do
    if intersects(box, x, y, w, h) then
      g:add(260, box.x, box.y, box.w, box.h, BOX, 8)
      g:add(210, box.x, box.y, box.w, box.h, BOX_EDGE, 1, 8)
      g:text(box.x + 10, box.y + 2, box.w - 20, layout.TITLE, box.name:upper(), DIM_TEXT, 'small', 'left')
    end
  end
  for index in ipairs(list) do
    if intersects(panel.cells[index], x, y, w, h) then drawCell(g, index) end
  end
  return g:finish()
end

-- The editor's parameter controller and message channel are there: read every value.
function callbacks.initParameters()
  for index in ipairs(list) do readParameter(index) end
  platformGUI.redraw()
end

function callbacks.modulithbridgeGuiDidOpen()
  if controller then
    for index in ipairs(list) do readParameter(index) end
  end
  platformGUI.redraw()
end

-- A value that changed elsewhere (the host's automation, a restored state).
function callbacks.parameterChanged(index, value)
  local p = list[index]
  if not p then return end
  values[index] = params.sanitize(p, value) or values[index]
  redrawCell(index)
end

local function closeValueEditor()
  if valueEditor then
    local window = valueEditor.window
    valueEditor = nil
    window:Close()
    -- The box is a window of its own over the panel; where it was, the panel draws itself again (the
    -- window system does not ask for it on every server).
    platformGUI.redraw()
  end
end

local function openValueEditor(index)
  closeValueEditor()
  local c = panel.cells[index]
  local f = font('label')
  if not (c and f and pluginGUI and pluginGUI.createPopupValueEditor) then return end
  local entry = { index = index }
  -- The window is closed from the timer, never from inside its own notification.
  local k = partsOf(index).knob or c
  local ok, window = pcall(pluginGUI.createPopupValueEditor, {
    x = c.x + c.w - 6, y = k.y + k.h / 2, font = f, width = 90,
    backgroundColor = packed(BACKGROUND), borderColor = packed(ACCENT), textColor = TEXT,
    callback = function(event) entry.event = entry.event or event end,
  })
  if not ok then return end
  entry.window = window
  window:SetText(valueText(index))
  valueEditor = entry
end

local function finishValueEditor()
  local entry = valueEditor
  if not entry or not entry.event then return end
  -- Return takes the value; Return, Escape and a click elsewhere close the box.
  if entry.event == 'returnPressed' then
    local value = parseValue(entry.index, entry.window:GetText())
    if value then change(entry.index, value, true) end
  end
  closeValueEditor()
end

local function send(message)
  if controller and controller.send then controller.send(message) end
end

local function setScale(s, fromSong)
  scale = s
  platformGUI.setScaling(s)
  if host and host.resizeWindow then
    pcall(host.resizeWindow, math.floor(WIDTH * s + 0.5), math.floor(HEIGHT * s + 0.5))
  end
  if not fromSong then send('zoom ' .. s) end
  platformGUI.redraw()
end

local function setLearning(index)
  if learning ~= index then
    local before = learning
    learning = index
    if before then redrawCell(before) end
    if index then redrawCell(index) end
  end
end

-- Messages of the synth controller's script: "midiMap <learning index or 0> <mapped index> ..." and
-- "zoom <factor>".
local messages = {
  midiMap = function(words)
    local now = {}
    for k = 3, #words do
      local index = tonumber(words[k])
      if index then now[index] = true end
    end
    for index in pairs(list) do
      if (now[index] or false) ~= (mapped[index] or false) then
        mapped[index] = now[index]
        redrawCell(index)
      end
    end
    local waiting = tonumber(words[2])
    setLearning(waiting and waiting > 0 and waiting or nil)
  end,
  zoom = function(words)
    local factor = tonumber(words[2])
    for _, s in ipairs(SCALES) do
      if s == factor and s ~= scale then setScale(s, true) end
    end
  end,
}

function callbacks.dispatchGUIMessage(message)
  local words = {}
  for word in message:gmatch('%S+') do words[#words + 1] = word end
  local handler = messages[words[1] or '']
  if handler then handler(words) end
end

local ticks = 0

function callbacks.onTimer()
  if controller then
    if not greeted then
      greeted = true
      send('hello')
    end
    controller.syncParameters()
    if controller.checkForIncomingMessages then controller.checkForIncomingMessages() end
    -- While learning, the synth side looks for the controller on each message too.
    ticks = ticks + 1
    if learning and ticks % 5 == 0 then send('ping') end
  end
  finishValueEditor()
end

local function learn(index)
  if learning == index then
    send('cancelLearn')
    setLearning(nil)
  else
    send('learn ' .. index)
    setLearning(index)
  end
end

local function showMenu(index, x, y)
  local p = list[index]
  local items = {
    { p.name },
    { 'Reset to ' .. params.format(p, params.default(p)), id = 1 },
    { 'Enter value...', id = 2 },
    { 'MIDI Learn', id = 3, checked = learning == index },
  }
  if mapped[index] then items[#items + 1] = { 'Forget MIDI Learn', id = 4 } end
  platformGUI.showContextMenu(items, function(result)
    if result == 1 then
      change(index, params.default(p), true)
    elseif result == 2 then
      openValueEditor(index)
    elseif result == 3 then
      learn(index)
    elseif result == 4 then
      send('forget ' .. index)
    end
  end, { font = font('label'), x = x, y = y, minWidth = 160 })
end

-- Escape cancels a MIDI learn in progress.
function callbacks.onKeyPressed(character, key)
  if key == 'escape' and learning then
    send('cancelLearn')
    setLearning(nil)
    return true
  end
  return false
end

function callbacks.onMouseDown(x, y, button, clicks, shift)
  for k, s in ipairs(SCALES) do
    local bx, by, bw, bh = scaleButton(k)
    if x >= bx and x < bx + bw and y >= by and y < by + bh then
      if s ~= scale then setScale(s) end
      return
    end
  end
  local index = layout.hit(panel.cells, x, y)
  if not index or not controller then return end
  local p = list[index]
  if button == 2 then
    showMenu(index, x, y)
  elseif params.isChoice(p) then
    local k = switchChoiceAt(index, y)
    if k then change(index, k, true) end
  elseif (clicks or 1) >= 2 then
    openValueEditor(index)
  else
    closeValueEditor()
    -- The host hears of an edit gesture once the knob moves, so a click alone touches nothing.
    drag = { index = index, startY = y, startNormal = params.toNormal(p, valueOf(index)), startValue = valueOf(index),
             fine = shift and true or false }
  end
end

function callbacks.onMouseDrag(x, y, shift)
  if not drag then return end
  local pixels = shift and FINE_DRAG_PIXELS or DRAG_PIXELS
  local p = list[drag.index]
  shift = shift and true or false
  if shift ~= drag.fine then
    -- Changing the speed mid-drag continues from where the knob is.
    drag.fine = shift
    drag.startY = y
    drag.startNormal = params.toNormal(p, valueOf(drag.index))
    drag.startValue = valueOf(drag.index)
  end
  -- Back at the start the value is the one the drag started from (the round trip through the
  -- position may differ from it in the last digit).
  local plain = drag.startValue
  if y ~= drag.startY then
    local normal = math.max(0, math.min(1, drag.startNormal + (drag.startY - y) / pixels))
    plain = params.sanitize(p, params.fromNormal(p, normal))
  end
  if plain ~= nil and plain ~= values[drag.index] then
    if not drag.begun then
      drag.begun = true
      controller.beginParameterChange(drag.index)
    end
    change(drag.index, plain, false)
  end
end

function callbacks.onMouseUp(x, y, button, clicks, shift)
  if drag then
    -- The release may come from further on than the last drag event.
    callbacks.onMouseDrag(x, y, shift)
    if drag.begun then controller.endParameterChange(drag.index) end
    drag = nil
  end
end

function callbacks.onMouseWheel(x, y, dx, dy)
  local index = layout.hit(panel.cells, x, y)
  if not index or not controller or drag or dy == 0 then return end
  local p = list[index]
  if params.isChoice(p) or p.step == 1 then
    change(index, valueOf(index) + (dy > 0 and 1 or -1), true)
  else
    local normal = params.toNormal(p, valueOf(index)) + (dy > 0 and 0.01 or -0.01)
    change(index, params.fromNormal(p, math.max(0, math.min(1, normal))), true)
  end
end

function callbacks.modulithbridgeGuiWillClose()
  closeValueEditor()
  greeted = false
  if drag then
    if drag.begun then controller.endParameterChange(drag.index) end
    drag = nil
  end
end

function callbacks.willClose()
  closeValueEditor()
end
