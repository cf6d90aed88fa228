include(CMakePackageConfigHelpers)

install(TARGETS ORVPW EXPORT ORVPWTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT ORVPWTargets NAMESPACE ORVPW:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ORVPW)
configure_package_config_file(cmake/ORVPWConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ORVPWConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ORVPW)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/ORVPWConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ORVPWConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/ORVPWConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ORVPW)
configure_file(cmake/orvpw.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvpw.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvpw.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# udev rules giving the seat's user access to the printers' USB devices. The default lands
# where udev reads rules when the prefix is /usr; elsewhere set ORVPW_UDEV_RULES_DIR (for
# example /etc/udev/rules.d).
set(ORVPW_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rules file is installed")
install(FILES transport/70-orvpw.rules DESTINATION ${ORVPW_UDEV_RULES_DIR})
