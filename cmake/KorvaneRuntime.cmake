# The C++ runtime DLLs of the mingw-w64 compiler. korvane.dll links them
# dynamically, so that a host built with the same compiler shares one
# std::wstring and one exception machinery with it; whatever runs the DLL
# needs them beside it.
if(WIN32 AND NOT DEFINED KORVANE_RUNTIME_DLLS)
  set(KORVANE_RUNTIME_DLLS "")
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
      message(FATAL_ERROR "The compiler's runtime DLL ${dll} was not found")
    endif()
    list(APPEND KORVANE_RUNTIME_DLLS "${path}")
  endforeach()
  set(KORVANE_RUNTIME_DLLS "${KORVANE_RUNTIME_DLLS}" CACHE INTERNAL "C++ runtime DLLs of the compiler")
endif()
