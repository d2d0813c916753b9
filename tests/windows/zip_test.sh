#!/usr/bin/env bash
# Checks the Windows download: cpack's zip holds the programs, statically linked (no runtime DLL
# beside them is needed), LICENSE, README.txt and the man pages as text with CR LF line ends, and
# its bineval.exe runs the traced example under Wine.
# Usage: zip_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

name=bineval-$version-win64
(cd "$build" && cpack -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
zip=$scratch/package/$name.zip
[ -f "$zip" ] || fail "cpack made no $name.zip"
(cd "$scratch" && cmake -E tar xf "$zip")
root=$scratch/$name

for file in bineval.exe bin2vcd.exe net2dfile.exe vcd2bin.exe bincmp.exe netfault.exe LICENSE \
  README.txt bineval.txt bin2vcd.txt net2dfile.txt vcd2bin.txt bincmp.txt netfault.txt; do
  [ -f "$root/$file" ] || fail "$name.zip has no $file"
done
for program in "$root"/*.exe; do
  # Windows' own DLLs only: KERNEL32, msvcrt, SHELL32.
  dlls=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z')
  for dll in $dlls; do
    case $dll in
      KERNEL32.DLL | MSVCRT.DLL | SHELL32.DLL) ;;
      *) fail "$(basename "$program") needs $dll" ;;
    esac
  done
done
for text in README.txt bineval.txt bin2vcd.txt net2dfile.txt vcd2bin.txt bincmp.txt netfault.txt; do
  [ -s "$root/$text" ] || fail "$text is empty"
  ! grep -qv $'\r$' "$root/$text" || fail "$text has a line without CR LF"
  ! grep -q $'\b' "$root/$text" || fail "$text holds overstruck characters"
  iconv -f UTF-8 -t UTF-8 "$root/$text" >/dev/null 2>&1 || fail "$text is not UTF-8"
done
grep -q "EInOutError" "$root/bineval.txt" || fail "bineval.txt is not the man page"
cmp -s <(tr -d '\r' <"$root/README.txt") "$source/README.md" || fail "README.txt is not README.md"

run=$scratch/run
mkdir "$run"
cp "$source/examples/traced/IFile.TXT" "$source/examples/traced/DFile.TXT" "$run"
(cd "$run" && "$source/tools/wine-run" "$build/wine-prefix" "$root/bineval.exe" >stdout.txt) ||
  fail "bineval.exe from the zip exited with status $?"
cmp "$run/OFile.TXT" "$source/examples/traced/OFile.expected" || fail "OFile.TXT differs"
