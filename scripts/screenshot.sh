#!/usr/bin/env bash
# Makes docs/window.png, the README's picture of the window: kolvard runs on a virtual
# display (xvfb-run) with a settings file that fills its boxes as a user would have left
# them, and ImageMagick's `import` captures the window. Run it again when the window changes.
# Usage: scripts/screenshot.sh [PROGRAM]   (default: build/ui/kolvard)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/ui/kolvard}")
output=$root/docs/window.png
"$root/scripts/install-deps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config/Tavrenik"
cat >"$work/config/Tavrenik/registry.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Tavrenik\kolvard]
"ExcelFile"="/home/anna/orders.xlsx"
"ExcelSheet"="Orders"
"ExcelHeaders"="Code"
"ExcelHeaderRow"="1"
"Link"="https://tracker.example/issue/%s"
"WinTop"=dword:00000000
"WinLeft"=dword:00000000
REG

export program output work
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  mkdir -m 700 "$work/run"
  XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run HOME=$work LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$program" &
  window_pid=$!
  id=""
  for _ in $(seq 100); do
    # The main window, by its class (its caption is the version strings).
    id=$(xwininfo -root -tree | awk "/\\(\"kolvard\" \"KOLVARD\"\\)/ { print \$1; exit }")
    [ -n "$id" ] && xwininfo -id "$id" | grep -q "Map State: IsViewable" && break
    id=""
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot.sh: the window did not appear" >&2; kill "$window_pid"; exit 1; }
  sleep 1  # its first paint
  # No dates in the file: it changes only when the window does.
  import -window "$id" -strip "$output"
  kill "$window_pid"
'
echo "$output"
