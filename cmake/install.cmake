# Install rules and packages.
#
# The program reads ../configs/ beside its own directory, so it installs into bin/ under the prefix:
# `cmake --install build --prefix /path/to/installation` puts it beside the installation's configs/.
# The manual page and the bash completion go to their standard places under the same prefix.
#
# Packages (`cpack` in a Release build directory, or scripts/package.sh): a .deb installing under
# /usr, its run-time dependencies computed from the binary by dpkg-shlibdeps, and a .tar.gz of the
# same tree (bin/, share/) to unpack into an installation.
# The documentation directory under the package's name, as Debian lays it out.
set(CMAKE_INSTALL_DOCDIR share/doc/kelvo-migration-tool CACHE PATH "Documentation (README.md)")
include(GNUInstallDirs)

install(TARGETS KelvoMigrationTool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, as man-db and the Debian policy expect; -n keeps the
# archive free of a time stamp so that two builds give the same bytes.
find_program(KMT_GZIP gzip REQUIRED)
set(KMT_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/KelvoMigrationTool.1.gz)
add_custom_command(
  OUTPUT ${KMT_MAN_PAGE}
  COMMAND ${KMT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/KelvoMigrationTool.1 > ${KMT_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/KelvoMigrationTool.1
  VERBATIM)
add_custom_target(kmt_man_page ALL DEPENDS ${KMT_MAN_PAGE})
install(FILES ${KMT_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/docs/KelvoMigrationTool.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME KelvoMigrationTool)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Debian policy's two documents of every package: the copyright and the changelog,
# compressed like the manual page.
set(KMT_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${KMT_CHANGELOG}
  COMMAND ${KMT_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${KMT_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(kmt_changelog ALL DEPENDS ${KMT_CHANGELOG})
install(FILES ${KMT_CHANGELOG} ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME kelvo-migration-tool)
set(CPACK_PACKAGE_VENDOR "KelvoMigrationTool developers")
set(CPACK_PACKAGE_CONTACT "KelvoMigrationTool developers <maintainers@users.noreply.c-seed-83c62e1e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "moves a Talvik server's configuration and topology to Talvik Sorn")
# Lines of at most 80 characters, as the package's description shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "KelvoMigrationTool moves the configuration and topology of a Talvik server
(3.2.8 to 3.2.13) to Talvik Sorn (1.1 to 1.7.2). An export on the legacy
server's host writes a data directory of JSON and image files; an import on
the new server's host re-creates everything there, resuming where an earlier
run stopped. Each run names the server installation it works on with
--installation DIR (or KELVO_INSTALLATION) and writes nothing under /usr.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)
set(CPACK_KMT_BUILD_TYPE ${CMAKE_BUILD_TYPE})

set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
