#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test kolvard.
# --no-office leaves out the office suite (about 210 MB): .xlsx, .xlsm, .xltx and .xltm
# workbooks are edited by the built-in engine without it; .xls and .ods ones need it.
set -euo pipefail

with_office=1
for argument in "$@"; do
  case $argument in
    --no-office) with_office=0 ;;
    *) echo "install-deps.sh: unknown option '$argument'" >&2; exit 2 ;;
  esac
done

packages=(
  cmake make g++ pkg-config binutils
  qt6-base-dev libgl-dev
  libzip-dev libpugixml-dev libdeflate-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-openpyxl
  fonts-dejavu-core
  # The tests set access control lists and extended attributes that a save must keep.
  acl attr
  # A virtual display and the tools that read a window's title from it, for the tests.
  xvfb xauth x11-utils
  # The schema checker that the tests run on every saved workbook (../shared/schema-kit).
  libxml2-utils python3-lxml
  # A second locale with a comma for the decimal point, for the tests (made by
  # scripts/make-test-locale.sh), and the fuzz targets' compiler and libFuzzer.
  locales
  clang libfuzzer-14-dev
  # The formatter whose output the tree is kept in (scripts/format.sh --check in CI).
  clang-format-14
  # The Debian package (scripts/package.sh): its dependencies computed from the binaries
  # (dpkg-shlibdeps), its check (lintian), the test that runs it unpacked with the office
  # hidden (unshare, mount); and the README's picture of the window (scripts/screenshot.sh).
  dpkg-dev lintian util-linux man-db imagemagick
)
if [ "$with_office" = 1 ]; then
  # The office-suite server: the spreadsheet itself, the bridge's SDK (headers are
  # generated from its type libraries at build time) and an independent reader of .xls
  # files for its tests.
  packages+=(libreoffice-calc libreoffice-dev libreoffice-dev-common python3-xlrd)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq || echo "apt-get update failed; trying the package lists already here" >&2
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
