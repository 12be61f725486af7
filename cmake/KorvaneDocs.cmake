# korvane_docs: the API reference of Korvane.h and korvane_c.h, by Doxygen
# (Debian package doxygen), into the build's docs/api/html; a warning fails
# it. Not part of ALL: CI builds it on purpose.
find_package(Doxygen QUIET)
set(KORVANE_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs/api)
if(DOXYGEN_FOUND)
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${KORVANE_DOCS_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(korvane_docs
                    COMMAND ${DOXYGEN_EXECUTABLE} ${KORVANE_DOCS_OUTPUT}/Doxyfile
                    DEPENDS ${PROJECT_SOURCE_DIR}/include/korvane/Korvane.h ${PROJECT_SOURCE_DIR}/include/korvane/korvane_c.h
                            ${PROJECT_SOURCE_DIR}/docs/api/mainpage.md ${KORVANE_DOCS_OUTPUT}/Doxyfile
                    COMMENT "Writing the API reference into ${KORVANE_DOCS_OUTPUT}/html"
                    VERBATIM)
else()
  add_custom_target(korvane_docs
                    COMMAND ${CMAKE_COMMAND} -E echo "The API reference needs Doxygen (Debian package doxygen, which tools/bootstrap ci installs)"
                    COMMAND ${CMAKE_COMMAND} -E false
                    VERBATIM)
endif()
