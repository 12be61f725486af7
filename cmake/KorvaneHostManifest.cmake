# korvane_add_host_manifest(<target>): gives a host executable the application
# manifest that declares support for Windows 8.1, 10 and 11. Windows answers
# the library's Windows 8.1 test by the process's manifest: a program without
# such a `supportedOS` entry is told Windows 8 on every later version, and the
# library then reads module paths by the rules of Windows 8 (EFX paths are
# refused, one "Subpaths" names an LFX module). mingw-w64 embeds the manifest
# through a resource script; MSVC merges the .manifest source into its own.
# A target that carries a manifest resource of its own must not call this.
# Elsewhere than on Windows it does nothing.
set(KORVANE_HOST_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/KorvaneHost.manifest)

function(korvane_add_host_manifest target)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "korvane_add_host_manifest: ${target} is not an executable")
  endif()
  if(MSVC)
    target_sources(${target} PRIVATE ${KORVANE_HOST_MANIFEST})
  else()
    # Resource 1 of type 24 (RT_MANIFEST) is the manifest the loader reads.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_manifest.rc)
    file(CONFIGURE OUTPUT ${script} CONTENT "1 24 \"${KORVANE_HOST_MANIFEST}\"\n")
    target_sources(${target} PRIVATE ${script})
    set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${KORVANE_HOST_MANIFEST})
  endif()
endfunction()
