#!/usr/bin/env bash
# Runs every test: native, native under the address and undefined-behaviour
# sanitizers, and the Windows build under Wine (with a virtual display); then
# a short run of every fuzz target.
# Installs what it needs first. Exit status 0 only when every suite passed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
bash scripts/setup.sh || exit 1
# shellcheck source=scripts/xvfb.sh
. scripts/xvfb.sh

jobs=$(nproc)
status=0
summary=()

# configure_and_build PRESET: the configure log only when it fails.
configure_and_build() {
  echo "=== $1: configure and build"
  local log="/tmp/orvsfx-cfg-$1.log"
  if ! { cmake --preset "$1" >"$log" 2>&1 || { cat "$log"; false; }; } ||
     ! cmake --build --preset "$1" -j"$jobs"; then
    summary+=("$1: BUILD FAILED")
    status=1
    return 1
  fi
  rm -f "$log"
}

# run_tests PRESET [CTEST OPTIONS...]: CTest's own summary line goes into the summary.
run_tests() {
  local preset=$1 out rc line
  shift
  out=$(mktemp)
  ctest --preset "$preset" "$@" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  line=$(grep -E 'tests passed|tests failed' "$out" | tail -n 1)
  summary+=("$preset: ${line:-no tests ran}")
  rm -f "$out"
  [ "$rc" -eq 0 ] || status=1
}

for preset in native sanitize windows windows32; do
  configure_and_build "$preset" || continue
  if [[ $preset == windows* ]]; then
    start_virtual_display || { summary+=("$preset: no display"); status=1; continue; }
    export WINEPREFIX="$root/build/$preset/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # Make the prefix once, up front, so no test pays (or times out on) it.
    # A prefix left by an older Wine set-up (say, before 32-bit Wine came) may
    # no longer start anything: make it afresh then.
    if ! scripts/wine-run cmd /c exit 0 >/dev/null 2>&1; then
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      scripts/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
    fi
  fi
  echo "=== $preset: tests"
  run_tests "$preset" -j"$jobs"
  if [[ $preset == windows* ]]; then wineserver -k 2>/dev/null || true; fi
done

# --- Packages: the Debian package and the Windows zip, unpacked into fresh
# folders, used as a publisher would (keys, build without --stub, verify,
# list, both architectures run under Wine).
if [ -x build/native/tools/orvsfx ] && [ -f build/windows/tools/orvsfx.exe ] &&
   [ -f build/windows32/launcher/installed/orvsfx-stub.exe ]; then
  echo "=== packages: build, unpack, the publisher's path"
  start_virtual_display &&
    WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      bash scripts/package-test.sh
  rc=$?
  wineserver -k 2>/dev/null || true
  if [ $rc -eq 0 ]; then summary+=("packages: all checks passed"); else summary+=("packages: FAILED"); status=1; fi
else
  summary+=("packages: not run (a tree failed to build)")
  status=1
fi

# --- Fuzzing: a short run of every fuzz target (clang-14, libFuzzer, ASan,
# UBSan) over its seed corpus and past findings; about 8 s per target. Long
# runs: tests/fuzz/run_long.sh TARGET SECONDS.
if configure_and_build fuzz; then
  echo "=== fuzz: short runs"
  run_tests fuzz
  # Each run's figures (executions, coverage, findings).
  grep -hE '^fuzz [a-z_]+: ' build/fuzz/Testing/Temporary/LastTest*.log 2>/dev/null || true
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
