# Cross-build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build/windows-core -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DKVNT_CORE_ONLY=ON -DKVNT_BUILD_TESTS=ON -DKVNT_BUILD_BENCH=OFF
# tests/windows/run_wine_tests.sh does this and runs the test executables under wine. To use CTest in the
# cross-build folder instead, start the wine prefix first (wine wineboot --init): listing the cases of a
# test executable allows it 5 seconds, less than wine's first start.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVNT_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix flavour: its libstdc++ has std::thread and std::mutex; the win32 flavour lacks them in GCC 12.
set(CMAKE_C_COMPILER ${KVNT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVNT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVNT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVNT_MINGW_TRIPLE})
# A Qt for Windows given in CMAKE_PREFIX_PATH (packaging/windows/build.sh does) is a root of its own too.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static, so wine needs none of the compiler's DLLs (libstdc++, libgcc, winpthread). A build on
# the cross-built Qt turns this off (-DKVNT_MINGW_STATIC_RUNTIME=OFF): Qt's DLLs use the compiler's DLLs,
# and the program then shares them rather than carrying a second C++ runtime of its own.
if(NOT DEFINED KVNT_MINGW_STATIC_RUNTIME OR KVNT_MINGW_STATIC_RUNTIME)
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()

# Test executables run under wine; Debian's wine wrapper picks wine64 for 64-bit programs.
find_program(KVNT_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(KVNT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KVNT_WINE})
endif()
# List the cases when CTest runs, not at build time: the build then needs no wine prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# GoogleTest is compiled from Debian's googletest sources by this build's compiler (FindGTest.cmake here).
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/mingw-w64)
