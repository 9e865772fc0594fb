# Cross-compiling the 32-bit Windows plug-in and the stand-in host with the mingw-w64 tools:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TB_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TB_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TB_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TB_MINGW_PREFIX}-windres)
set(CMAKE_AR ${TB_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TB_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# SSE2 arithmetic instead of the x87 unit's wider intermediates, so that every computed number
# rounds exactly as in the 64-bit Linux build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# ctest runs the cross-built programs under Wine (tests/CMakeLists.txt gives them a prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
