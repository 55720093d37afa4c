#!/usr/bin/env bash
# Configures and builds kolvard in build/ (or $KOLVARD_BUILD_DIR). Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLVARD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" "$@"
cmake --build "$build" -j "$(nproc)"
