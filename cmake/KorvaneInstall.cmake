# Install rules and the CMake package, on both platforms. After
# `cmake --install`, a host finds the library with
# find_package(Korvane CONFIG REQUIRED) and links Korvane::korvane or
# Korvane::korvane_c.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORVANE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

install(TARGETS korvane korvane_c EXPORT KorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/korvane/Korvane.h ${PROJECT_SOURCE_DIR}/include/korvane/korvane_c.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane)

if(WIN32)
  # For MSVC hosts of the C interface, who make their import library from it.
  install(FILES ${KORVANE_C_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # A host ships the compiler's C++ runtime beside korvane.dll and must be
  # built against the same one.
  option(KORVANE_INSTALL_RUNTIME "Install the compiler's C++ runtime DLLs beside korvane.dll" ON)
  if(KORVANE_INSTALL_RUNTIME)
    include(${CMAKE_CURRENT_LIST_DIR}/KorvaneRuntime.cmake)
    install(FILES ${KORVANE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
    # `cmake --install --strip` strips only what the build made; the
    # compiler's DLLs come with their debug sections (libstdc++-6.dll is
    # 23 MB so), and are stripped here on such an install.
    foreach(dll ${KORVANE_RUNTIME_DLLS})
      get_filename_component(name ${dll} NAME)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${name}\")
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${dll}\" RESULT_VARIABLE result)
          if(NOT result EQUAL 0)
            message(FATAL_ERROR \"Stripping \${dll} failed\")
          endif()
        endif()")
    endforeach()
  endif()
else()
  # The simulated platform the Linux library runs on, loaded from beside it.
  install(TARGETS winsim EXPORT KorvaneTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${KORVANE_PACKAGE_DIR})
# The host manifest and korvane_add_host_manifest() in share/korvane, for
# hosts built with or without the CMake package.
set(KORVANE_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/korvane)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/KorvaneHostManifest.cmake ${CMAKE_CURRENT_LIST_DIR}/KorvaneHost.manifest
        DESTINATION ${KORVANE_SHARE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake INSTALL_DESTINATION ${KORVANE_PACKAGE_DIR}
  PATH_VARS KORVANE_SHARE_DIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_PACKAGE_DIR})
