# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, which
# std::thread and std::mutex need): g++-mingw-w64-x86-64-posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOLVARD_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KOLVARD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOLVARD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOLVARD_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KOLVARD_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KOLVARD_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the target's own root and from the prefix the
# third-party libraries were built into (KOLVARD_WINDOWS_PREFIX, passed by
# scripts/build-windows.sh); programs (cmake's helpers, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KOLVARD_MINGW_TRIPLE} ${KOLVARD_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOLVARD_WINDOWS_PREFIX)
# pkg-config answers for the target only: never with the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${KOLVARD_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${KOLVARD_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every program stands alone: the C and C++ run times and winpthreads linked in, no DLL
# beside the .exe but the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests and the programs they start run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# The static zlib: its import library (libz.dll.a), which FindZLIB prefers, would tie the
# .exe to a DLL.
set(ZLIB_LIBRARY /usr/${KOLVARD_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "")
set(ZLIB_INCLUDE_DIR /usr/${KOLVARD_MINGW_TRIPLE}/include CACHE PATH "")
