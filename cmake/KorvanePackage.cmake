# What a user downloads (cmake --build --preset default|windows --target
# package, into the build's packages/ folder): on Linux a .tar.gz and a .deb
# of the installed tree, and a linux_x86_64 wheel beside them; on Windows
# korvane-VERSION-win64.zip with bin/, lib/ (korvane_c.lib for MSVC too),
# include/, the CMake package, share/korvane/, python/ (a win_amd64 wheel) and
# dotnet/ (the C# assembly and its NuGet package). Every name carries the one
# version, the project's.
include(GNUInstallDirs)
set(KORVANE_PACKAGE_OUTPUT ${PROJECT_BINARY_DIR}/packages)

# README, licence and changes: at the top of the zip, in the doc folder on Linux.
if(WIN32)
  set(doc_dir .)
else()
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/korvane)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${doc_dir})
# The pages the README links to, where its links find them.
file(GLOB KORVANE_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${KORVANE_DOC_PAGES} DESTINATION ${doc_dir}/docs)

# A host of the C interface built with pkg-config. The file names its folders
# relative to itself, so it serves an unpacked tarball as well as /usr.
if(NOT WIN32)
  file(RELATIVE_PATH KORVANE_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/korvane_c.pc.in ${PROJECT_BINARY_DIR}/korvane_c.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/korvane_c.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# ---- the C# assembly --------------------------------------------------------
# The binding's sources, one type a file, for every program built with them.
file(GLOB KORVANE_DOTNET_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/dotnet/*.cs)

# Compiled by mono's mcs from the binding with the project's version, its XML
# documentation beside it; on Linux beside the native libraries in lib/, in
# the zip in dotnet/ with korvane_c.dll and a NuGet package. Without mcs a
# Linux install goes without it (the package tests then fail, saying why); the
# zip is not made without it.
find_program(KORVANE_MCS mcs)
set(KORVANE_ASSEMBLY_DIR ${PROJECT_BINARY_DIR}/dotnet)
set(KORVANE_ASSEMBLY ${KORVANE_ASSEMBLY_DIR}/Korvane.dll)
if(KORVANE_MCS)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneAssemblyInfo.cs.in ${KORVANE_ASSEMBLY_DIR}/AssemblyInfo.cs @ONLY)
  set(sources ${KORVANE_DOTNET_SOURCES} ${KORVANE_ASSEMBLY_DIR}/AssemblyInfo.cs)
  add_custom_command(OUTPUT ${KORVANE_ASSEMBLY} ${KORVANE_ASSEMBLY_DIR}/Korvane.xml
                     COMMAND ${KORVANE_MCS} -nologo -warnaserror -target:library -out:${KORVANE_ASSEMBLY}
                             -doc:${KORVANE_ASSEMBLY_DIR}/Korvane.xml ${sources}
                     DEPENDS ${sources} VERBATIM)
  add_custom_target(korvane_assembly ALL DEPENDS ${KORVANE_ASSEMBLY})
  if(WIN32)
    set(assembly_dir dotnet)
  else()
    set(assembly_dir ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(FILES ${KORVANE_ASSEMBLY} ${KORVANE_ASSEMBLY_DIR}/Korvane.xml DESTINATION ${assembly_dir})
else()
  set(text "The C# assembly needs mono's compiler mcs (Debian package mono-mcs, which tools/bootstrap test installs)")
  message(WARNING "${text}")
  if(WIN32)
    install(CODE "message(FATAL_ERROR \"${text}\")")
  endif()
endif()

# ---- the Python wheel -------------------------------------------------------
# bindings/python with the C interface library inside, built by Debian's
# python3-build through the package's own backend.
# The interpreter: KORVANE_WHEEL_PYTHON if given, else Debian's
# /usr/bin/python3, else the first python3 on PATH that has the module.
if(NOT KORVANE_WHEEL_PYTHON)
  find_program(path_python3 python3 NO_CACHE)
  foreach(candidate /usr/bin/python3 ${path_python3})
    if(EXISTS ${candidate})
      execute_process(COMMAND ${candidate} -c "import build" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set(KORVANE_WHEEL_PYTHON ${candidate} CACHE FILEPATH "Python 3 with the build module, for the wheel")
        break()
      endif()
    endif()
  endforeach()
endif()
if(WIN32)
  set(KORVANE_WHEEL_PLATFORM win_amd64)
  set(libraries "$<TARGET_FILE:korvane_c>=korvane_c.dll")
  set(KORVANE_WHEEL_DIR ${PROJECT_BINARY_DIR}/python-wheel)
else()
  set(KORVANE_WHEEL_PLATFORM linux_${CMAKE_SYSTEM_PROCESSOR})
  set(libraries "$<TARGET_FILE:korvane_c>=libkorvane_c.so" "$<TARGET_FILE:winsim>=libwinsim.so")
  set(KORVANE_WHEEL_DIR ${KORVANE_PACKAGE_OUTPUT})
endif()
set(KORVANE_WHEEL ${KORVANE_WHEEL_DIR}/korvane-${PROJECT_VERSION}-py3-none-${KORVANE_WHEEL_PLATFORM}.whl)
if(KORVANE_WHEEL_PYTHON)
  file(GLOB_RECURSE python_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bindings/python/korvane/*.py
       ${PROJECT_SOURCE_DIR}/bindings/python/build_backend/*.py)
  add_custom_command(OUTPUT ${KORVANE_WHEEL}
                     COMMAND ${CMAKE_COMMAND} -DPYTHON=${KORVANE_WHEEL_PYTHON}
                             -DSOURCE=${PROJECT_SOURCE_DIR}/bindings/python -DSTAGE=${PROJECT_BINARY_DIR}/python-stage
                             -DOUTPUT_DIR=${KORVANE_WHEEL_DIR} -DVERSION=${PROJECT_VERSION}
                             -DPLATFORM=${KORVANE_WHEEL_PLATFORM} -DSTRIP=${CMAKE_STRIP} "-DLIBRARIES=${libraries}"
                             -P ${CMAKE_CURRENT_LIST_DIR}/KorvaneWheel.cmake
                     DEPENDS ${python_sources} ${PROJECT_SOURCE_DIR}/bindings/python/pyproject.toml
                             ${PROJECT_SOURCE_DIR}/bindings/python/README.md ${CMAKE_CURRENT_LIST_DIR}/KorvaneWheel.cmake
                             korvane_c $<$<NOT:$<BOOL:${WIN32}>>:winsim>
                     COMMENT "Building the Python wheel korvane-${PROJECT_VERSION}-py3-none-${KORVANE_WHEEL_PLATFORM}.whl"
                     VERBATIM)
  add_custom_target(korvane_wheel ALL DEPENDS ${KORVANE_WHEEL})
else()
  set(KORVANE_WHEEL_MISSING "The Python wheel needs Debian's python3-build (which tools/bootstrap test installs)")
  message(WARNING "${KORVANE_WHEEL_MISSING}")
endif()
if(WIN32)
  if(KORVANE_WHEEL_PYTHON)
    install(FILES ${KORVANE_WHEEL} DESTINATION python)
  else()
    install(CODE "message(FATAL_ERROR \"${KORVANE_WHEEL_MISSING}\")")
  endif()
endif()

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/KorvaneWindowsPackage.cmake)
endif()

# ---- CPack ------------------------------------------------------------------
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Access to the signal-processing modules of a machine's audio endpoints")
set(CPACK_PACKAGE_DIRECTORY ${KORVANE_PACKAGE_OUTPUT})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  # The tarball unpacks to one folder holding bin/, lib/, include/, share/;
  # the .deb installs into /usr.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvane developers <korvane@invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  # Below the summary line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "The library with its C interface and the simulated Windows audio platform it runs on under Linux, the "
      "korvanectl tool, headers, the CMake and pkg-config files, the C# assembly, sample machines and bash "
      "completion.")
  string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
  # The C and C++ run times it links, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
