# Cross-builds for 64-bit Windows with mingw-w64 (Debian packages
# g++-mingw-w64-x86-64-posix and mingw-w64), and runs what it builds under
# Wine (Debian package wine) wherever CMake or CTest runs a target program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MMLCONV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MMLCONV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MMLCONV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MMLCONV_MINGW}-windres)

# Only the target's own libraries and headers, never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${MMLCONV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthreads linked in, so that the .exe needs
# no DLL beyond those every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
