# The Windows zip itself (cmake/KorvanePackage.cmake), built by the package
# target, unpacked in a fresh folder outside the build tree and taken apart
# as a user would (windows_packages.sh); its programs run in the Wine session
# of tests/windows, whose variables this file uses (wine_sh, session,
# previous, msvc tools).
set(zip ${PROJECT_BINARY_DIR}/packages/korvane-${PROJECT_VERSION}-win64.zip)
set(zip_state ${CMAKE_CURRENT_BINARY_DIR}/unpacked-zip)
set(zip_sh ${PROJECT_SOURCE_DIR}/tests/package/windows_packages.sh)
# cl's part in an MSVC project's build.
find_program(KORVANE_CLANG_CL NAMES clang-cl clang-cl-14 clang-cl-15 clang-cl-16)
if(NOT KORVANE_CLANG_CL)
  message(FATAL_ERROR "The zip's MSVC project test needs clang-cl (Debian package clang, which tools/bootstrap ci installs)")
endif()
add_test(NAME release_packages COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target package)
set_tests_properties(release_packages PROPERTIES FIXTURES_SETUP korvane_release_built TIMEOUT 600)
add_test(NAME release_zip_prepare
         COMMAND bash ${zip_sh} prepare ${zip_state} ${zip} ${PROJECT_SOURCE_DIR} ${KORVANE_MINGW_OBJDUMP} ${KORVANE_CLANG}
                 ${KORVANE_LLVM_DLLTOOL} ${KORVANE_LLVM_RC} ${KORVANE_LLD_LINK} ${KORVANE_CLANG_CL})
set_tests_properties(release_zip_prepare PROPERTIES FIXTURES_REQUIRED korvane_release_built
                     FIXTURES_SETUP korvane_release TIMEOUT 300)
add_test(NAME release_zip_cleanup COMMAND bash ${zip_sh} cleanup ${zip_state})
set_tests_properties(release_zip_cleanup PROPERTIES FIXTURES_CLEANUP korvane_release)

add_test(NAME release_zip_contents COMMAND bash ${zip_sh} contents ${zip_state} ${PROJECT_VERSION} ${KORVANE_MINGW_OBJDUMP})
add_test(NAME release_zip_versions COMMAND bash ${zip_sh} versions ${zip_state} ${PROJECT_VERSION})
set_tests_properties(release_zip_contents release_zip_versions PROPERTIES FIXTURES_REQUIRED korvane_release TIMEOUT 120)

# Under Wine, one at a time in the session: each program as the zip has it.
function(korvane_zip_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXPECT;RUN")
  add_test(NAME ${name}
           COMMAND bash ${scripts}/expect_run.sh ${arg_EXPECT} --
                   bash ${zip_sh} run ${zip_state} bash ${wine_sh} run ${session} ${arg_RUN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;korvane_release" RESOURCE_LOCK wine TIMEOUT 60
                       DEPENDS ${previous})
  set(previous ${name} PARENT_SCOPE)
endfunction()
# The MSVC-ABI host from a folder holding the zip's bin/ and nothing else.
korvane_zip_wine_test(release_zip_msvc_host
  EXPECT --out-equals ${PROJECT_SOURCE_DIR}/tests/fixtures/data/first-init.log
         --err "init: 1" --err "catalogue: 0 record(s), windows 8.1 or later: 1"
  RUN none @ROOT@/../msvc-run/korvane_msvc_host.exe)
# The same host as an MSVC project builds it through find_package, without a
# manifest: the version test is told Windows 8.
korvane_zip_wine_test(release_zip_msvc_cmake_host
  EXPECT --out-equals ${PROJECT_SOURCE_DIR}/tests/fixtures/data/first-init.log
         --err "init: 1" --err "catalogue: 0 record(s), windows 8.1 or later: 0"
  RUN none @ROOT@/../msvc-cmake-run/korvane_msvc_consumer.exe)
korvane_zip_wine_test(release_zip_korvanectl
  EXPECT --out "Windows 8.1 or later: yes" --out "0 module(s): 0 on the DSP (FW), 0 APO" --no-err
  RUN none @ROOT@/bin/korvanectl.exe modules)
korvane_zip_wine_test(release_zip_korvanectl_version
  EXPECT --out "korvanectl ${PROJECT_VERSION}" --no-err
  RUN none @ROOT@/bin/korvanectl.exe --version)
# The mingw hosts through find_package, on the zip's bin/.
korvane_zip_wine_test(release_zip_mingw_host
  EXPECT --out "Init succeeded" --out "Is Windows 8.1 or higher: YES"
  RUN none --path @ROOT@/bin @ROOT@/../mingw/korvane_host.exe)
korvane_zip_wine_test(release_zip_mingw_c_host
  EXPECT --out "0 module(s)" --no-err
  RUN none --path @ROOT@/bin @ROOT@/../mingw/korvane_c_host.exe)
