# JUCE 7 from Debian's juce-modules-source, compiled once into tw_juce. Targets that need JUCE link
# tw_juce and get its include paths and definitions; nobody else includes JUCE.
find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(TW_JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)

add_library(tw_juce STATIC)
target_link_libraries(tw_juce
  PRIVATE
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_gui_extra juce::juce_audio_basics juce::juce_audio_devices
    juce::juce_audio_formats juce::juce_audio_utils juce::juce_audio_processors
  PUBLIC
    juce::juce_recommended_config_flags
    PkgConfig::TW_JUCE_CODECS Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(tw_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_JACK=1 JUCE_ALSA=1
  JUCE_STANDALONE_APPLICATION=0 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_USE_DARK_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_PLUGINHOST_VST=0 JUCE_PLUGINHOST_VST3=0 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0)
target_compile_options(tw_juce PRIVATE -w)
# Consumers see JUCE's headers and definitions without compiling its sources again.
target_include_directories(tw_juce INTERFACE $<TARGET_PROPERTY:tw_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tw_juce INTERFACE $<TARGET_PROPERTY:tw_juce,COMPILE_DEFINITIONS>)
