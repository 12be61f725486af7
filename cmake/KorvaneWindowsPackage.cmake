# What the zip holds beyond the installed tree: korvane_c.lib for MSVC hosts,
# share/korvane/ (the bash completion, the host manifest and
# korvane_add_host_manifest for hosts built without CMake's package), and in
# dotnet/ the assembly with korvane_c.dll beside it and a NuGet package.

# The MSVC-format import library of korvane_c.dll, made by llvm-dlltool
# from the DLL's export list. LLVM's tools write an output through a
# temporary file named from its path ('%' there standing for letters to fill
# in), so the output is named relative to its folder.
find_program(KORVANE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
if(NOT KORVANE_LLVM_DLLTOOL)
  message(FATAL_ERROR "korvane_c.lib, the import library for MSVC hosts, needs llvm-dlltool (Debian package llvm, "
                      "which tools/bootstrap ci installs)")
endif()
set(msvc_lib_dir ${PROJECT_BINARY_DIR}/msvc-lib)
file(MAKE_DIRECTORY ${msvc_lib_dir})
add_custom_command(OUTPUT ${msvc_lib_dir}/korvane_c.lib
                   COMMAND ${KORVANE_LLVM_DLLTOOL} -m i386:x86-64 -D korvane_c.dll -d ${KORVANE_C_DEF} -l korvane_c.lib
                   DEPENDS korvane_c
                   WORKING_DIRECTORY ${msvc_lib_dir}
                   VERBATIM)
add_custom_target(korvane_c_msvc_lib ALL DEPENDS ${msvc_lib_dir}/korvane_c.lib)
install(FILES ${msvc_lib_dir}/korvane_c.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The completion of korvanectl.exe as that tool writes it (Wine runs it at
# install time, since this build cannot run it otherwise).
if(TARGET korvanectl)
  set(completion ${PROJECT_BINARY_DIR}/korvanectl-windows.bash)
  install(CODE "
    execute_process(COMMAND bash \"${CMAKE_CURRENT_LIST_DIR}/korvane-wine-completion\" \"$<TARGET_FILE:korvanectl>\"
                            \"${completion}\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"The bash completion of korvanectl.exe could not be written\")
    endif()")
  install(FILES ${completion} DESTINATION ${KORVANE_SHARE_DIR} RENAME korvanectl.bash)
endif()

# The C# assembly with the C interface beside it, and the NuGet package of
# the two (Debian's nuget, on mono), with a build step that puts the DLL
# beside the assembly in a host's output folder.
# Its copy of korvane_c.dll is stripped here, as CPack strips only what
# install(TARGETS) installs.
set(assembly_native ${KORVANE_ASSEMBLY_DIR}/korvane_c.dll)
add_custom_command(OUTPUT ${assembly_native}
                   COMMAND ${CMAKE_STRIP} --strip-unneeded -o ${assembly_native} $<TARGET_FILE:korvane_c>
                   DEPENDS korvane_c VERBATIM)
add_custom_target(korvane_assembly_native ALL DEPENDS ${assembly_native})
install(FILES ${assembly_native} DESTINATION dotnet)
find_program(KORVANE_NUGET nuget)
if(KORVANE_MCS AND KORVANE_NUGET)
  set(nuget_dir ${PROJECT_BINARY_DIR}/nuget)
  set(nupkg ${nuget_dir}/Korvane.${PROJECT_VERSION}.nupkg)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvaneNuGetManifest.xml.in ${nuget_dir}/Korvane.nuspec @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/Korvane.targets ${nuget_dir}/Korvane.targets COPYONLY)
  # nuget keeps its settings under HOME: a folder of the build's own.
  add_custom_command(OUTPUT ${nupkg}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${assembly_native} ${KORVANE_ASSEMBLY}
                             ${KORVANE_ASSEMBLY_DIR}/Korvane.xml ${nuget_dir}
                     COMMAND ${CMAKE_COMMAND} -E env HOME=${nuget_dir}/home --
                             ${KORVANE_NUGET} pack Korvane.nuspec -NonInteractive -NoPackageAnalysis
                     DEPENDS ${nuget_dir}/Korvane.nuspec ${nuget_dir}/Korvane.targets ${assembly_native}
                             ${KORVANE_ASSEMBLY}
                     WORKING_DIRECTORY ${nuget_dir}
                     VERBATIM)
  add_custom_target(korvane_nupkg ALL DEPENDS ${nupkg})
  install(FILES ${nupkg} DESTINATION dotnet)
else()
  install(CODE "message(FATAL_ERROR \"The NuGet package needs Debian's nuget and mono-mcs (tools/bootstrap ci installs them)\")")
endif()
