-- Where the panel's controls sit: one box per parameter group, laid out in rows from the top, each
-- box holding one cell per parameter in list order. Pure arithmetic on the parameter list, so the
-- layout follows tinewood_params.lua when a parameter is added.

local layout = {}

layout.HEADER = 56        -- height of the title band
layout.MARGIN = 16        -- around the panel and between boxes
layout.CELL_W = 88        -- one control
layout.CELL_H = 170
layout.TITLE = 22         -- a box's title line
layout.PAD = 8            -- inside a box, left and right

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

-- Boxes and cells for a panel of the given width: { boxes = {...}, cells = {[index] = {x, y, w, h}},
-- height = the height the panel needs }. A box that does not fit the rest of a row starts a new row.
function layout.build(list, width)
  local boxes, cells = {}, {}
  local x, y = layout.MARGIN, layout.HEADER + layout.MARGIN
  local rowHeight = layout.TITLE + layout.CELL_H + layout.PAD
  for _, group in ipairs(layout.groups(list)) do
    local boxWidth = 2 * layout.PAD + #group.members * layout.CELL_W
    if x > layout.MARGIN and x + boxWidth > width - layout.MARGIN then
      x = layout.MARGIN
      y = y + rowHeight + layout.MARGIN
    end
    boxes[#boxes + 1] = { name = group.name, x = x, y = y, w = boxWidth, h = rowHeight }
    for k, index in ipairs(group.members) do
      cells[index] = { x = x + layout.PAD + (k - 1) * layout.CELL_W, y = y + layout.TITLE,
                       w = layout.CELL_W, h = layout.CELL_H }
    end
    x = x + boxWidth + layout.MARGIN
  end
  return { boxes = boxes, cells = cells, height = y + rowHeight + layout.MARGIN }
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
