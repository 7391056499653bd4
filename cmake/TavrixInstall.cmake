# Installation: the shared library with its SONAME, the public headers, the
# command-line programs, a CMake package (find_package(Tavrix) gives
# Tavrix::tavrix) and a pkg-config file. Included once from the top level,
# after every installed target is defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The SONAME follows the binary interface version (tvx_abi_version).
set_target_properties(tavrix PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
# Consumers of the installed copy find the header under the prefix, not in this tree.
set_target_properties(tavrix PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")

# The programs find the library next to them whatever the prefix.
file(RELATIVE_PATH tavrix_bin_to_lib "/root/${CMAKE_INSTALL_BINDIR}" "/root/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(tavrix-train tavrix-predict PROPERTIES
  INSTALL_RPATH "$ORIGIN/${tavrix_bin_to_lib}")

install(TARGETS tavrix EXPORT TavrixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavrix-train tavrix-predict RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(tavrix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrix)
install(EXPORT TavrixTargets NAMESPACE Tavrix:: DESTINATION ${tavrix_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavrixConfig.cmake INSTALL_DESTINATION ${tavrix_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavrixConfig.cmake ${PROJECT_BINARY_DIR}/TavrixConfigVersion.cmake
  DESTINATION ${tavrix_cmake_dir})

# tavrix.pc locates the prefix from its own directory, so `cmake --install --prefix`
# anywhere gives a working file.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TAVRIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TAVRIX_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TAVRIX_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH tavrix_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" tavrix_pc_up "${tavrix_pc_up}")
  set(TAVRIX_PC_PREFIX "\${pcfiledir}/${tavrix_pc_up}")
  set(TAVRIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TAVRIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrix.pc.in ${PROJECT_BINARY_DIR}/tavrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The MPI library and its program, where MPI was found. They stay out of the
# CMake package and tavrix.pc, whose library never links MPI.
if(TARGET tavrix_mpi)
  set_target_properties(tavrix_mpi PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  set_target_properties(tavrix-train-mpi PROPERTIES INSTALL_RPATH "$ORIGIN/${tavrix_bin_to_lib}")
  install(TARGETS tavrix_mpi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS tavrix-train-mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
