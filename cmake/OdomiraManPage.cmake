# Man pages and other documents installed compressed, as Debian wants them:
# gzip -9n at build time (no name or time stamp inside, so the package is
# reproducible), then installed from the build tree.
include(GNUInstallDirs)

find_program(ODOMIRA_GZIP gzip REQUIRED)

# Compresses `source` into `output` (a .gz path) when the build runs.
function(odomira_gzip_file source output)
    get_filename_component(source "${source}" ABSOLUTE)
    string(REGEX REPLACE "\\.gz$" "" uncompressed "${output}")
    add_custom_command(OUTPUT "${output}"
        COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${uncompressed}"
        COMMAND ${ODOMIRA_GZIP} -9nf "${uncompressed}"
        DEPENDS "${source}"
        COMMENT "Compressing ${source}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "odomira_gzip_${output}" target)
    add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

# odomira_install_man_page(<file>): a section 1 page such as odomira.1, to
# share/man/man1/<file>.gz.
function(odomira_install_man_page file)
    get_filename_component(name "${file}" NAME)
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
    odomira_gzip_file("${file}" "${output}")
    install(FILES "${output}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
