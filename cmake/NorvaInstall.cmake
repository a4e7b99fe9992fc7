# What `cmake --install` lays out, and what the Debian packages (debian/) are
# made of: the tools, libnorva with its headers, CMake package and pkg-config
# file, the module, the man pages and the documentation. Every path inside
# the tree is relative, so an installed tree works wherever it is unpacked.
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

# pkg-config finds the prefix from where the file lies (${pcfiledir}), so a
# tree unpacked anywhere works; a distribution's package names its prefix, as
# its other files do (a root elsewhere is then reached with pkg-config's
# PKG_CONFIG_SYSROOT_DIR).
option(NORVA_PC_RELOCATABLE "norva.pc finds its prefix from its own folder" ON)
if(NORVA_PC_RELOCATABLE)
  file(RELATIVE_PATH norva_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" norva_pc_to_prefix "${norva_pc_to_prefix}")
  set(NORVA_PC_PREFIX "\${pcfiledir}/${norva_pc_to_prefix}")
else()
  set(NORVA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/norva.pc.in ${PROJECT_BINARY_DIR}/cmake/norva.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/norva.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${PROJECT_SOURCE_DIR}/docs/man/norva-run.1 ${PROJECT_SOURCE_DIR}/docs/man/norva-validate.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/norva.3 ${PROJECT_SOURCE_DIR}/docs/man/norva_host.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${NORVA_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${NORVA_INSTALL_DOCDIR}/docs PATTERN man EXCLUDE)
install(DIRECTORY examples/ DESTINATION ${NORVA_INSTALL_DOCDIR}/examples)

# The Debian packages are built by debhelper from debian/ (dpkg-buildpackage),
# with these rules and the options debian/rules passes.
