# Install layout, desktop integration and the Debian package.
#
#   bin/pictorelle, bin/pictorelle-batch
#   share/pictorelle/assets/          the program's resource files (looked up as ../share/pictorelle
#                                     from the program's folder, so the prefix can be anywhere)
#   share/applications/, share/metainfo/, share/icons/hicolor/NxN/apps/
#   share/doc/pictorelle/copyright     our licence and those of the font data built in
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
install(FILES ${PICTORELLE_PACKAGING_DIR}/copyright DESTINATION share/doc/pictorelle)
# The 256-pixel icon is the program's own asset.
install(FILES ${CMAKE_SOURCE_DIR}/assets/quorvane_icon.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${PICTORELLE_APP_ID}.png)

# ---- Debian package: cpack -G DEB (or scripts/make-deb.sh) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictorelle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvelline)
set(CPACK_PACKAGE_CONTACT "Orvelline <support@orvelline.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch photo to WebP converter with a Japanese interface")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pictorelle turns batches of photos (JPEG, PNG, WebP, HEIC, BMP) into WebP files\n\
ready for the web: one title names the whole list, files are numbered in\n\
shooting-date order, and existing files are never overwritten. Includes\n\
pictorelle-batch, the same conversion without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the linker cannot see: the Japanese interface and stamp fonts, and libheif's HEVC decoder
# (libde265), without which HEIC photos cannot be read. In Debian 12 libheif1 links libde265
# itself; later releases split it into a plug-in package, which the alternative names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk, fonts-ipafont-gothic, fonts-ipafont-mincho, libheif1, libheif-plugin-libde265 | libde265-0")
# Qt's own dialogs in Japanese, and xdg-open for showing the output folder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n, xdg-utils, fonts-symbola")
include(CPack)

if(PICTORELLE_BUILD_TESTS)
  add_test(NAME desktop_entry_validates
           COMMAND desktop-file-validate ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.desktop)
  add_test(NAME metainfo_validates
           COMMAND appstreamcli validate --no-net --explain
                   ${PICTORELLE_PACKAGING_DIR}/${PICTORELLE_APP_ID}.metainfo.xml)
  add_test(NAME install_layout
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check_install.sh ${CMAKE_BINARY_DIR})
  add_test(NAME debian_package
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/check_deb.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 600)
endif()
