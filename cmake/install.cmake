# What a host needs to build against the module and the database: headers, pkg-config
# files and a CMake package with imported targets. Included from the top-level file once
# the targets exist.
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/tandril/transport.h
              ${PROJECT_SOURCE_DIR}/include/tandril/peridb.h
              ${PROJECT_SOURCE_DIR}/include/tandril/peridb_host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tandril COMPONENT dev)

# The pkg-config files name their places relative to where they are found, so that the
# tree works wherever `cmake --install --prefix` put it or it is moved to.
set(tandril_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
tandril_relative_path(TANDRIL_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
                      ${CMAKE_INSTALL_PREFIX})
tandril_relative_path(TANDRIL_PKG_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
tandril_relative_path(TANDRIL_PKG_INCLUDEDIR ${CMAKE_INSTALL_PREFIX}
                      ${CMAKE_INSTALL_FULL_INCLUDEDIR})
foreach(pc tandril peridb)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${tandril_pkgconfig_dir}
          COMPONENT dev)
endforeach()

set(tandril_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tandril)
install(EXPORT TandrilTargets NAMESPACE Tandril:: DESTINATION ${tandril_cmake_dir}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TandrilConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TandrilConfig.cmake INSTALL_DESTINATION ${tandril_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TandrilConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TandrilConfig.cmake
              ${PROJECT_BINARY_DIR}/TandrilConfigVersion.cmake
        DESTINATION ${tandril_cmake_dir} COMPONENT dev)

# An example settings file; the packages install it as the conffile
# /etc/tandril/registry.reg.
install(FILES ${PROJECT_SOURCE_DIR}/docs/registry.reg DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
