// The installation's own scripts, run in a bare state with the installation on the package path:
// the conversions and host texts of every Tinewood parameter, and the parameter converter's routing
// of values onto the graph.

#include "lua/lua_state.h"
#include "lua/value_formatters_lua.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Scripts : ::testing::Test {
    Scripts()
    {
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, "PRODUCT_DIRECTORY=[[tinewood]]");
        const std::string root = std::string(TW_SOURCE_DIR) + "/installation";
        const std::string path = "package.path = '" + root + "/products/tinewood/lua/shared/?.lua;" + root +
                                 "/products/tinewood/lua/synth/?.lua;" + root + "/src/lua/shared/?.lua;" + root +
                                 "/src/lua/synth/?.lua;' .. package.path";
        EXPECT_TRUE(runLuaString(state, path.c_str(), 0));
        orv::InitValueFormattersLua(state);
    }
    ~Scripts() override { closeLuaState(state); }

    // Runs the chunk and answers its first result as text, or "error: <message>".
    std::string eval(const std::string& code)
    {
        const int top = lua_gettop(state);
        std::string result;
        if (luaL_loadstring(state, code.c_str()) != 0 || lua_pcall(state, 0, 1, 0) != 0)
            result = std::string("error: ") + lua_tostring(state, -1);
        else
            result = lua_tostring(state, -1) ? lua_tostring(state, -1) : "nil";
        lua_settop(state, top);
        return result;
    }

    // Runs `body` with the editor panel's scripts on the package path and `layout`, `list` (the
    // parameters), `w`, `h` (the default view size) and `panel` (laid out at that size) defined.
    std::string evalOnDefaultPanel(const std::string& body)
    {
        const std::string gui = std::string(TW_SOURCE_DIR) + "/installation/products/tinewood/lua/gui/?.lua;";
        EXPECT_TRUE(runLuaString(state, ("package.path = '" + gui + "' .. package.path").c_str(), 0));
        return eval(R"lua(
local layout = require 'panel_layout'
local list = require 'tinewood_params'
local info = require 'app_info'
local w, h = info.defaultViewWidth, info.defaultViewHeight
local panel = layout.build(list, w, h)
)lua" + body);
    }

    lua_State* state = nullptr;
};

TEST_F(Scripts, EveryParameterRoundTripsThroughItsNormalizedValue)
{
    EXPECT_EQ(eval(R"lua(
local params = require 'params'
local list = require 'tinewood_params'
for i, p in ipairs(list) do
  for _, n in ipairs({ 0, 0.1, 0.25, 0.5, 0.77, 1 }) do
    local plain = params.fromNormal(p, n)
    local back = params.fromNormal(p, params.toNormal(p, plain))
    if math.abs(back - plain) > 1e-9 * math.max(1, math.abs(plain)) then
      return p.id .. ' at ' .. n .. ': ' .. plain .. ' came back as ' .. back
    end
    local d = params.toNormal(p, params.default(p))
    if d < 0 or d > 1 then return p.id .. ' default out of range' end
  end
end
return 'ok'
)lua"),
              "ok");
}

TEST_F(Scripts, HostTextsAreAsciiAndFitTheirLength)
{
    EXPECT_EQ(eval(R"lua(
local params = require 'params'
params.useRobotoFormatting()
local list = require 'tinewood_params'
for i, p in ipairs(list) do
  for _, n in ipairs({ 0, 0.3, 1 }) do
    local text = params.formatAscii(p, params.fromNormal(p, n), 8)
    if #text > 8 or text:find('[^\32-\126]') or text == '' then
      return p.id .. ' shows "' .. text .. '"'
    end
  end
end
return 'ok'
)lua"),
              "ok");
    EXPECT_EQ(eval("local params = require 'params' return params.formatAscii({ format = 'hz' }, 1234.5, 8)"),
              "1.23 kHz");
    EXPECT_EQ(eval("local params = require 'params' return params.formatAscii({ format = 'db', decimals = 1 }, 0.25, 8)"),
              "-12.0 dB");
    EXPECT_EQ(eval("local params = require 'params' return params.formatAscii({ format = 'seconds' }, 0.05, 8)"),
              "50 ms");
    EXPECT_EQ(eval("local util = require 'util' return util.parseNumber('0.5') + util.parseNumber('2')"), "2.5");
    // A named formatter of the system, with the description's display transform.
    EXPECT_EQ(eval("local params = require 'params' return params.format({ formatter = 'percent', min = 0, max = 1,"
                   " display = function(x) return x / 2 end }, 0.5)"),
              eval("return orvValueFormatters.get('percent'):ValueToString(0.25, 0, 0.5, 0)"));
}

// The converter with a parameter set of the test's own: direct, panel-range and mapped targets, one
// whose module the graph does not have, and one driving a list of targets (the unresolved one skipped).
TEST_F(Scripts, TheConverterRoutesValuesOntoResolvedTargetsOnly)
{
    EXPECT_EQ(eval(R"lua(
package.preload['fixture_params'] = function() return {
  { id = 'a', name = 'A', min = 0, max = 1, default = 0.7, target = { module = 'out', parameter = 'Gain', direct = true } },
  { id = 'b', name = 'B', min = 0, max = 10, default = 5, target = { module = 'out', parameter = 'Pan' } },
  { id = 'c', name = 'C', min = 0, max = 1200, default = 600,
    target = { module = 'out', parameter = 'Gain', direct = true, map = function(cents) return cents / 1200 end } },
  { id = 'd', name = 'D', min = 0, max = 1, default = 0, target = { module = 'missing', parameter = 'Gain' } },
  { id = 'e', name = 'E', min = 0, max = 1, default = 0 },
  { id = 'f', name = 'F', min = 0, max = 1, default = 0.5,
    target = { { module = 'out', parameter = 'Gain', direct = true },
               { module = 'missing', parameter = 'Gain' },
               { module = 'out', parameter = 'Pan', direct = true, map = function(x) return 2 * x end } } },
} end
local c = require 'multi_parameter_converter'
local object = {}
c.createConverterForObject(object, 'fixture_params')
local log = {}
local access = {
  getModuleIdFromName = function(name) if name == 'out' then return 5 end end,
  getParameterIdFromName = function(module, name) if name == 'Gain' then return 2 elseif name == 'Pan' then return 3 end end,
  setDirectParameter = function(m, p, v) log[#log + 1] = m .. ':' .. p .. '=' .. v end,
  setParameter = function(m, p, v) log[#log + 1] = m .. ':' .. p .. '~' .. v end,
}
c.initOldSchoolParametersForObject(object, access)
c.setOldSchoolParameterForObject(object, 1, 0.25)
c.setOldSchoolParameterForObject(object, 3, 300)
c.setOldSchoolParameterForObject(object, 5, 0.5)
c.setOldSchoolParameterForObject(object, 6, 0.25)
c.setOldSchoolParameterForObject(object, 99, 1)
return table.concat(log, ' ') .. ' | ' .. c.getParameterCountForObject(object) .. ' '
  .. c.getExportedParameterCountForObject(object) .. ' ' .. c.getOldSchoolParameterForObject(object, 5)
  .. ' ' .. #c.getRequiredOldSchoolOutputFloatForObject(object)
)lua"),
              "5:2=0.7 5:3~63.5 5:2=0.5 5:2=0.5 5:3=1 5:2=0.25 5:2=0.25 5:2=0.25 5:3=0.5 | 6 6 0.5 0");
}

} // namespace

namespace {

// The converter's state never collects while the synth runs (the audio thread calls into it), so
// its per-value work must allocate nothing: after a first pass (which may grow the Lua stack), any
// number of values of every parameter, sensible or not, leave the state's memory exactly as it was.
TEST_F(Scripts, TheConverterAllocatesNothingPerValue)
{
    EXPECT_EQ(eval(R"lua(
local converter = require 'multi_parameter_converter'
local object = {}
converter.createConverterForObject(object, 'tinewood_params')
local function none() end
local access = {
  getParameter = function() return 0 end, setParameter = none,
  getDirectParameter = function() return 0 end, setDirectParameter = none,
  getModuleIdFromName = function() return 1 end, getParameterIdFromName = function() return 2 end,
}
converter.initOldSchoolParametersForObject(object, access)
local count = converter.getParameterCountForObject(object)
local values = { -1e30, -3, 0, 0.25, 0.5, 1, 2, 7.5, 64, 1e9, 1 / 0, -1 / 0, 0 / 0 }
local function sweep()
  for i = 1, count do
    for v = 1, #values do
      converter.setOldSchoolParameterForObject(object, i, values[v])
      converter.getOldSchoolParameterForObject(object, i)
    end
  end
end
collectgarbage('collect')
collectgarbage('stop')
sweep()
local before = collectgarbage('count')
for pass = 1, 200 do sweep() end
local after = collectgarbage('count')
collectgarbage('restart')
if after ~= before then return 'grew by ' .. (after - before) * 1024 .. ' bytes' end
return 'ok'
)lua"),
              "ok");
}

// The editor panel's layout: every parameter gets a control inside the panel's default size, inside
// its group's box, and no two controls overlap.
TEST_F(Scripts, PanelLayoutGivesEveryParameterItsOwnControlInsideThePanel)
{
    EXPECT_EQ(evalOnDefaultPanel(R"lua(
if panel.height > h then return 'panel needs ' .. panel.height .. ' of ' .. h end
local function inside(c, b) return c.x >= b.x and c.y >= b.y and c.x + c.w <= b.x + b.w and c.y + c.h <= b.y + b.h end
local function overlap(a, b) return a.x < b.x + b.w and b.x < a.x + a.w and a.y < b.y + b.h and b.y < a.y + a.h end
for i, p in ipairs(list) do
  local c = panel.cells[i]
  if not c then return p.id .. ' has no control' end
  if not inside(c, { x = 0, y = layout.HEADER, w = w, h = h - layout.HEADER }) then return p.id .. ' outside' end
  local box
  for _, b in ipairs(panel.boxes) do if b.name == p.group then box = b end end
  if not (box and inside(c, box)) then return p.id .. ' outside its group' end
  for j = i + 1, #list do
    if overlap(c, panel.cells[j]) then return p.id .. ' overlaps ' .. list[j].id end
  end
  if layout.hit(panel.cells, c.x + c.w / 2, c.y + c.h / 2) ~= i then return p.id .. ' not hit' end
end
if layout.hit(panel.cells, 2, 2) ~= nil then return 'title band hit' end
return 'ok'
)lua"),
              "ok");
}

// The panel fills its window: the groups' rows reach down to the bottom margin, at every zoom's
// window (the layout is made at 100 % and scaled).
TEST_F(Scripts, PanelLayoutFillsTheWindow)
{
    EXPECT_EQ(evalOnDefaultPanel(R"lua(
local bottom, right = 0, 0
for _, b in ipairs(panel.boxes) do
  bottom = math.max(bottom, b.y + b.h)
  right = math.max(right, b.x + b.w)
end
if h - bottom > 2 * layout.MARGIN then return 'empty below the groups: ' .. (h - bottom) end
if w - right > 2 * layout.MARGIN + 8 then return 'empty right of the groups: ' .. (w - right) end
return 'ok'
)lua"),
              "ok");
}

} // namespace
