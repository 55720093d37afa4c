#!/usr/bin/env bash
# The same 10,000-row workbook linked by the built-in engine and by the office suite over
# its bridge, one after the other; prints each one's seconds and rows per second.
#
#   bench/compare_office.sh [BUILD_DIR] [ROWS]
#
# The office runs with a profile of its own under a scratch folder, on a virtual display
# when none is set, and is ended afterwards. Needs make_workbook and kolvard-bench-pass
# built in BUILD_DIR (default build-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
rows=${2:-10000}
work=$(mktemp -d /tmp/kolvard-office-bench-XXXXXX)
profile="$work/profile"
trap 'pkill -KILL -f "UserInstallation=file://$profile" 2>/dev/null || true; rm -rf "$work"' EXIT

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$rows"
fi

# A profile that has seen this office version skips the first-start self-tests.
mkdir -p "$profile/user"
cat > "$profile/user/registrymodifications.xcu" <<'XCU'
<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>7.4</value></prop></item>
<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
XCU
export KOLVARD_OFFICE_PROFILE="$profile"

"$build/bench/make_workbook" --rows "$rows" "$work/source.xlsx" >/dev/null
run() {  # label, server, file
  cp "$work/source.xlsx" "$work/$1.xlsx"
  local line
  line=$("$build/bench/kolvard-bench-pass" --server "$2" "$work/$1.xlsx")
  awk -v label="$1" -v line="$line" 'BEGIN {
    split(line, f, " "); total = f[2] + f[4] + f[6];
    printf "%-22s connect %7.3f s  pass %8.3f s  save %6.3f s  rows %d  %9.0f rows/s (pass)  %9.0f rows/s (whole job)\n",
      label, f[2], f[4], f[6], f[8], f[8] / f[4], f[8] / total }'
}
run builtin builtin
run office-cold office   # starts the office
run office-warm office   # attaches to it
