#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh) under Wine, in a Wine prefix of
# the build folder: the console programs without a display, then the window's tests on a
# virtual X display (xvfb-run), with Wine's own desktop on it. Then kolvard-cli.exe links a
# large workbook that Linux's readers check. Extra arguments go to ctest, and skip that
# last check.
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
window_tests='^window_windows_test$'
ctest --test-dir "$build/kolvard" --output-on-failure -E "$window_tests" "$@" || status=$?
# The window's tests drive kolvard.exe on a screen. Xvfb has no window manager to draw the
# windows' frames, so Wine shows its own desktop there and draws them itself, as Windows
# does; the desktop is set in the prefix for these tests only. The Wine server of the
# console tests goes first: its desktop had no display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
desktop='HKCU\Software\Wine\Explorer'
# The workbook the window linked is kept here for Linux's reader (below).
kept=$build/window-test-output
rm -rf "$kept"
export KOLVARD_WINDOW_TEST_KEEP="Z:${kept//\//\\}"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  desktop=$1
  shift
  wine reg add "$desktop" /v Desktop /d Default /f >/dev/null 2>&1
  wine reg add "$desktop\Desktops" /v Default /d 1024x768 /f >/dev/null 2>&1
  status=0
  ctest --test-dir "$@" || status=$?
  wine reg delete "$desktop" /v Desktop /f >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  exit $status' window-tests "$desktop" "$build/kolvard" --output-on-failure -R "$window_tests" "$@" || status=$?
unset KOLVARD_WINDOW_TEST_KEEP
if [ -f "$kept/window-orders.xlsx" ]; then
  /usr/bin/python3 "$root/tests/windows/check_window_workbook.py" "$kept/window-orders.xlsx" || status=$?
elif [ $# -eq 0 ]; then
  echo "test-windows.sh: the window's tests kept no linked workbook for Linux's reader" >&2
  status=1
fi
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
