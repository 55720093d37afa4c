#!/usr/bin/env bash
# Makes sure the comma-decimal locale the tests use (de_DE.UTF-8) exists, generating it
# from the sources of Debian's `locales` package when it is missing.
set -euo pipefail
if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  exit 0
fi
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
"${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
