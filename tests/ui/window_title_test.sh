#!/usr/bin/env bash
# The caption that window managers show (_NET_WM_NAME and WM_NAME), read from the real
# program on a virtual X display under a fresh home: the version strings alone.
set -euo pipefail
kolvard=$1
expected="Hyperlink excel columns v1.0.1.1"
for tool in xvfb-run xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME

xvfb-run -a -s "-screen 0 1024x768x24" bash -s "$kolvard" "$expected" <<'INNER'
set -euo pipefail
QT_QPA_PLATFORM=xcb "$1" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
window=
# The window appears when the program has started; wait for it, at most 30 s.
for _ in $(seq 300); do
  window=$(xwininfo -root -tree 2>/dev/null | awk -v caption="\"$2" 'index($0, caption) { print $1; exit }')
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "kolvard ended before showing its window"; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "no window with the caption '$2' appeared"; exit 1; }
net=$(xprop -id "$window" _NET_WM_NAME)
wm=$(xprop -id "$window" WM_NAME)
echo "$net"
echo "$wm"
[ "$net" = "_NET_WM_NAME(UTF8_STRING) = \"$2\"" ] && [ "$wm" = "WM_NAME(STRING) = \"$2\"" -o "$wm" = "WM_NAME(UTF8_STRING) = \"$2\"" ]
INNER
