#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
# --sanitize builds in build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer.
# KOLVARD_TEST_LOCALE=de_DE.UTF-8 runs the tests under that locale instead of C.UTF-8.
# KOLVARD_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/make-test-locale.sh"
locale_arg=-DKOLVARD_TEST_LOCALE=${KOLVARD_TEST_LOCALE:-C.UTF-8}
werror_arg=-DKOLVARD_WERROR=${KOLVARD_WERROR:-OFF}
if [ "${1:-}" = "--sanitize" ]; then
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build-sanitize}
  "$root/scripts/build.sh" -DKOLVARD_SANITIZE=ON -DKOLVARD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "$locale_arg" "$werror_arg"
else
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh" "$locale_arg" "$werror_arg"
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$KOLVARD_BUILD_DIR" --output-on-failure -j "$(nproc)"
