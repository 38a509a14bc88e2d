# Project-wide helpers: every folder is one static library, every test folder one GoogleTest program.

# tw_library(<name> [DEPS targets...] [SOURCES files...])
# Builds tw_<name> from the listed sources, or from every .cpp/.c below the current folder.
# Includes are written from the repository root: #include "platform/random.h".
# A folder of headers only makes an interface target that carries the includes and dependencies. A
# library with neither sources nor headers, or a SOURCES list that came out empty, is a configure
# error: a missing folder or a glob that found nothing would otherwise leave an empty target behind.
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if("SOURCES" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "tw_${name}: SOURCES lists no file (${CMAKE_CURRENT_SOURCE_DIR})")
  endif()
  set(globbed FALSE)
  if(NOT ARG_SOURCES)
    set(globbed TRUE)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  endif()
  tw_record_library(${name} ${globbed} "${ARG_SOURCES}" "${ARG_DEPS}")
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.hpp")
    if(NOT headers)
      message(FATAL_ERROR "tw_${name}: no sources and no headers in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    add_library(tw_${name} INTERFACE)
    target_include_directories(tw_${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(tw_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(tw_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tw_${name} PUBLIC "${CMAKE_SOURCE_DIR}")
  target_link_libraries(tw_${name} PUBLIC ${ARG_DEPS})
endfunction()

# The list of libraries that tw_write_library_list writes: a line a library,
#   tw_<name> <folder> <globbed: 1 when its sources are every file below its folder> sources... | deps...
# with paths from the source root and only the dependencies that are libraries of this tree.
function(tw_record_library name globbed sources deps)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(row "tw_${name} ${folder}")
  if(globbed)
    string(APPEND row " 1")
  else()
    string(APPEND row " 0")
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH source "${CMAKE_SOURCE_DIR}" "${source}")
    string(APPEND row " ${source}")
  endforeach()
  string(APPEND row " |")
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^tw_")
      string(APPEND row " ${dep}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TW_LIBRARY_ROWS "${row}")
endfunction()

function(tw_write_library_list file)
  get_property(rows GLOBAL PROPERTY TW_LIBRARY_ROWS)
  list(JOIN rows "\n" text)
  file(WRITE "${file}" "${text}\n")
endfunction()

# tw_test(<name> [DEPS targets...] [SOURCES files...] [LABELS labels...] [PROPERTIES key value...])
# Builds test_<name> from the listed sources or every .cpp in the current folder, registers its
# cases with CTest. Label "engine" marks tests that need no JUCE and run in the sanitizer build.
# PROPERTIES are added to every case (a RESOURCE_LOCK, for one). A test without sources is a configure
# error, not a test that is quietly left out.
function(tw_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;LABELS;PROPERTIES" ${ARGN})
  if("SOURCES" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "test_${name}: SOURCES lists no file (${CMAKE_CURRENT_SOURCE_DIR})")
  endif()
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "test_${name}: no .cpp file in ${CMAKE_CURRENT_SOURCE_DIR}")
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

# tw_test_folders([SUPPORT folders...])
# Adds every child folder of the current folder, in name order. Each child holds tests and has its own
# CMakeLists.txt; a child without one is a configure error (its tests would be left out without a
# word). SUPPORT names the children that hold only code other test folders compile in; each of them
# must exist and have no CMakeLists.txt.
function(tw_test_folders)
  cmake_parse_arguments(ARG "" "" "SUPPORT" ${ARGN})
  foreach(support IN LISTS ARG_SUPPORT)
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${support}")
      message(FATAL_ERROR "Support folder ${support} is missing in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${support}/CMakeLists.txt")
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${support} has a CMakeLists.txt: take it off the SUPPORT list")
    endif()
  endforeach()
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" OR child IN_LIST ARG_SUPPORT)
      continue()
    endif()
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      message(FATAL_ERROR "Test folder ${CMAKE_CURRENT_SOURCE_DIR}/${child} has no CMakeLists.txt "
                          "(a folder of support code only goes on the SUPPORT list of tw_test_folders)")
    endif()
    add_subdirectory(${child})
  endforeach()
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
