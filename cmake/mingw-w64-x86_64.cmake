# Cross-build for Windows x86-64 with Debian's mingw-w64 (posix thread model).
# The posix variants are named explicitly: the win32 thread model has no
# std::mutex, which the program cache relies on.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIVI_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${QIVI_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QIVI_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${QIVI_MINGW_TRIPLE}-windres)

# Headers and libraries come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QIVI_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
