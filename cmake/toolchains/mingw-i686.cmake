# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix thread model, so
# that std::thread and std::mutex work), linked statically: the programs
# need no MinGW DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUORVIN_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run under Wine when the build or the tests need to run them.
find_program(QUORVIN_WINE NAMES wine)
if(QUORVIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVIN_WINE})
endif()
