#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format.
#   scripts/format.sh            rewrites every file that differs
#   scripts/format.sh --check    changes nothing; lists the files that differ and fails if any do
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=0
for argument in "$@"; do
  case $argument in
    --check) check=1 ;;
    *) echo "format.sh: unknown option '$argument'" >&2; exit 2 ;;
  esac
done

# The version the style was tuned with; others break some lines differently.
clang_format=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$clang_format" ]; then
  echo "format.sh: clang-format is not installed (Debian and Ubuntu: sudo apt-get install clang-format-14)" >&2
  exit 2
fi

mapfile -t files < <(find automation base bench cli core fuzz settings tests ui -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

if [ "$check" = 0 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi

differing=0
for file in "${files[@]}"; do
  if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    differing=$((differing + 1))
  fi
done
if [ "$differing" -ne 0 ]; then
  echo "format.sh: $differing file(s) differ from .clang-format; run scripts/format.sh" >&2
  exit 1
fi
