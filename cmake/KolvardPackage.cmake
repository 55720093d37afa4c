# The Debian package, made by CPack's DEB generator (`cpack` in a build configured with the
# prefix /usr; scripts/package.sh does both). CPack needs nothing beyond CMake and
# dpkg-dev, and takes the files from the same install rules as `cmake --install`, so the
# package and a hand install cannot drift apart.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolvard)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tavrenik")
set(CPACK_PACKAGE_CONTACT "KOLVARD developer <dev@kolvard.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn one column of a spreadsheet into hyperlinks")
set(CPACK_PACKAGE_DESCRIPTION
    "KOLVARD gives every non-empty cell of one column of a spreadsheet workbook a\n"
    "hyperlink made from a template and the cell's text, and saves the workbook.\n"
    "The package holds the window (kolvard) and its command-line twin\n"
    "(kolvard-cli). The built-in engine edits .xlsx, .xlsm, .xltx and .xltm\n"
    "workbooks. With LibreOffice Calc installed, .xls and .ods workbooks are edited\n"
    "in it, through a module loaded only when such a workbook is opened.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kolvard.example")
# Depends from the binaries themselves (dpkg-shlibdeps); the office suite only recommended:
# the programs start and edit .xlsx without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Stripped; the debug information is left out of the package.
set(CPACK_STRIP_FILES ON)
# Control files with the permissions Debian's policy asks for.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the package holds that is built: `cmake --build ... --target kolvard_package_files`
# before `cpack`, without the tests and benchmarks.
add_custom_target(kolvard_package_files)
add_dependencies(kolvard_package_files kolvard kolvard-cli)
if(TARGET kolvard-office)
  add_dependencies(kolvard_package_files kolvard-office)
endif()

# What every Debian package carries in its documentation folder.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
kolvard_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_INSTALL_DOCDIR} changelog)

include(CPack)
