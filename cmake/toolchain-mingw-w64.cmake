# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 toolchain.
#
# The posix thread model is used so that std::thread, std::mutex and friends
# work; winpthreads, libstdc++ and libgcc are linked statically, so the exe
# needs nothing but system DLLs on the target machine.
#
# Third-party libraries come from one prefix built by scripts/win-deps.sh:
#   cmake -S . -B build-win \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#     -DTAVREL_WINDEPS_PREFIX=$(scripts/win-deps.sh | tail -n 1)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVREL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TAVREL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TAVREL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# The environment variable is a fallback for builds started by hand.
set(TAVREL_WINDEPS_PREFIX "$ENV{TAVREL_WINDEPS_PREFIX}" CACHE PATH
    "Prefix holding the static Windows libraries built by scripts/win-deps.sh")
# try_compile() projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVREL_WINDEPS_PREFIX)

# Libraries, headers and CMake packages are looked up in the deps prefix
# only, never among the build machine's Linux libraries; programs (code
# generators, interpreters) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH "${TAVREL_WINDEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -O2 rather than CMake's -O3 for Release: at -O3 GCC 12 reports false
# -Wrestrict errors inside std::string concatenation (GCC bug 105651).
# Cache entries made here take precedence over CMake's built-in defaults.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")

# Every exe is self-contained: no libstdc++/libgcc/libwinpthread DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets ctest (and try_run) start the Windows programs under Wine.
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine.sh" ABSOLUTE)
