# The release packages themselves, built by the package target and taken
# apart as a user would, each in a fresh folder outside the build tree
# (linux_packages.sh). Not in a sanitizer build, whose libraries need their
# run time loaded first and are no release.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=" AND TARGET korvane_wheel AND TARGET korvane_assembly)
  set(packages_dir ${PROJECT_BINARY_DIR}/packages)
  add_test(NAME release_packages COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target package)
  set_tests_properties(release_packages PROPERTIES FIXTURES_SETUP korvane_release TIMEOUT 600)
  foreach(check c-host cmake-host wheel source dotnet deb versions)
    add_test(NAME release_package_${check}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/linux_packages.sh ${check} ${packages_dir} ${PROJECT_VERSION}
                     ${PROJECT_SOURCE_DIR})
    set_tests_properties(release_package_${check} PROPERTIES FIXTURES_REQUIRED korvane_release TIMEOUT 300)
  endforeach()
elseif(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_test(NAME release_packages_not_tested
           COMMAND sh -c "echo \"$1\" >&2 && false" sh
                   "The release packages need python3-build and mono-mcs (tools/bootstrap test installs them)")
endif()
