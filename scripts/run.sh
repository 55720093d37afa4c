#!/usr/bin/env bash
# Installs what is needed, builds, and starts the kolvard window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DKOLVARD_BUILD_BENCH=OFF
exec "${KOLVARD_BUILD_DIR:-$root/build}/app/kolvard"
