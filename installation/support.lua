-- Start-up script of every Lua state of Tinewood: makes the installation's scripts reachable by
-- require. It finds the installation through the extended getenv (PROGRAMFILES(X86) names the
-- installation folder) and the product through PRODUCT_DIRECTORY, which the state's prologue sets.
-- The development tree (ORV_LOAD_FROM_BUILD_DIRECTORY) replaces this script with the same layout.

local root = os.getenv('PROGRAMFILES(X86)')
if not root or root == '' or not PRODUCT_DIRECTORY then
  return
end
root = root:gsub('\\', '/')

local productRoot = root .. '/products/' .. PRODUCT_DIRECTORY
local prodLua = productRoot .. '/lua'
local templates = {
  prodLua .. '/?.lua', prodLua .. '/gui/?.lua', prodLua .. '/synth/?.lua', prodLua .. '/shared/?.lua',
  root .. '/src/lua/gui/?.lua', root .. '/src/lua/synth/?.lua', root .. '/src/lua/shared/?.lua',
}
package.path = table.concat(templates, ';') .. ';' .. package.path

INSTALL_ROOT = root
PRODUCT_ROOT = productRoot
