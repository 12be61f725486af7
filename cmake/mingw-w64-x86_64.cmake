# Cross-compiles for 64-bit Windows with Debian's mingw-w64 GCC
# (package g++-mingw-w64-x86-64), against the SDK headers it ships.
#
# The compiler is pinned to its posix thread model, whose C++ library has
# std::thread and std::mutex (GoogleTest needs them): a host shares the C++
# runtime DLLs of exactly this compiler with korvane.dll (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll), and pinning keeps that choice off
# the machine's alternatives setting, whose default is the win32 model.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLET}-g++-posix)
# windres through our wrapper, which runs its preprocessor for it: windres
# itself hands that command to the shell barely quoted (see the script).
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/korvane-windres)
set(CMAKE_RC_FLAGS_INIT "--windres=${KORVANE_MINGW_TRIPLET}-windres")

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLET})
# Programs come from the build machine; libraries, headers and packages
# from the target's root (and the staging prefixes a test passes in).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
