#!/usr/bin/env bash
# Checks what a user gets: the installed tree, the man pages, and the Debian package.
# Usage: packaging_test.sh install|manpages|package BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
mode=$1 build=$2 source=$3 version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A missing tool fails the check by the package that brings it, rather than half way through.
need() {
  local tool=$1 package=$2
  command -v "$tool" >/dev/null || fail "$tool is missing: install the $package package" \
    "(tools/install-missing does)"
}

# Runs the given bineval on a copy of the traced example and compares its results.
check_traced_run() {
  local program=$1 run=$scratch/run
  rm -rf "$run" && mkdir "$run"
  cp "$source/examples/traced/IFile.TXT" "$source/examples/traced/DFile.TXT" "$run"
  (cd "$run" && "$program" >stdout.txt) || fail "$program exited with status $?"
  cmp "$run/OFile.TXT" "$source/examples/traced/OFile.expected" || fail "$program: OFile.TXT differs"
  [ ! -s "$run/stdout.txt" ] || fail "$program wrote to the console"
}

# The copyright file names the licence of every file and carries the text of LICENSE, word for
# word, in its own paragraph.
check_licence() {
  local copyright=$1 expected
  grep -qx "Copyright: 2026 the bineval developers" "$copyright" || fail "$copyright: no copyright"
  [ "$(awk '/^Files: \*$/ { files = 1 } files && /^License:/ { print; exit }' "$copyright")" = \
    "License: Expat" ] || fail "$copyright: the files are not under the Expat licence"
  expected=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /')
  [ "$(awk '/^License: Expat$/ { text = 1; next } text && /^ / { print; next } { text = 0 }' \
    "$copyright")" = "$expected" ] || fail "$copyright does not carry the text of LICENSE"
}

# The programs, man pages and Debian docs under a root such as PREFIX or the unpacked package.
check_tree() {
  local root=$1 path
  for path in bin/bineval bin/bin2vcd bin/net2dfile bin/vcd2bin bin/bincmp bin/netfault \
    share/man/man1/bineval.1.gz share/man/man1/bin2vcd.1.gz share/man/man1/net2dfile.1.gz \
    share/man/man1/vcd2bin.1.gz share/man/man1/bincmp.1.gz share/man/man1/netfault.1.gz \
    share/doc/bineval/copyright \
    share/doc/bineval/changelog.gz; do
    [ -f "$root/$path" ] || fail "$root/$path is missing"
  done
  check_licence "$root/share/doc/bineval/copyright"
  check_traced_run "$root/bin/bineval"
  "$root/bin/bin2vcd" "$source/examples/traced/IFile.TXT" | grep -q '^\$enddefinitions \$end$' ||
    fail "$root/bin/bin2vcd wrote no dump"
  check_netlist_example "$root/bin/net2dfile"
  "$root/bin/netfault" "$source/examples/adder4-netlist/adder4.blif" | grep -q '^all ' ||
    fail "$root/bin/netfault printed no summary"
  check_dump_round_trip "$root"
}

# A dump of the traced example's inputs, read back by vcd2bin, compares equal with bincmp.
check_dump_round_trip() {
  local root=$1 run=$scratch/dump input=$source/examples/traced/IFile.TXT
  rm -rf "$run" && mkdir "$run"
  "$root/bin/bin2vcd" -o "$run/in.vcd" "$input" || fail "$root/bin/bin2vcd exited with status $?"
  "$root/bin/vcd2bin" --scope IFile -o "$run/back.TXT" "$run/in.vcd" ||
    fail "$root/bin/vcd2bin exited with status $?"
  "$root/bin/bincmp" "$input" "$run/back.TXT" || fail "$root/bin/bincmp finds the dump changed"
}

# Converts the netlist example's BLIF and compares the definitions with the example's.
check_netlist_example() {
  local program=$1 run=$scratch/netlist
  rm -rf "$run"
  "$program" -o "$run" "$source/examples/adder4-netlist/adder4.blif" ||
    fail "$program exited with status $?"
  cmp "$run/DFile.TXT" "$source/examples/adder4-netlist/DFile.TXT" || fail "$program: DFile.TXT differs"
}

case $mode in
  install)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    check_tree "$scratch/prefix"
    ;;
  manpages)
    need groff groff-base
    need man man-db
    for page in "$source"/man/*.1; do
      warnings=$(groff -ww -z -man "$page" 2>&1)
      [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "man warns on $page: $warnings"
    done
    ;;
  package)
    need dpkg-shlibdeps dpkg-dev
    need file file
    need lintian lintian
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null
    deb=$scratch/pkg/bineval_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no package named $(basename "$deb"): $(ls "$scratch/pkg")"
    dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends lacks the shared libraries"
    report=$(lintian --fail-on error,warning "$deb" 2>&1) ||
      fail "lintian reports errors or warnings: $report"
    grep -v '^running with root privileges' <<<"$report" || true
    dpkg-deb -x "$deb" "$scratch/root"
    check_tree "$scratch/root/usr"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "packaging $mode: ok"
