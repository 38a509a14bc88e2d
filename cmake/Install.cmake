# What `cmake --install build --prefix P` puts where, in the layout Linux hosts scan:
#   P/share/tinewood/                         the installation folder      (component data):
#       support.lua, products/, src/
#   P/share/tinewood/bin64/Tinewood Shared.bin  the instrument's library, the one copy (component vst2)
#   P/lib/vst/tinewood_vst.so                 the VST 2 plug-in: a link to that library (component vst2)
#   P/lib/vst3/Tinewood.vst3/                 the VST 3 bundle             (component vst3)
#   P/lib/vst3/tinewood_vst.so                the library the bundle loads: a link (component vst3)
#   P/bin/tinewood_standalone                 the standalone program       (component standalone)
# The programs find P/share/tinewood from where they (or the files the links name) lie
# (platform/paths.h), so the prefix can be moved as a whole. `--strip` strips the library too.
# Targets that this build does not make are left out.
set(TW_INSTALL_DATA_DIR "share/tinewood")
set(TW_SHARED_LIBRARY_NAME "Tinewood Shared.bin")

# A relative symbolic link at P/<folder>/tinewood_vst.so to the installed library, `up` folders up.
function(tw_install_library_link folder up component)
  install(CODE "
    set(_folder \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}\")
    file(MAKE_DIRECTORY \"\${_folder}\")
    file(CREATE_LINK \"${up}${TW_INSTALL_DATA_DIR}/bin64/${TW_SHARED_LIBRARY_NAME}\" \"\${_folder}/tinewood_vst.so\" SYMBOLIC)
    message(STATUS \"Installing: \${_folder}/tinewood_vst.so (link)\")
  " COMPONENT ${component})
endfunction()

if(TARGET tinewood_vst)
  install(PROGRAMS "$<TARGET_FILE:tinewood_vst>" DESTINATION "${TW_INSTALL_DATA_DIR}/bin64"
          RENAME "${TW_SHARED_LIBRARY_NAME}" COMPONENT vst2)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TW_INSTALL_DATA_DIR}/bin64/${TW_SHARED_LIBRARY_NAME}\")
    endif()
  " COMPONENT vst2)
  tw_install_library_link("lib/vst" "../../" vst2)
endif()
if(TARGET tinewood_vst3)
  install(TARGETS tinewood_vst3 LIBRARY DESTINATION "lib/vst3/Tinewood.vst3/Contents/x86_64-linux"
          COMPONENT vst3)
  # The bundle loads the instrument library that lies beside it (VST 3 hosts pass over a plain .so).
  if(TARGET tinewood_vst)
    tw_install_library_link("lib/vst3" "../../" vst3)
  endif()
endif()
if(TARGET tinewood_standalone)
  install(TARGETS tinewood_standalone RUNTIME DESTINATION "bin" COMPONENT standalone)
endif()
install(DIRECTORY "${CMAKE_SOURCE_DIR}/installation/" DESTINATION "${TW_INSTALL_DATA_DIR}" COMPONENT data)
