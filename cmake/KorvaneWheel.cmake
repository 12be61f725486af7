# Builds the Python package's wheel with the C interface library inside:
# a copy of bindings/python in STAGE (without its tests) with the project's
# VERSION, the libraries of LIBRARIES copied into the package (each as
# "path=name"), ELF ones told to find each other beside themselves, stripped
# with STRIP; then python -m build (Debian's python3-build) makes the wheel
# for PLATFORM into OUTPUT_DIR, replacing any older wheel of the package there.
#
#   cmake -DPYTHON=... -DSOURCE=... -DSTAGE=... -DOUTPUT_DIR=... -DVERSION=...
#         -DPLATFORM=... -DSTRIP=... "-DLIBRARIES=path=name;..." -P KorvaneWheel.cmake
foreach(required PYTHON SOURCE STAGE OUTPUT_DIR VERSION PLATFORM STRIP LIBRARIES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/README.md ${SOURCE}/korvane ${SOURCE}/build_backend DESTINATION ${STAGE}
     PATTERN __pycache__ EXCLUDE)
file(WRITE ${STAGE}/VERSION "${VERSION}\n")

foreach(library ${LIBRARIES})
  string(REGEX MATCH "^(.+)=([^/=]+)$" matched "${library}")
  if(NOT matched)
    message(FATAL_ERROR "LIBRARIES entry '${library}' is not path=name")
  endif()
  set(name ${CMAKE_MATCH_2})
  set(copy ${STAGE}/korvane/${name})
  file(COPY_FILE ${CMAKE_MATCH_1} ${copy})
  # The build tree's run path points into the build tree; in the package the
  # libraries sit side by side.
  if(name MATCHES "\\.so$")
    unset(runpath)
    file(READ_ELF ${copy} RUNPATH runpath)
    if(runpath)
      file(RPATH_SET FILE ${copy} NEW_RPATH "$ORIGIN")
    endif()
  endif()
  execute_process(COMMAND ${STRIP} --strip-unneeded ${copy} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Stripping ${copy} failed")
  endif()
endforeach()

file(GLOB older ${OUTPUT_DIR}/korvane-*.whl)
if(older)
  file(REMOVE ${older})
endif()
execute_process(COMMAND ${PYTHON} -m build --wheel --no-isolation --outdir ${OUTPUT_DIR} -C plat-name=${PLATFORM}
                        ${STAGE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(wheel ${OUTPUT_DIR}/korvane-${VERSION}-py3-none-${PLATFORM}.whl)
if(NOT result EQUAL 0 OR NOT EXISTS ${wheel})
  message(FATAL_ERROR "Building ${wheel} failed (${result}):\n${output}")
endif()
