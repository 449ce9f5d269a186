# Install layout and desktop integration.
#
#   bin/pictorelle, bin/pictorelle-batch
#   share/pictorelle/assets/          the program's resource files (looked up as ../share/pictorelle
#                                     from the program's folder, so the prefix can be anywhere)
#   share/applications/, share/metainfo/, share/icons/hicolor/NxN/apps/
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
install(FILES ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 22 24 32 48 64 128)
  install(FILES ${PICTORELLE_PACKAGING_DIR}/icons/${size}x${size}/${PICTORELLE_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
# The 256-pixel icon is the program's own asset.
install(FILES ${CMAKE_SOURCE_DIR}/assets/quorvane_icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${PICTORELLE_APP_ID}.png)

if(PICTORELLE_BUILD_TESTS)
  add_test(NAME desktop_entry_validates
           COMMAND desktop-file-validate ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.desktop)
  add_test(NAME metainfo_validates
           COMMAND appstreamcli validate --no-net --explain
                   ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.metainfo.xml)
  add_test(NAME install_layout
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_BINARY_DIR})
endif()
