# JUCE 7 from Debian's juce-modules-source, compiled once into tw_juce. Targets that need JUCE link
# tw_juce and get its include paths and definitions; nobody else includes JUCE.
#
# The real-host tests need JUCE's VST 2 hosting, which only juce_audio_processors.cpp compiles; the
# option changes nothing else in the modules (it only adds the VSTPluginFormat declaration). So every
# other module is compiled once into the object library tw_juce_modules, and each complete JUCE
# library is those objects plus its own build of juce_audio_processors.cpp: tw_juce with no plug-in
# hosting for everything we ship, and variants made with tw_juce_variant() for test programs. A
# program links exactly one of them.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

set(TW_JUCE_PROCESSORS_SOURCE "${JUCE_MODULES_DIR}/juce_audio_processors/juce_audio_processors.cpp")
get_target_property(tw_juce_processor_sources juce_audio_processors INTERFACE_SOURCES)
list(FIND tw_juce_processor_sources "${TW_JUCE_PROCESSORS_SOURCE}" tw_juce_processors_index)
if(tw_juce_processors_index EQUAL -1)
  message(FATAL_ERROR "juce_audio_processors does not list ${TW_JUCE_PROCESSORS_SOURCE}")
endif()
list(REMOVE_ITEM tw_juce_processor_sources "${TW_JUCE_PROCESSORS_SOURCE}")
set_target_properties(juce_audio_processors PROPERTIES INTERFACE_SOURCES "${tw_juce_processor_sources}")

add_library(tw_juce_modules OBJECT)
target_link_libraries(tw_juce_modules
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_devices
    juce::juce_audio_formats juce::juce_audio_utils juce::juce_audio_processors
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::TW_JUCE_CODECS Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tw_juce_modules PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_JACK=1 JUCE_ALSA=1
  JUCE_STANDALONE_APPLICATION=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_USE_DARK_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0)
target_compile_options(tw_juce_modules PRIVATE -w)

# tw_juce_variant(<target> [DEFINITIONS defs...] [INCLUDES dirs...])
# A complete static JUCE library: the shared module objects plus juce_audio_processors.cpp compiled
# with the given definitions and include directories, which its consumers see too.
function(tw_juce_variant target)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;INCLUDES" ${ARGN})
  add_library(${target} STATIC "${TW_JUCE_PROCESSORS_SOURCE}")
  # Linked directly, the object library puts its objects into this archive; consumers of the archive
  # get only its usage requirements, so no program receives the module objects twice.
  target_link_libraries(${target} PUBLIC tw_juce_modules)
  target_include_directories(${target} PUBLIC
    ${ARG_INCLUDES} $<TARGET_PROPERTY:tw_juce_modules,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PUBLIC
    ${ARG_DEFINITIONS} $<TARGET_PROPERTY:tw_juce_modules,COMPILE_DEFINITIONS>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:tw_juce_modules,COMPILE_OPTIONS>)
endfunction()

tw_juce_variant(tw_juce DEFINITIONS JUCE_PLUGINHOST_VST=0)
