-- Where the panel's controls sit: one box per parameter group, laid out in rows from the top, each
-- box holding one cell per parameter in list order. The rows share the panel's height and each row's
-- cells share its width, so the groups fill the window. Pure arithmetic on the parameter list, so
-- the layout follows tinewood_params.lua when a parameter is added.

local layout = {}

layout.HEADER = 56        -- height of the title band
layout.MARGIN = 16        -- around the panel and between boxes
layout.MIN_CELL_W = 84    -- the narrowest a control's cell gets
layout.TITLE = 22         -- a box's title line
layout.PAD = 8            -- inside a box, left and right
layout.LABEL_LINE = 17    -- one line of a control's name
layout.LABEL_LINES = 2    -- a name longer than its cell is wide wraps onto a second line
layout.KNOB = 68          -- the knob's diameter, value arc included
layout.VALUE_H = 20       -- the value text under a knob

-- The groups in the order their first parameter appears, each with its parameters' indexes.
function layout.groups(list)
  local groups, byName = {}, {}
  for i, p in ipairs(list) do
    local name = p.group or ''
    local group = byName[name]
    if not group then
      group = { name = name, members = {} }
      byName[name] = group
      groups[#groups + 1] = group
    end
    group.members[#group.members + 1] = i
  end
  return groups
end

-- Boxes and cells for a panel of the given size: { boxes = {...}, cells = {[index] = {x, y, w, h}},
-- height = the height the panel needs }. A group that does not fit the rest of a row (at the
-- narrowest cells) starts a new row.
function layout.build(list, width, height)
  local rows, row, used = {}, nil, 0
  for _, group in ipairs(layout.groups(list)) do
    local need = 2 * layout.PAD + #group.members * layout.MIN_CELL_W
    if not row or used + layout.MARGIN + need > width - layout.MARGIN then
      row = { groups = {}, cells = 0 }
      rows[#rows + 1] = row
      used = 0
    end
    row.groups[#row.groups + 1] = group
    row.cells = row.cells + #group.members
    used = used + layout.MARGIN + need
  end
  local top = layout.HEADER + layout.MARGIN
  local minRow = layout.TITLE + layout.PAD + layout.LABEL_LINES * layout.LABEL_LINE + layout.KNOB +
                 layout.VALUE_H + 3 * layout.PAD
  local rowHeight = math.max(minRow, math.floor(((height or 0) - top - #rows * layout.MARGIN) / math.max(1, #rows)))
  local boxes, cells = {}, {}
  local y = top
  for _, r in ipairs(rows) do
    local free = width - layout.MARGIN * (#r.groups + 1) - 2 * layout.PAD * #r.groups
    local cellW = math.floor(free / r.cells)
    local x = layout.MARGIN
    for _, group in ipairs(r.groups) do
      local boxWidth = 2 * layout.PAD + #group.members * cellW
      boxes[#boxes + 1] = { name = group.name, x = x, y = y, w = boxWidth, h = rowHeight }
      for k, index in ipairs(group.members) do
        cells[index] = { x = x + layout.PAD + (k - 1) * cellW, y = y + layout.TITLE,
                         w = cellW, h = rowHeight - layout.TITLE - layout.PAD }
      end
      x = x + boxWidth + layout.MARGIN
    end
    y = y + rowHeight + layout.MARGIN
  end
  return { boxes = boxes, cells = cells, height = y }
end

-- A name as the lines it takes in a cell `w` wide: words joined while they fit, `textWidth(text)`
-- measuring. A single word wider than the cell stays whole on its own line.
function layout.labelLines(name, w, textWidth)
  local lines = {}
  for word in name:gmatch('%S+') do
    local last = lines[#lines]
    if last and textWidth(last .. ' ' .. word) <= w - 2 * layout.PAD then
      lines[#lines] = last .. ' ' .. word
    else
      lines[#lines + 1] = word
    end
  end
  -- More words than lines: the rest joins the last line.
  while #lines > layout.LABEL_LINES do
    lines[#lines - 1] = lines[#lines - 1] .. ' ' .. table.remove(lines)
  end
  return lines
end

-- What a cell draws, as rectangles: `labels` (one per line of the name, as wide as its text),
-- `knob` (a square, value arc included) and `value` (the value text's line), or for a switch
-- `choices` (one button each).
function layout.parts(c, name, choices, textWidth)
  local parts = { labels = {} }
  local lines = layout.labelLines(name, c.w, textWidth)
  local first = c.y + 4 + (layout.LABEL_LINES - #lines) * layout.LABEL_LINE / 2
  for k, line in ipairs(lines) do
    local tw = math.ceil(textWidth(line))
    parts.labels[k] = { text = line, x = c.x + math.floor((c.w - tw) / 2), y = first + (k - 1) * layout.LABEL_LINE,
                        w = tw, h = layout.LABEL_LINE - 2 }
  end
  local top = c.y + 4 + layout.LABEL_LINES * layout.LABEL_LINE + layout.PAD
  if choices then
    parts.choices = {}
    local step = math.min(34, math.floor((c.y + c.h - top) / #choices))
    for k = 1, #choices do
      parts.choices[k] = { x = c.x + 8, y = top + (k - 1) * step, w = c.w - 16, h = step - 6 }
    end
    return parts
  end
  local bottom = c.y + c.h - layout.VALUE_H - 4
  local free = bottom - top - layout.KNOB
  local ky = top + math.floor(math.max(0, free) / 2)
  parts.knob = { x = c.x + math.floor((c.w - layout.KNOB) / 2), y = ky, w = layout.KNOB, h = layout.KNOB }
  parts.value = { x = c.x + 2, y = ky + layout.KNOB + math.max(4, math.floor(free / 4)), w = c.w - 4, h = layout.VALUE_H }
  return parts
end

-- The index of the parameter whose cell holds the point, or nil.
function layout.hit(cells, x, y)
  for index, c in pairs(cells) do
    if x >= c.x and x < c.x + c.w and y >= c.y and y < c.y + c.h then
      return index
    end
  end
  return nil
end

return layout
