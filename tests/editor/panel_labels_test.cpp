// The installation's panel (installation/products/tinewood/lua/gui/app.lua) in a bare editor: its
// own layout, measured in the fonts the editor draws with. Every control shows its parameter's full
// name, whole and inside its cell, and nothing a control draws touches what another draws.

#include "editor/lua_component.h"
#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the script the editor starts with. It puts the tinewood gui and shared directories and
// the installation's shared Lua directory, all under TW_SOURCE_DIR, in front of package.path, so
// that `require 'app'` and the modules it requires resolve there.
std::string panelScript()
{
    const std::string root = std::string(TW_SOURCE_DIR) + "/installation";
    return "package.path = '" + root + "/products/tinewood/lua/gui/?.lua;" + root + "/products/tinewood/lua/shared/?.lua;" +
           root + "/src/lua/shared/?.lua;' .. package.path\nrequire 'app'\n";
}

// Parameter i from tinewood_params is matched with entry i of callbacks.panelLayout(). Its label
// lines, joined with single spaces, must equal p.name exactly. Each line must fit its cell with 4
// pixels to spare, measured in a size-13 font. Every label, knob, value and choice box is
// collected into one list, which must lie within the default view and start no higher than y 56.
// Each pair is then checked once, with b starting after a, for a gap of at least GAP.
TEST(InstalledPanel, EveryNameIsWholeAndNoTwoControlsTouch)
{
    auto editor = editor_test::makeEditor(panelScript(), 960, 540);
    // Each failed check returns a message naming the parameter id and the part. Only a clean pass
    // returns 'ok', so the single EXPECT_EQ shows the first problem found.
    EXPECT_EQ(editor_test::eval(*editor, R"lua(
local list = require 'tinewood_params'
local info = require 'app_info'
local placed = callbacks.panelLayout()
local font = platformGUI.createFont(1, 1, 13)
local function width(text) return platformGUI.getTextWidth({ text = text, font = font }) end
-- The font measures: a long name is wider than the narrowest control.
if not (width('Mod Wheel Vibrato') > 84) then return 'the label font does not measure' end
local rects = {}
local function add(r, what) rects[#rects + 1] = { r = r, what = what } end
for i, p in ipairs(list) do
  local cell, parts = placed[i].cell, placed[i].parts
  local shown = {}
  for k, line in ipairs(parts.labels) do
    shown[k] = line.text
    if width(line.text) > cell.w - 4 then return p.id .. ': "' .. line.text .. '" wider than its control' end
    if line.w < width(line.text) then return p.id .. ': label box narrower than its text' end
    add(line, p.id .. ' label ' .. k)
  end
  if table.concat(shown, ' ') ~= p.name then return p.id .. ' shows "' .. table.concat(shown, ' ') .. '"' end
  if parts.knob then add(parts.knob, p.id .. ' knob') end
  if parts.value then add(parts.value, p.id .. ' value') end
  for k, b in ipairs(parts.choices or {}) do
    if width(p.choices[k]) > b.w - 4 then return p.id .. ': choice "' .. p.choices[k] .. '" wider than its button' end
    add(b, p.id .. ' choice ' .. k)
  end
end
-- Two things touch when fewer than two pixels lie between them.
local GAP = 2
for a = 1, #rects do
  local r = rects[a].r
  if r.x < 0 or r.y < 56 or r.x + r.w > info.defaultViewWidth or r.y + r.h > info.defaultViewHeight then
    return rects[a].what .. ' outside the panel'
  end
  for b = a + 1, #rects do
    local s = rects[b].r
    if r.x < s.x + s.w + GAP and s.x < r.x + r.w + GAP and r.y < s.y + s.h + GAP and s.y < r.y + r.h + GAP then
      return rects[a].what .. ' touches ' .. rects[b].what
    end
  end
end
return 'ok'
)lua"),
              "ok");
}

} // namespace
