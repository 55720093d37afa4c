#!/usr/bin/env bash
# The menu entry: the window takes no file, so the entry offers to open none. A MimeType
# would list kolvard under "Open with" in file managers, which would start the window on
# the last workbook used, not the one chosen.
set -euo pipefail
entry=$1
fail() { echo "$entry: $*"; exit 1; }
grep -qx '\[Desktop Entry\]' "$entry" || fail "no [Desktop Entry] group"
grep -qx 'Type=Application' "$entry" || fail "not an application"
grep -q '^MimeType=' "$entry" && fail "declares MimeType"
exec_line=$(grep '^Exec=' "$entry") || fail "no Exec"
case $exec_line in
  *%[fFuU]*) fail "Exec passes files: $exec_line" ;;
esac
[ "$exec_line" = "Exec=kolvard" ] || fail "unexpected $exec_line"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
echo "ok"
