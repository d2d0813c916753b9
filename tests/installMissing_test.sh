#!/usr/bin/env bash
# Checks tools/install-missing against stand-ins for dpkg-query, apt-get, id and sudo: quiet and
# idle when nothing is missing; otherwise apt-get update, then one install of exactly the missing
# packages, through sudo unless root, apt-get never reading the caller's standard input.
# Usage: installMissing_test.sh SOURCE_DIR
set -euo pipefail
script=$1/tools/install-missing
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bin=$scratch/bin log=$scratch/log
mkdir "$bin"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Only bash, env and the stand-ins are on the PATH, so no real package tool can be reached.
ln -s "$(command -v bash)" "$bin/bash"
ln -s "$(command -v env)" "$bin/env"
stub() {
  printf '#!%s\n%s\n' "$(command -v bash)" "$2" >"$bin/$1"
  chmod +x "$bin/$1"
}
# Packages in ABSENT were never installed, those in REMOVED left their configuration behind.
stub dpkg-query 'for p in "${@:3}"; do
  case " $ABSENT " in *" $p "*) continue ;; esac
  case " $REMOVED " in *" $p "*) echo "$p config-files" ;; *) echo "$p installed" ;; esac
done'
stub apt-get '[ /proc/self/fd/0 -ef /dev/null ] || { echo "apt-get: stdin is open" >&2; exit 9; }
echo "apt-get $* ${DEBIAN_FRONTEND:-}" >>"$LOG"'
stub id 'echo "$FAKE_UID"'
stub sudo 'echo sudo >>"$LOG"; exec "$@"'

# Runs the script as user FAKE_UID with packages ABSENT and REMOVED and the arguments after them,
# standard input on a pipe that apt-get must not see; sets out and status.
run() {
  : >"$log"
  status=0
  out=$(echo y | env -i PATH="$bin" LOG="$log" FAKE_UID="$1" ABSENT="$2" REMOVED="$3" \
    bash "$script" "${@:4}" 2>&1) || status=$?
}

run 0 "" ""
[ "$status" -eq 0 ] && [ -z "$out" ] && [ ! -s "$log" ] ||
  fail "with nothing missing: status $status, output '$out', apt-get calls: $(cat "$log")"

run 0 "g++ yosys" "lintian"
expected="apt-get -qq update noninteractive
apt-get install -qq -y --no-install-recommends g++ lintian yosys noninteractive"
[ "$status" -eq 0 ] && [ "$(cat "$log")" = "$expected" ] ||
  fail "as root: status $status, apt-get calls: $(cat "$log")"
[ "$out" = "install-missing: installing g++ lintian yosys" ] || fail "as root, says: $out"

# Building needs only its own packages; what the tests need waits for the test command.
run 0 "g++ yosys" "lintian" --build-only
[ "$status" -eq 0 ] && [ "$out" = "install-missing: installing g++" ] &&
  grep -q 'install -qq -y --no-install-recommends g++ noninteractive$' "$log" ||
  fail "--build-only: status $status, output '$out', apt-get calls: $(cat "$log")"
run 0 "" "" --bogus
[ "$status" -eq 2 ] && [ ! -s "$log" ] &&
  [ "$out" = "install-missing: unknown argument '--bogus'; usage: install-missing [--build-only]" ] ||
  fail "an unknown argument: status $status, output '$out'"

run 1000 "cmake" ""
[ "$status" -eq 0 ] && [ "$(grep -c '^sudo$' "$log")" -eq 2 ] &&
  grep -q 'install.* cmake ' "$log" || fail "not root: status $status, calls: $(cat "$log")"

rm "$bin/sudo"
run 1000 "cmake" ""
[ "$status" -ne 0 ] && [ ! -s "$log" ] &&
  [ "$out" = "install-missing: run as root or install sudo; missing: cmake" ] ||
  fail "not root and no sudo: status $status, output '$out'"
echo "install-missing: ok"
