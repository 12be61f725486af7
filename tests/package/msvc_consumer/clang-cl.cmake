# An MSVC host's build as CMake runs it, with clang-cl and lld-link in
# place of cl and link: -DKORVANE_CLANG_CL=... -DKORVANE_LLD_LINK=...
# No MSVC run-time library is there, so the compiler is not tried on a
# linked program, and no default Windows library is linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER ${KORVANE_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${KORVANE_LLD_LINK})
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
