# Installs the build tree BUILD_DIR with --strip into a fresh prefix under
# WORK_DIR and checks what a user finds there: korvanectl in bin; on Linux the
# sample machines (byte for byte those of MACHINES_DIR), the bash completion
# and the installed tool listing the modules of an installed sample; on
# Windows no sample machine (the tool there takes none), and the compiler's
# runtime DLLs without debug sections (OBJDUMP reads them).
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DMACHINES_DIR=... [-DOBJDUMP=...] [-DWINDOWS=ON]
#         -P CheckInstall.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ScriptSteps.cmake)
require_variables(BUILD_DIR WORK_DIR MACHINES_DIR)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run_step("Installing with --strip" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --strip)

file(GLOB samples RELATIVE ${MACHINES_DIR} ${MACHINES_DIR}/*.json)
if(NOT samples)
  message(FATAL_ERROR "No sample machines in ${MACHINES_DIR}")
endif()
foreach(sample ${samples})
  set(installed ${prefix}/share/korvane/machines/${sample})
  if(WINDOWS)
    if(EXISTS ${installed})
      message(FATAL_ERROR "The sample machine ${sample} is installed for the Windows tool, which cannot use it")
    endif()
    continue()
  endif()
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "The sample machine ${sample} is not installed in ${prefix}/share/korvane/machines")
  endif()
  file(SHA256 ${MACHINES_DIR}/${sample} want)
  file(SHA256 ${installed} got)
  if(NOT want STREQUAL got)
    message(FATAL_ERROR "The installed ${sample} differs from its source")
  endif()
endforeach()

if(WINDOWS)
  if(NOT EXISTS ${prefix}/bin/korvanectl.exe)
    message(FATAL_ERROR "korvanectl.exe is not installed in ${prefix}/bin")
  endif()
  foreach(dll korvane.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    run_step("Reading the sections of ${dll}" ${OBJDUMP} -h ${prefix}/bin/${dll})
    if(step_output MATCHES "\\.debug_")
      message(FATAL_ERROR "${dll} is installed with debug sections by an install with --strip")
    endif()
  endforeach()
else()
  if(NOT EXISTS ${prefix}/bin/korvanectl)
    message(FATAL_ERROR "korvanectl is not installed in ${prefix}/bin")
  endif()
  file(READ ${prefix}/share/bash-completion/completions/korvanectl completion)
  if(NOT completion MATCHES "complete -F _korvanectl korvanectl")
    message(FATAL_ERROR "No bash completion for korvanectl in ${prefix}/share/bash-completion/completions")
  endif()
  # On a copy: a run may write the machine back. After "--", a '=' in the
  # program's path does not read as one more variable.
  file(COPY ${prefix}/share/korvane/machines/demo-laptop.json DESTINATION ${WORK_DIR}/run)
  run_step("Running the installed korvanectl" ${CMAKE_COMMAND} -E env WINSIM_MACHINE_READONLY=1 --
           ${prefix}/bin/korvanectl --machine ${WORK_DIR}/run/demo-laptop.json modules)
  if(NOT step_output MATCHES "13 module\\(s\\): 7 on the DSP \\(FW\\), 6 APO")
    message(FATAL_ERROR "The installed korvanectl did not list the demo laptop:\n${step_output}")
  endif()
endif()
message(STATUS "The --strip install in ${prefix} holds what it should")
