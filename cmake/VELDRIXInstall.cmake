# Installation: the static library, its header, an exported CMake target
# VELDRIX::VELDRIX with a version file, and a pkg-config file VELDRIX.pc.
#
#   cmake -S . -B build && cmake --build build && cmake --install build --prefix /usr/local
#   find_package(VELDRIX 1.0 REQUIRED)  then  target_link_libraries(app PRIVATE VELDRIX::VELDRIX)
#   or: cc app.c $(pkg-config --cflags --libs VELDRIX)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELDRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VELDRIX)

install(TARGETS VELDRIX
  EXPORT VELDRIXTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT VELDRIXTargets
  NAMESPACE VELDRIX::
  DESTINATION ${VELDRIX_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VELDRIXConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VELDRIXConfig.cmake
  INSTALL_DESTINATION ${VELDRIX_CMAKE_DIR})
# The interface is kept within a major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VELDRIXConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/VELDRIXConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/VELDRIXConfigVersion.cmake
  DESTINATION ${VELDRIX_CMAKE_DIR})

# pkg-config paths are written relative to the .pc file's own place, so an
# installed tree can be moved (or staged with DESTDIR) and still be found.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VELDRIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VELDRIX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VELDRIX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  # The .pc file goes to <libdir>/pkgconfig; walk back up to the prefix.
  file(RELATIVE_PATH VELDRIX_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" VELDRIX_PC_UP "${VELDRIX_PC_UP}")
  set(VELDRIX_PC_PREFIX "\${pcfiledir}/${VELDRIX_PC_UP}")
  set(VELDRIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VELDRIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/VELDRIX.pc.in ${CMAKE_CURRENT_BINARY_DIR}/VELDRIX.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VELDRIX.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
