# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the -posix
# thread model, which the C++ standard library's threads need) and runs the
# built test programs under wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

# Libraries and packages come from the Windows sysroot only, never from the
# build machine; build tools are the machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no runtime DLLs to ship or to find under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(CMDTOOLS_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CMDTOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMDTOOLS_WINE})
endif()
