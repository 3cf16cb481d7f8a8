# The Debian package (scripts/package.sh): what the install rules put under
# the prefix, plus the documents Debian asks for, built by CPack's DEB
# generator with dependencies taken from the binaries (dpkg-shlibdeps).
include(GNUInstallDirs)

set(ODOMIRA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/odomira)
set(ODOMIRA_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
# Both are read here: a change to either configures anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${ODOMIRA_DEBIAN_DIR}/changelog ${PROJECT_SOURCE_DIR}/README.md)

# The changelog's newest entry names the version that is packaged.
file(STRINGS ${ODOMIRA_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^odomira \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog starts with \"${changelog_head}\"; "
                        "its newest entry must be for version ${PROJECT_VERSION}")
endif()

install(FILES ${ODOMIRA_DEBIAN_DIR}/copyright DESTINATION ${ODOMIRA_DOC_DIR})
odomira_gzip_file(${ODOMIRA_DEBIAN_DIR}/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${ODOMIRA_DOC_DIR})

# The README's device file example, taken from the README itself so the two
# cannot drift apart.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(REGEX MATCH "```ini\n(\\[Printer1\\]\n; A network printer[^`]*)```" example "${readme}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "README.md has no device file example starting with "
                        "\"[Printer1]\" and \"; A network printer\"")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/debian/devices.ini
    "; Example Odomira device file: copy it to ~/.config/odomira/devices.ini\n"
    "; (or /etc/xdg/odomira/devices.ini) and keep the group you need as [Printer1].\n"
    "; README section \"Device configuration\" lists every key.\n\n"
    "${CMAKE_MATCH_1}")
install(FILES ${CMAKE_BINARY_DIR}/debian/devices.ini DESTINATION ${ODOMIRA_DOC_DIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME odomira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Odomira team <odomira@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "usage counters of POS receipt printers")
# CPack puts the summary first and indents the body as a control file needs.
set(CPACK_PACKAGE_DESCRIPTION
    "Odomira shows, clears and prints the maintenance counters of a POS receipt
printer (characters printed, lines fed, head energizings, cuts, hours of
operation and more) over a network, serial or USB link.

The package holds the window (odomira), the command-line tool for scripts,
fleets and Prometheus (odomira-cli), and the virtual printer served on a TCP
port for demonstrations and tests (printer-sim).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by dpkg-shlibdeps: Qt's platform plugins (xcb for the window,
# offscreen for printer-sim's pictures) and the receipt pictures' font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
