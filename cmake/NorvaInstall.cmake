# What `cmake --install` lays out and what `cpack -G DEB` packs: the tools,
# libnorva with its headers, CMake package and pkg-config file, the module,
# the man pages and the documentation. Every path inside the tree is relative,
# so an installed tree works wherever it is unpacked.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Modules in a folder of libnorva's own below the library folder, where the
# library finds them from its own location (norva::built_module_dir).
set(NORVA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/norva/modules)
set(NORVA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/norva)
set(NORVA_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})

# The run paths, from each installed file to the library folder.
file(RELATIVE_PATH norva_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH norva_module_to_lib /${NORVA_INSTALL_MODULEDIR} /${CMAKE_INSTALL_LIBDIR})
string(REGEX REPLACE "/$" "" norva_module_to_lib "${norva_module_to_lib}")
set_target_properties(norva-run norva-validate PROPERTIES INSTALL_RPATH "$ORIGIN/${norva_bin_to_lib}")
set_target_properties(tallybank PROPERTIES INSTALL_RPATH "$ORIGIN/${norva_module_to_lib}")

install(TARGETS norva-run norva-validate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS norva EXPORT norvaTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tallybank LIBRARY DESTINATION ${NORVA_INSTALL_MODULEDIR})
file(GLOB NORVA_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/platform/include/*.h)
install(FILES ${NORVA_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/norva)

# find_package(norva): the imported target norva::norva, and NORVA_MODULE_DIR.
install(EXPORT norvaTargets NAMESPACE norva:: DESTINATION ${NORVA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/norvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/norvaConfig.cmake
  INSTALL_DESTINATION ${NORVA_INSTALL_CMAKEDIR}
  PATH_VARS NORVA_INSTALL_MODULEDIR)
# Before 1.0 a minor version may break modules, so only the same minor matches.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/norvaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/norvaConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/norvaConfigVersion.cmake DESTINATION ${NORVA_INSTALL_CMAKEDIR})

# pkg-config finds the prefix from where the file lies (${pcfiledir}).
file(RELATIVE_PATH norva_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" norva_pc_to_prefix "${norva_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/norva.pc.in ${PROJECT_BINARY_DIR}/cmake/norva.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/norva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/norva-run.1 ${PROJECT_SOURCE_DIR}/docs/man/norva-validate.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${NORVA_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${NORVA_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(DIRECTORY examples/ DESTINATION ${NORVA_INSTALL_DOCDIR}/examples)

# cpack -G DEB: one package with everything above. dpkg-shlibdeps (from
# dpkg-dev) works out the libraries it depends on.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "tallybank slider-bank module for Norva, with the libnorva host layer and its tools")
set(CPACK_PACKAGE_DESCRIPTION
  "The tallybank box (a bank of sliders) as a loadable Norva module; libnorva, the host layer, \
with its headers, CMake package and pkg-config file for writing modules; norva-run, a headless \
host that replays scripts and serves boxes to a browser; and norva-validate, a module checker.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tallybank developers <noreply@invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# What building a module of one's own takes; running the tools needs none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++, cmake, pkg-config")
include(CPack)
