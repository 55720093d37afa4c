#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh) under Wine, in a Wine prefix of
# the build folder: console programs only, so no display is needed. Then kolvard-cli.exe
# links a large workbook that Linux's readers check. Extra arguments go to ctest, and skip
# that last check.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLVARD_WINDOWS_BUILD_DIR:-$root/build-windows}
build=$(cd "$build" && pwd)
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs when the prefix is first made: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows.sh: making the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
fi
# The tests find ../shared through the source folder, as on Linux; Wine sees the build
# machine's root as drive Z:.
status=0
ctest --test-dir "$build/kolvard" --output-on-failure "$@" || status=$?
# The whole job on a large workbook, checked by Linux's readers (and against the Linux
# build's kolvard-cli when there is one).
if [ $# -eq 0 ]; then
  linux_cli=$root/build/cli/kolvard-cli
  [ -x "$linux_cli" ] || linux_cli=
  /usr/bin/python3 "$root/tests/windows/whole_job_under_wine.py" "$build/kolvard/cli/kolvard-cli.exe" $linux_cli ||
    status=$?
fi
# The Wine server of this prefix ends with the tests, not minutes later.
wineserver -k 2>/dev/null || true
exit $status
