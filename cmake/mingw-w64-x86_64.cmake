# Windows x64 with Debian's MinGW-w64, POSIX thread model (std::thread and std::mutex need it).
# Packages: g++-mingw-w64-x86-64-posix, mingw-w64-tools (scripts/windows-deps installs them).
# The Windows libraries go in CMAKE_PREFIX_PATH; each of its entries also becomes a root for
# find_library and find_path, which otherwise look only in MinGW's own folder, never in the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DIKELON_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${DIKELON_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DIKELON_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER  ${DIKELON_MINGW}-windres)
set(CMAKE_AR           /usr/bin/${DIKELON_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${DIKELON_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_STRIP        /usr/bin/${DIKELON_MINGW}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP      /usr/bin/${DIKELON_MINGW}-objdump CACHE FILEPATH "")
set(PKG_CONFIG_EXECUTABLE /usr/bin/${DIKELON_MINGW}-pkg-config CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${DIKELON_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also outside the roots: Qt's own cross build finds the host Qt's tools that way.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
