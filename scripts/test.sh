#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
# --sanitize builds in build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build-sanitize}
  "$root/scripts/build.sh" -DKOLVARD_SANITIZE=ON -DKOLVARD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
else
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build}
  "$root/scripts/build.sh"
fi
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$KOLVARD_BUILD_DIR" --output-on-failure -j "$(nproc)"
