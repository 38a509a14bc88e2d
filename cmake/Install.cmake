# What `cmake --install build --prefix P` puts where, in the layout Linux hosts scan:
#   P/lib/vst/tinewood_vst.so                 the VST 2 plug-in            (component vst2)
#   P/lib/vst3/Tinewood.vst3/                 the VST 3 bundle             (component vst3)
#   P/lib/vst3/tinewood_vst.so                the library the bundle loads (component vst3)
#   P/bin/tinewood_standalone                 the standalone program       (component standalone)
#   P/share/tinewood/                         the installation folder      (component data):
#       support.lua, products/, src/ and bin64/"Tinewood Shared.bin", the library the wrappers load
# The programs find P/share/tinewood from where they lie (platform/paths.h), so the prefix can be
# moved as a whole. Targets that this build does not make are left out.
set(TW_INSTALL_DATA_DIR "share/tinewood")

if(TARGET tinewood_vst)
  install(TARGETS tinewood_vst LIBRARY DESTINATION "lib/vst" COMPONENT vst2)
  install(PROGRAMS "$<TARGET_FILE:tinewood_vst>" DESTINATION "${TW_INSTALL_DATA_DIR}/bin64"
          RENAME "Tinewood Shared.bin" COMPONENT vst2)
endif()
if(TARGET tinewood_vst3)
  install(TARGETS tinewood_vst3 LIBRARY DESTINATION "lib/vst3/Tinewood.vst3/Contents/x86_64-linux"
          COMPONENT vst3)
  # The bundle loads the instrument library that lies beside it (VST 3 hosts pass over a plain .so).
  if(TARGET tinewood_vst)
    install(TARGETS tinewood_vst LIBRARY DESTINATION "lib/vst3" COMPONENT vst3)
  endif()
endif()
if(TARGET tinewood_standalone)
  install(TARGETS tinewood_standalone RUNTIME DESTINATION "bin" COMPONENT standalone)
endif()
install(DIRECTORY "${CMAKE_SOURCE_DIR}/installation/" DESTINATION "${TW_INSTALL_DATA_DIR}" COMPONENT data)
