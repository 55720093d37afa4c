#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test kolvard.
set -euo pipefail

packages=(
  cmake make g++ pkg-config binutils
  qt6-base-dev libgl-dev
  libzip-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-openpyxl
  fonts-dejavu-core
  # The office-suite server: the spreadsheet itself, the bridge's SDK (headers are
  # generated from its type libraries at build time), a virtual display for its tests and
  # an independent reader of .xls files.
  libreoffice-calc libreoffice-dev libreoffice-dev-common
  xvfb xauth python3-xlrd
  # A second locale with a comma for the decimal point, for the tests (made by
  # scripts/make-test-locale.sh), and the fuzz targets' compiler and libFuzzer.
  locales
  clang libfuzzer-14-dev
)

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
