include(CMakePackageConfigHelpers)

install(TARGETS wardkeep EXPORT wardkeepTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/Wardkeeper.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# wardkeep_liblog is a private, link-only dependency of the shared library;
# the package exports it as an empty shell so that consumers need not find it.
install(TARGETS wardkeep_liblog EXPORT wardkeepTargets)

set(WARDKEEP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wardkeep)
install(EXPORT wardkeepTargets NAMESPACE wardkeep:: DESTINATION ${WARDKEEP_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/wardkeepConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wardkeepConfig.cmake
  INSTALL_DESTINATION ${WARDKEEP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/wardkeepConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/wardkeepConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/wardkeepConfigVersion.cmake
  DESTINATION ${WARDKEEP_CMAKE_DIR})
