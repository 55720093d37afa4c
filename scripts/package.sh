#!/usr/bin/env bash
# Builds the Debian package with CPack's DEB generator, checks it with lintian and runs the
# test that unpacks it (tests/package/package_test.sh, as root: it hides the office in a
# mount namespace). Prints the package's path last.
#   --build-dir DIR  package from that build tree (CI reuses the test build) instead of
#                    a Release build of the programs alone in build-package/
#   --no-test        build and check the package only
# The tree is configured with the prefix /usr, as Debian's programs are installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
run_test=1
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$(cd "$2" && pwd); shift ;;
    --no-test) run_test=0 ;;
    *) echo "package.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps.sh"
configure=(-DCMAKE_INSTALL_PREFIX=/usr)
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Debian's own compiler and linker flags, all hardening on, as its packages are built.
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  configure+=(-DCMAKE_BUILD_TYPE=Release -DKOLVARD_BUILD_TESTS=OFF -DKOLVARD_BUILD_BENCH=OFF
              "-DKOLVARD_WERROR=${KOLVARD_WERROR:-OFF}"
              "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
              "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
              "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
fi
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
SECONDS=0
cmake --build "$build" -j "$(nproc)" --target kolvard_package_files
echo "=== built in ${SECONDS}s"
rm -f "$build"/kolvard_*.deb
SECONDS=0
(cd "$build" && cpack -G DEB)
echo "=== packaged in ${SECONDS}s"
deb=$(ls "$build"/kolvard_*.deb)

echo "=== lintian $deb"
# Errors fail; warnings and notes are shown (README.md says which remain and why).
SECONDS=0
lintian --info --display-info --fail-on error "$deb"
echo "=== lintian took ${SECONDS}s"

if [ "$run_test" = 1 ]; then
  echo "=== tests/package/package_test.sh"
  "$root/tests/package/package_test.sh" "$deb"
fi
echo "$deb"
