# Installs a shared library the way both of the project's libraries are installed:
# the object and its public header, a pkg-config file and a CMake package. The
# .pc file and the package find the prefix from their own place, so they hold
# wherever the tree is installed (cmake --install --prefix, DESTDIR).
#
#   ktmox_install_library(TARGET t PACKAGE Name NAMESPACE Ns PKGCONFIG file.pc.in VERSION v)
#
# PACKAGE names the CMake package (NameConfig.cmake.in beside the caller's list
# file, installed to lib/cmake/Name, targets exported as Ns::t); the .pc template
# sees @KTMOX_PC_PREFIX@, @KTMOX_PC_LIBDIR@, @KTMOX_PC_INCLUDEDIR@ and @KTMOX_PC_VERSION@.
include(CMakePackageConfigHelpers)

function(ktmox_install_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;PACKAGE;NAMESPACE;PKGCONFIG;VERSION" "")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(KTMOX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(KTMOX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH up "/r/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/r")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(KTMOX_PC_PREFIX "\${pcfiledir}/${up}")
    set(KTMOX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(KTMOX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  else()
    set(KTMOX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  endif()
  set(KTMOX_PC_VERSION ${arg_VERSION})
  string(REGEX REPLACE "\\.in$" "" pc_file "${arg_PKGCONFIG}")
  configure_file(${arg_PKGCONFIG} ${CMAKE_CURRENT_BINARY_DIR}/${pc_file} @ONLY)

  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${arg_PACKAGE})
  configure_package_config_file(${arg_PACKAGE}Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/${arg_PACKAGE}Config.cmake
    INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${arg_PACKAGE}ConfigVersion.cmake
    VERSION ${arg_VERSION} COMPATIBILITY SameMajorVersion)

  install(TARGETS ${arg_TARGET} EXPORT ${arg_PACKAGE}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${arg_PACKAGE}Targets NAMESPACE ${arg_NAMESPACE}:: DESTINATION ${package_dir})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${arg_PACKAGE}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${arg_PACKAGE}ConfigVersion.cmake
    DESTINATION ${package_dir})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
