# Install layout.
#
#   bin/pictorelle, bin/pictorelle-batch
#   share/pictorelle/assets/          the program's resource files (looked up as ../share/pictorelle
#                                     from the program's folder, so the prefix can be anywhere)
#   share/icons/hicolor/NxN/apps/
#
# "bin" and "share" are fixed rather than taken from GNUInstallDirs: the program finds its
# resources by that relative layout.

set(PICTORELLE_APP_ID com.orvelline.Pictorelle)
set(PICTORELLE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

if(TARGET pictorelle)
  install(TARGETS pictorelle RUNTIME DESTINATION bin)
endif()
if(TARGET pictorelle-batch)
  install(TARGETS pictorelle-batch RUNTIME DESTINATION bin)
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets DESTINATION share/pictorelle)
foreach(size 16 22 24 32 48 64 128)
  install(FILES ${PICTORELLE_PACKAGING_DIR}/icons/${size}x${size}/${PICTORELLE_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# The 256-pixel icon is the program's own asset.
install(FILES ${CMAKE_SOURCE_DIR}/assets/quorvane_icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${PICTORELLE_APP_ID}.png)
