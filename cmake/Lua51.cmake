# tw_lua51: Lua 5.1 compiled as C++ (lua_error throws, so destructors run on the way out) into a
# static, position-independent archive whose symbols are hidden. Everything that runs scripts links
# this one Lua; the plug-in library carries it inside and imports no Lua symbol, so a host that
# exports a Lua of its own (Ardour exports Lua 5.3 under the same names) cannot capture its calls.
# The VST 3 and AAX wrappers and the standalone program link it the same way.
#
# The sources are Debian's lua5.1 source package with Debian's patches (C linkage of the API under
# C++, Debian's module paths, the vararg stack fix), fetched outside the repository by
# scripts/setup (scripts/fetch-lua-source). Debian's own liblua5.1-c++.a cannot serve: it is
# compiled for executables (PIE, direct references to stdout/stderr), not for a shared library.

set(TW_LUA_SOURCE_DIR "/usr/local/src/tinewood/lua5.1" CACHE PATH
    "Debian's lua5.1 source package, unpacked with its patches (scripts/fetch-lua-source puts it there)")

set(_tw_lua_src "${TW_LUA_SOURCE_DIR}/src")
if(NOT EXISTS "${_tw_lua_src}/lua.h" OR NOT EXISTS "${TW_LUA_SOURCE_DIR}/etc/lua.hpp")
  message(FATAL_ERROR "Lua 5.1 sources not found in ${TW_LUA_SOURCE_DIR}. Run scripts/setup (or "
                      "scripts/fetch-lua-source), or point TW_LUA_SOURCE_DIR at Debian's unpacked "
                      "lua5.1 source package.")
endif()
file(READ "${_tw_lua_src}/luaconf.h" _tw_luaconf)
if(NOT _tw_luaconf MATCHES "extern \"C\"")
  message(FATAL_ERROR "${TW_LUA_SOURCE_DIR} lacks Debian's patches (the API's C linkage under C++): "
                      "unpack the source package with its patches applied (scripts/fetch-lua-source).")
endif()

# The library part of Lua: no interpreter, no compiler front end.
set(_tw_lua_names
  lapi lcode ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable
  ltm lundump lvm lzio
  lauxlib lbaselib ldblib liolib lmathlib loslib ltablib lstrlib loadlib linit)
set(_tw_lua_sources "")
foreach(name IN LISTS _tw_lua_names)
  list(APPEND _tw_lua_sources "${_tw_lua_src}/${name}.c")
endforeach()
set_source_files_properties(${_tw_lua_sources} PROPERTIES LANGUAGE CXX)

# The public headers, and the multiarch header that Debian's luaconf.h includes for its module
# paths, in a folder of their own: Lua's private headers stay off every other target's path.
set(_tw_lua_include "${CMAKE_CURRENT_BINARY_DIR}/lua51/include")
foreach(header lua.h luaconf.h lualib.h lauxlib.h)
  configure_file("${_tw_lua_src}/${header}" "${_tw_lua_include}/${header}" COPYONLY)
endforeach()
configure_file("${TW_LUA_SOURCE_DIR}/etc/lua.hpp" "${_tw_lua_include}/lua.hpp" COPYONLY)
set(_tw_lua_multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
if(NOT _tw_lua_multiarch)
  set(_tw_lua_multiarch "${CMAKE_SYSTEM_PROCESSOR}-linux-gnu")
endif()
file(CONFIGURE OUTPUT "${_tw_lua_include}/lua5.1-deb-multiarch.h" CONTENT
     "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"${_tw_lua_multiarch}\"\n#endif\n")

add_library(tw_lua51 STATIC ${_tw_lua_sources})
set_target_properties(tw_lua51 PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(tw_lua51 SYSTEM PUBLIC "${_tw_lua_include}")
target_include_directories(tw_lua51 PRIVATE "${_tw_lua_src}")
# As Debian builds it: POSIX and dlopen; readline serves only the interpreter, which is left out.
target_compile_definitions(tw_lua51 PRIVATE LUA_USE_LINUX)
target_compile_options(tw_lua51 PRIVATE -w)
target_link_libraries(tw_lua51 PUBLIC m ${CMAKE_DL_LIBS})
