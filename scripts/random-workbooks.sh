#!/usr/bin/env bash
# Runs the random workbook test (tests/random/random_workbooks.py) over many seeds by hand;
# CI runs a bounded number of them.
#   scripts/random-workbooks.sh [SEEDS] [options of random_workbooks.py...]
#   scripts/random-workbooks.sh 1-5000
#   scripts/random-workbooks.sh 5001-6000 --schema-every 1
#   LC_ALL=de_DE.UTF-8 scripts/random-workbooks.sh 1-2000
# It tests build/cli/kolvard-cli (or the one in $KOLVARD_BUILD_DIR) as it is, on every
# processor, validating every 10th result with the schema kit (../shared/schema-kit).
# Each failing seed is printed as `seed N [FINGERPRINT]: reason`; its workbook and the
# command that failed are kept in $KOLVARD_BUILD_DIR/random-failing/. To keep a seed as a
# fixture, add its line `N FINGERPRINT what it found` to tests/random/fixtures/seeds.txt.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOLVARD_BUILD_DIR:-$root/build}
seeds=${1:-1-2000}
shift || true
export LC_ALL=${LC_ALL:-${KOLVARD_TEST_LOCALE:-C.UTF-8}}
exec /usr/bin/python3 "$root/tests/random/random_workbooks.py" --cli "$build/cli/kolvard-cli" \
  --seeds "$seeds" --jobs "$(nproc)" --schema-every 10 \
  --regressions "$root/tests/random/fixtures/seeds.txt" --keep "$build/random-failing" "$@"
