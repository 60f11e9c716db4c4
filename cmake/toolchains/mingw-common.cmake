# What both MinGW-w64 cross builds share; the toolchain file sets
# QUORVIN_MINGW_PREFIX, CMAKE_SYSTEM_PROCESSOR and QUORVIN_WINE_NAMES first.
# Posix thread model, so that std::thread and std::mutex work; linked
# statically, so the programs need no MinGW DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)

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
find_program(QUORVIN_WINE NAMES ${QUORVIN_WINE_NAMES})
if(QUORVIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVIN_WINE})
endif()
