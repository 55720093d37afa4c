#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a bounded time,
# seeded from the real workbooks in ../shared/corpus (when present) and fuzz/seeds/.
#   scripts/fuzz.sh [seconds per target] [target...]
# CI runs a short smoke run; run it for longer by hand (scripts/fuzz.sh 600). What a run
# finds is kept in build-fuzz/corpus/<target>/; a crash lands in build-fuzz/crashes/ and
# makes the script fail: turn it into a fixture of tests/ooxml/damaged_test.cpp.
# KOLVARD_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
build=${KOLVARD_FUZZ_BUILD_DIR:-$root/build-fuzz}
corpus_dir=${KOLVARD_CORPUS_DIR:-$root/../shared/corpus}
jobs=${KOLVARD_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARD_BUILD_FUZZERS=ON -DKOLVARD_BUILD_TESTS=OFF \
  -DKOLVARD_BUILD_BENCH=OFF -DKOLVARD_WERROR="${KOLVARD_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(package workbook_part sheet shared_strings relationships content_types styles link_template hive)
fi

# Seeds: the parts each reader takes, cut out of the real workbooks.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
if [ -d "$corpus_dir" ]; then
  python3 - "$corpus_dir" "$seeds" <<'PY'
import hashlib, os, sys, zipfile
corpus, out = sys.argv[1], sys.argv[2]
def keep(target, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)
files = sorted(os.path.join(d, n) for d, _, ns in os.walk(corpus) for n in ns
               if n.lower().endswith((".xlsx", ".xlsm")))
for path in files:
    try:
        z = zipfile.ZipFile(path)
        names = set(z.namelist())
        read = lambda n: z.read(n) if n in names else None
        if os.path.getsize(path) <= 64 * 1024:
            keep("package", open(path, "rb").read())
        for name in names:
            if name.endswith(".rels"):
                keep("relationships", z.read(name))
        for target, name in (("content_types", "[Content_Types].xml"), ("styles", "xl/styles.xml"),
                             ("shared_strings", "xl/sharedStrings.xml")):
            if read(name) is not None:
                keep(target, read(name))
        if read("xl/workbook.xml") is not None:
            keep("workbook_part", read("xl/workbook.xml") + b"\0" + (read("xl/_rels/workbook.xml.rels") or b""))
        sheet = "xl/worksheets/sheet1.xml"
        if read(sheet) is not None and len(read(sheet)) <= 256 * 1024:
            keep("sheet", read(sheet) + b"\0" + (read("xl/worksheets/_rels/sheet1.xml.rels") or b""))
    except (zipfile.BadZipFile, KeyError, OSError):
        continue
PY
else
  echo "no corpus at $corpus_dir: seeding from fuzz/seeds only"
fi

mkdir -p "$build/crashes"
status=0
summary=()
for target in "${targets[@]}"; do
  binary=$build/fuzz/${target}_fuzzer
  kept=$build/corpus/$target
  mkdir -p "$kept"
  inputs=("$kept")
  [ -d "$seeds/$target" ] && inputs+=("$seeds/$target")
  [ -d "$root/fuzz/seeds/$target" ] && inputs+=("$root/fuzz/seeds/$target")
  log=$build/$target.log
  set +e
  "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$target-" "${inputs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  if [ $rc -eq 0 ]; then
    summary+=("$(printf '%-16s %10s runs  cov %6s  nothing found' "$target" "${runs:-?}" "${cov:-?}")")
  else
    status=1
    found=$(grep -m1 -E 'ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error|uncaught exception' "$log" || true)
    summary+=("$(printf '%-16s %10s runs  cov %6s  FOUND: %s (see %s)' "$target" "${runs:-?}" "${cov:-?}" "$found" "$log")")
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
