#!/usr/bin/env bash
# Makes sure the locales the tests use exist, generating them from the sources of Debian's
# `locales` package when they are missing: de_DE.UTF-8 (a comma for the decimal point, the
# second locale the whole suite runs under) and the ones whose date forms the tests of
# values as text compare (en_US.UTF-8, sv_SE.UTF-8).
set -euo pipefail
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
for name in de_DE en_US sv_SE; do
  if ! locale -a 2>/dev/null | grep -qix "$name\.utf-\?8"; then
    "${as_root[@]}" localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
