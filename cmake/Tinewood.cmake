# Project-wide helpers: every folder is one static library, every test folder one GoogleTest program.

# tw_library(<name> [DEPS targets...] [SOURCES files...])
# Builds tw_<name> from the listed sources, or from every .cpp/.c below the current folder.
# Includes are written from the repository root: #include "platform/random.h".
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  if(NOT ARG_SOURCES)
    # Headers only (or nothing yet): an interface target carries the includes and dependencies.
    add_library(tw_${name} INTERFACE)
    target_include_directories(tw_${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(tw_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(tw_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tw_${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(tw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# tw_test(<name> [DEPS targets...] [SOURCES files...] [LABELS labels...] [PROPERTIES key value...])
# Builds test_<name> from the listed sources or every .cpp in the current folder, registers its
# cases with CTest. Label "engine" marks tests that need no JUCE and run in the sanitizer build.
# PROPERTIES are added to every case (a RESOURCE_LOCK, for one).
function(tw_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;LABELS;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    message(STATUS "test_${name}: no sources yet")
    return()
  endif()
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS engine)
  endif()
  # NO_PRETTY_VALUES: a case is named by its name generator alone, never by the printed bytes of its
  # parameter (which hold addresses that change every run and break ctest -R and --rerun-failed).
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# tw_host_library(<target> <version script>)
# For every library that hosts load (the VST 2 plug-in, the VST 3 and AAX wrappers): exports only the
# names the version script lists, keeps every symbol of the archives linked in (the engine, Lua,
# LuaSocket, zlib) private, and refuses undefined symbols at link time. Such a library imports only
# the C and C++ runtimes and versioned system libraries, so a host's own symbols (Ardour's Lua) cannot
# capture its calls. tests/host_isolation checks every library registered here.
function(tw_host_library target exports_map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports_map}" "LINKER:--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports_map}")
  set_property(GLOBAL APPEND PROPERTY TW_HOST_LIBRARIES "$<TARGET_FILE:${target}>|${exports_map}")
endfunction()
