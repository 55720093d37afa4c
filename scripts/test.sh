#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
#   --sanitize   build in build-sanitize/ with AddressSanitizer and UndefinedBehaviorSanitizer
#   --no-build   run the tests of the build as it is (CI's second locale)
#   -- ARGS      passed on to ctest (CI leaves out the schema sweep after its first stage
#                with `-- -E CorpusSchema`)
# KOLVARD_TEST_LOCALE=de_DE.UTF-8 runs the tests under that locale instead of C.UTF-8.
# KOLVARD_WERROR=ON makes every compiler warning an error (CI sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=0
build=1
while [ $# -gt 0 ]; do
  case $1 in
    --sanitize) sanitize=1 ;;
    --no-build) build=0 ;;
    --) shift; break ;;
    *) echo "test.sh: unknown option '$1'" >&2; exit 2 ;;
  esac
  shift
done
werror_arg=-DKOLVARD_WERROR=${KOLVARD_WERROR:-OFF}
if [ "$sanitize" = 1 ]; then
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build-sanitize}
  configure=(-DKOLVARD_SANITIZE=ON -DKOLVARD_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "$werror_arg")
else
  export KOLVARD_BUILD_DIR=${KOLVARD_BUILD_DIR:-$root/build}
  configure=("$werror_arg")
fi
if [ "$build" = 1 ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/make-test-locale.sh"
  "$root/scripts/build.sh" "${configure[@]}"
fi
export QT_QPA_PLATFORM=offscreen
export LC_ALL=${KOLVARD_TEST_LOCALE:-C.UTF-8}
ctest --test-dir "$KOLVARD_BUILD_DIR" --output-on-failure -j "$(nproc)" "$@"
