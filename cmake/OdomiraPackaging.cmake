# The Debian packages (scripts/package.sh): what the install rules put under
# the prefix, plus the documents Debian asks for, built by CPack's DEB
# generator with dependencies taken from the binaries (dpkg-shlibdeps). Two
# packages from one source: odomira (the window, with printer-sim, which
# draws receipts with Qt GUI) and odomira-cli (the command line and the
# exporter service, with no Qt GUI library), so that a headless exporter
# host installs no GUI. Install rules pick their package by component:
# "window" by default, "cli" for everything under cli/.
include(GNUInstallDirs)

set(ODOMIRA_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(ODOMIRA_CLI_DEBIAN_DIR ${ODOMIRA_DEBIAN_DIR}/odomira-cli)
# Both are read here: a change to either configures anew.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${ODOMIRA_DEBIAN_DIR}/changelog ${PROJECT_SOURCE_DIR}/README.md)

# The changelog's newest entry names the version that is packaged.
file(STRINGS ${ODOMIRA_DEBIAN_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^odomira \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/debian/changelog starts with \"${changelog_head}\"; "
                        "its newest entry must be for version ${PROJECT_VERSION}")
endif()

odomira_gzip_file(${ODOMIRA_DEBIAN_DIR}/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(package IN ITEMS odomira odomira-cli)
    if(package STREQUAL odomira)
        set(component window)
    else()
        set(component cli)
    endif()
    install(FILES ${ODOMIRA_DEBIAN_DIR}/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
set(ODOMIRA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/odomira)
set(ODOMIRA_CLI_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/odomira-cli)

# The exporter service: its unit, its options and its device file (both
# conffiles), and the alert rules with their tests. Under /etc and /lib for
# the package (prefix /usr); under the prefix for any other install.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ODOMIRA_UNIT_DIR /lib/systemd/system)
    set(ODOMIRA_ETC_DIR /etc)
else()
    set(ODOMIRA_UNIT_DIR lib/systemd/system)
    set(ODOMIRA_ETC_DIR ${CMAKE_INSTALL_SYSCONFDIR})
endif()
install(FILES ${ODOMIRA_CLI_DEBIAN_DIR}/odomira-exporter.service
    DESTINATION ${ODOMIRA_UNIT_DIR} COMPONENT cli)
install(FILES ${ODOMIRA_CLI_DEBIAN_DIR}/odomira-exporter.default
    DESTINATION ${ODOMIRA_ETC_DIR}/default RENAME odomira-exporter COMPONENT cli)
install(FILES ${ODOMIRA_CLI_DEBIAN_DIR}/devices.ini
    DESTINATION ${ODOMIRA_ETC_DIR}/odomira COMPONENT cli)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/prometheus/odomira-alerts.yml
              ${PROJECT_SOURCE_DIR}/contrib/prometheus/odomira-alerts.test.yml
              ${PROJECT_SOURCE_DIR}/contrib/prometheus/odomira-forecast.yml
              ${PROJECT_SOURCE_DIR}/contrib/prometheus/odomira-forecast.test.yml
              ${ODOMIRA_CLI_DEBIAN_DIR}/web.yml
    DESTINATION ${ODOMIRA_CLI_DOC_DIR}/examples COMPONENT cli)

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL window cli)
set(CPACK_PACKAGE_NAME odomira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Odomira team <odomira@example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE odomira) # the changelog's name
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME odomira)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME odomira-cli)
# CPack takes a component's first description line as its summary.
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "usage counters of POS receipt printers
Odomira shows, clears and prints the maintenance counters of a POS receipt
printer (characters printed, lines fed, head energizings, cuts, hours of
operation and more) over a network, serial or USB link.

This package holds the window (odomira) and the virtual printer served on a
TCP port for demonstrations and tests (printer-sim). The command-line tool
and the Prometheus exporter are in odomira-cli.")
set(CPACK_COMPONENT_CLI_DESCRIPTION "usage counters of POS receipt printers, for scripts and Prometheus
odomira-cli reads, clears and prints the maintenance counters of many POS
receipt printers at once (characters printed, lines fed, head energizings,
cuts, hours of operation and more) over network, serial or USB links, as
text, JSON, CSV or Prometheus metrics.

Its serve command is a Prometheus exporter with TLS and basic
authentication, run by odomira-exporter.service (not enabled at install)
on the printers in /etc/odomira/devices.ini. It needs no graphical library.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not found by dpkg-shlibdeps: Qt's platform plugins (xcb for the window,
# offscreen for printer-sim's pictures) and the receipt pictures' font.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "odomira-cli")
# adduser makes the service's user in postinst.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "adduser")
# odomira 0.1 held the command line itself; these let an upgrade move its
# files over to this package instead of stopping at a file conflict.
set(CPACK_DEBIAN_CLI_PACKAGE_BREAKS "odomira (<< 0.2)")
set(CPACK_DEBIAN_CLI_PACKAGE_REPLACES "odomira (<< 0.2)")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${ODOMIRA_CLI_DEBIAN_DIR}/conffiles ${ODOMIRA_CLI_DEBIAN_DIR}/postinst
    ${ODOMIRA_CLI_DEBIAN_DIR}/prerm ${ODOMIRA_CLI_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
