# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR, builds
# the host project beside this file against it through find_package, and
# (with RUN_HOST) runs the host. Compiler flags and the toolchain file of the
# library's build are passed on, so that the host matches the library.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... [-DTOOLCHAIN_FILE=...] [-DBUILD_TYPE=...]
#         [-DCXX_FLAGS=...] [-DEXE_LINKER_FLAGS=...] [-DRUN_HOST=ON] -P RunPackageTest.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)
require_variables(BUILD_DIR WORK_DIR)

set(prefix ${WORK_DIR}/installed)
set(host_build ${WORK_DIR}/host)
file(REMOVE_RECURSE ${WORK_DIR})

run_step("Installing the library" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# A cross build re-roots its package search, so the package folder is named
# outright; a native build finds it through the prefix path.
set(configure ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${host_build} -DCMAKE_PREFIX_PATH=${prefix}
              -DKorvane_DIR=${prefix}/lib/cmake/Korvane)
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
if(BUILD_TYPE)
  list(APPEND configure -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
run_step("Configuring the host" ${configure})
run_step("Building the host" ${CMAKE_COMMAND} --build ${host_build})

if(RUN_HOST)
  run_step("Running the host" ${host_build}/korvane_host)
  if(NOT step_output MATCHES "Init succeeded")
    message(FATAL_ERROR "The host did not report success:\n${step_output}")
  endif()
  message(STATUS "host output:\n${step_output}")
  run_step("Running the C host" ${host_build}/korvane_c_host)
  if(NOT step_output MATCHES "0 module\\(s\\)")
    message(FATAL_ERROR "The C host did not list the empty machine:\n${step_output}")
  endif()
endif()
message(STATUS "The host builds against the installed tree in ${prefix}")
