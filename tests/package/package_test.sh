#!/usr/bin/env bash
# Checks a built kolvard .deb: its fields and files, stripped binaries that link none of the
# office's libraries, and both programs run from the unpacked package in a mount namespace
# where the office suite's folder is hidden: an .xlsx workbook is linked, an .ods one (and an
# .xlsx forced to the office) fails with the message that says what to install.
# Usage: package_test.sh PACKAGE.deb   (as root: unshare and mount need it)
set -euo pipefail
deb=$(realpath "$1")
office_home=/usr/lib/libreoffice
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- control fields
field() { dpkg-deb --field "$deb" "$1"; }
depends=$(field Depends)
[ "$(field Package)" = kolvard ] || fail "Package is '$(field Package)'"
[ "$(field Recommends)" = libreoffice-calc ] || fail "Recommends is '$(field Recommends)', not libreoffice-calc"
# Computed from the binaries: the C library, Qt and the libraries the engine reads with.
for needed in libc6 libqt6widgets6 libzip4 libpugixml1v5 libdeflate0; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
# The office itself is only recommended.
for unwanted in libreoffice-calc libreoffice-core; do
  [[ $depends != *"$unwanted"* ]] || fail "Depends names $unwanted: $depends"
done

# --- files
dpkg-deb -x "$deb" "$work/root"
root=$work/root
module=$(find "$root/usr/lib" -name libkolvard-office.so)
expected=(
  usr/bin/kolvard
  usr/bin/kolvard-cli
  usr/share/applications/kolvard.desktop
  usr/share/icons/hicolor/scalable/apps/kolvard.svg
  usr/share/man/man1/kolvard.1.gz
  usr/share/man/man1/kolvard-cli.1.gz
  usr/share/bash-completion/completions/kolvard-cli
  usr/share/doc/kolvard/copyright
  usr/share/doc/kolvard/changelog.gz
)
for file in "${expected[@]}"; do
  [ -s "$root/$file" ] || fail "the package lacks /$file"
done
[ -n "$module" ] || fail "the package lacks the office module libkolvard-office.so"
for page in kolvard kolvard-cli; do
  problems=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || echo "man failed")
  [ -z "$problems" ] || fail "man reports problems in $page.1: $problems"
done
bash -c "shopt -s extglob; source '$root/usr/share/bash-completion/completions/kolvard-cli';
  COMP_WORDS=(kolvard-cli --ser); COMP_CWORD=1; _kolvard_cli; [ \"\${COMPREPLY[*]}\" = --server ]" ||
  fail "the completion does not complete --ser to --server"

for binary in "$root/usr/bin/kolvard" "$root/usr/bin/kolvard-cli" $module; do
  name=${binary#"$root"}
  readelf -S "$binary" | grep -q '\.debug_' && fail "$name keeps debug information"
  readelf -S "$binary" | grep -q '\.symtab' && fail "$name keeps its symbol table"
  case $name in
    */bin/*) readelf -d "$binary" | grep NEEDED | grep -q 'libuno\|libreoffice' &&
      fail "$name links an office library: $(readelf -d "$binary" | grep NEEDED | grep uno)" ;;
  esac
done

# --- running, the office hidden
"${PYTHON3:-/usr/bin/python3}" - "$work" <<'PY'
import sys, zipfile, openpyxl
work = sys.argv[1]
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Orders"
for row in [["Code"], ["A-1"], ["B-2"]]:
    sheet.append(row)
book.save(f"{work}/orders.xlsx")
# What the programs know an OpenDocument spreadsheet by: its mimetype entry, stored first.
with zipfile.ZipFile(f"{work}/orders.ods", "w") as ods:
    ods.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
    ods.writestr("content.xml", "<office:document-content/>")
PY
cp "$work/orders.xlsx" "$work/forced.xlsx"
cp "$work/orders.xlsx" "$work/original.xlsx"

cat >"$work/hidden.sh" <<'SH'
#!/usr/bin/env bash
# Runs in the mount namespace: the office's folder (and with it the libraries that the
# system's library folder links into it) is an empty tmpfs.
set -uo pipefail
root=$1 work=$2 office_home=$3
if [ -d "$office_home" ]; then
  mount -t tmpfs none "$office_home" || { echo "cannot hide $office_home" >&2; exit 99; }
fi
[ ! -e "$office_home/program/soffice" ] || { echo "the office is still there" >&2; exit 99; }
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME"
cli=$root/usr/bin/kolvard-cli
"$cli" --version >"$work/version.out" 2>&1; echo "version $?"
"$cli" --column Code --link 'https://x.example/%s' "$work/orders.xlsx" >"$work/xlsx.out" 2>&1; echo "xlsx $?"
"$cli" --column Code --link 'https://x.example/%s' "$work/orders.ods" >"$work/ods.out" 2>&1; echo "ods $?"
"$cli" --server office --column Code --link 'https://x.example/%s' "$work/forced.xlsx" >"$work/forced.out" 2>&1
echo "forced $?"
# The window: every library it needs is found, and it starts and keeps running until
# stopped (124: ended by timeout, not by a failure of its own).
LD_TRACE_LOADED_OBJECTS=1 "$root/usr/bin/kolvard" >"$work/window-libs.out" 2>&1; echo "window-libs $?"
timeout 5 "$root/usr/bin/kolvard" >"$work/window.out" 2>&1; echo "window $?"
SH
unshare_as=(-m)
[ "$(id -u)" -eq 0 ] || unshare_as=(-r -m)  # a user namespace of its own lets a user mount
unshare "${unshare_as[@]}" bash "$work/hidden.sh" "$root" "$work" "$office_home" >"$work/status" ||
  fail "the namespace script failed: $(cat "$work/status")"
status() { awk -v k="$1" '$1 == k { print $2 }' "$work/status"; }
show() { sed 's/^/    /' "$work/$1"; }
install_hint="sudo apt-get install libreoffice-calc"

# name of the run, its expected exit status, text its output must hold
checks=(
  "version 0 kolvard-cli"
  "xlsx 0 2 links added"
  "ods 1 $install_hint"
  "forced 1 $install_hint"
  "window 124 "
)
for check in "${checks[@]}"; do
  read -r name want text <<<"$check"
  got=$(status "$name")
  [ "$got" = "$want" ] || { fail "$name: exit status '$got', expected $want"; show "$name.out"; continue; }
  grep -qF -- "$text" "$work/$name.out" || { fail "$name: output lacks '$text'"; show "$name.out"; }
done
grep -q 'not found' "$work/window-libs.out" && { fail "the window misses libraries"; show window-libs.out; }

# The links themselves, read back by an independent reader.
"${PYTHON3:-/usr/bin/python3}" - "$work/orders.xlsx" <<'PY' || fail "the .xlsx was not linked as asked"
import sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1])["Orders"]
links = [sheet[f"A{r}"].hyperlink.target if sheet[f"A{r}"].hyperlink else None for r in (2, 3)]
assert links == ["https://x.example/A-1", "https://x.example/B-2"], links
PY
cmp -s "$work/forced.xlsx" "$work/original.xlsx" || fail "the .xlsx forced to the absent office was changed"

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: passed ($(basename "$deb"))"
