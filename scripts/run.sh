#!/usr/bin/env bash
# Installs what is needed, builds, and starts the kolvard window.
# --no-office: install without the office suite (see scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLVARD_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" "$@"
"$root/scripts/build.sh" -DKOLVARD_BUILD_BENCH=OFF
cat <<TEXT
The command-line tool is $build/cli/kolvard-cli (try: $build/cli/kolvard-cli --help).
To install both programs, the menu entry and the manual page system-wide, as root:
  sudo cmake --install "$build" --prefix /usr/local
TEXT
exec "$build/ui/kolvard"
