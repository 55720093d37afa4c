#!/usr/bin/env bash
# Builds kolvard's engine, kolvard-cli.exe, the window kolvard.exe and their tests for
# 64-bit Windows with Debian's MinGW-w64 cross compiler, in build-windows/ (or
# $KOLVARD_WINDOWS_BUILD_DIR).
#
# 1. Installs the cross compiler, the target's zlib and Wine (the tests run under it:
#    scripts/test-windows.sh). Needs root for that, as scripts/install-deps.sh does.
# 2. Fetches the sources of libzip, pugixml, libdeflate and googletest from Debian's own
#    source packages, through a source list of this script's own in the build folder (the
#    system's apt configuration is left as it is), and builds them as static libraries into
#    a prefix in the build folder. Done once; remove <build>/third-party to do it again.
# 3. Configures and builds the project for Windows, linked statically.
# Extra arguments go to the project's cmake configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLVARD_WINDOWS_BUILD_DIR:-$root/build-windows}
triple=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$build"
build=$(cd "$build" && pwd)
third=$build/third-party
prefix=$third/prefix
toolchain=$root/cmake/toolchain-mingw64.cmake

# --- 1. Tools
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
          wine wine64 cmake make pkg-config dpkg-dev nlohmann-json3-dev xvfb xauth)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-windows.sh: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- 2. Third-party libraries, from Debian's source packages
if [ ! -f "$prefix/.complete" ]; then
  apt_dir=$third/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$third/src"
  # The suite of the system's own packages, so that the sources match what Linux links.
  . /etc/os-release
  cat > "$apt_dir/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $VERSION_CODENAME main
LIST
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
  (cd "$third/src" && for source in libzip pugixml libdeflate googletest; do
     if ! ls -d "$source"-*/ >/dev/null 2>&1; then
       apt-get "${apt_options[@]}" source -qq "$source"
     fi
   done)
  src() { ls -d "$third/src/$1"-*/ | head -n 1; }
  cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKOLVARD_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix"
         -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)

  # libdeflate's own makefile knows the target from the compiler's name.
  make -C "$(src libdeflate)" -j "$jobs" CC=$triple-gcc-posix AR=$triple-ar libdeflatestatic.lib
  install -D -m 644 "$(src libdeflate)/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  install -D -m 644 "$(src libdeflate)/libdeflate.h" "$prefix/include/libdeflate.h"
  mkdir -p "$prefix/lib/pkgconfig"
  cat > "$prefix/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$prefix
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib and gzip
Version: $(basename "$(src libdeflate)" | sed 's/^libdeflate-//')
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
PC

  cmake -S "$(src pugixml)" -B "$third/build/pugixml" "${cross[@]}" -DPUGIXML_BUILD_TESTS=OFF
  cmake --build "$third/build/pugixml" -j "$jobs" --target install

  # No encryption, bzip2, xz or zstd: a workbook is deflate only.
  cmake -S "$(src libzip)" -B "$third/build/libzip" "${cross[@]}" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$third/build/libzip" -j "$jobs" --target install

  cmake -S "$(src googletest)" -B "$third/build/googletest" "${cross[@]}" -DINSTALL_GTEST=ON
  cmake --build "$third/build/googletest" -j "$jobs" --target install
  touch "$prefix/.complete"
fi

# nlohmann-json is headers only, the same for every target: Debian's own package's files,
# copied into the prefix so that the cross build never looks in the build machine's
# /usr/include.
if [ ! -f "$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
fi

# --- 3. The project
cmake -S "$root" -B "$build/kolvard" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKOLVARD_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARD_BUILD_BENCH=OFF "$@"
cmake --build "$build/kolvard" -j "$jobs"
