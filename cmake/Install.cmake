# What `cmake --install` puts where (prefix /usr/local by default, DESTDIR honoured),
# and the Debian package built from it with CPack.
include(GNUInstallDirs)

# The manual pages carry the project version in their title line.
foreach(program korvanta korvanta-capture korvanta-reg)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/res/man/${program}.1.in
                 ${PROJECT_BINARY_DIR}/generated/man/${program}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/generated/man/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The metainfo's releases are a history, each with its own date, so they stay
# literal; the newest must be the version being built.
set(kv_metainfo_file ${PROJECT_SOURCE_DIR}/res/io.github.korvanta.korvanta.metainfo.xml)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kv_metainfo_file})
file(READ ${kv_metainfo_file} kv_metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" kv_release "${kv_metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "res/io.github.korvanta.korvanta.metainfo.xml: the newest <release> is "
                      "\"${CMAKE_MATCH_1}\"; add one for ${PROJECT_VERSION}")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/res/korvanta.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/io.github.korvanta.korvanta.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/res/korvanta.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME korvanta.svg)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/korvanta-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME korvanta.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/skin.smf DESTINATION ${CMAKE_INSTALL_DATADIR}/korvanta)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvanta developers <korvanta@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Traffic readout and tray companion for the Ostrel client")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvanta shows the chosen network interface's traffic and connection state in an
always-on-top window and a tray icon, launches the Ostrel client, and comes with
korvanta-capture, a packet capture and logging tool, and korvanta-reg, a tool for
its registry store.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, passwd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
