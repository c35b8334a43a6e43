#!/usr/bin/env bash
# The progress window of the real stub, under Wine on a (virtual) display.
#
#   window_e2e.sh STUB TOOL SETUP WATCH KEYS WORKDIR [SHOT]
#
# STUB orvsfx-stub.exe, TOOL orvsfx.exe (or a native orvsfx), SETUP the tests' setup program
# (orvsfx_test_setup.exe), WATCH progress_watch.exe, KEYS the development
# private keys; WORKDIR is emptied and used for the payload, the setup file,
# logs and screenshots; SHOT, if given, receives the screenshot of the window
# showing progress (docs/progress-window.png is made this way).
#
# Builds a setup file with 200 MiB of random stored files, so verifying and
# extracting take long enough to watch, and runs it through progress_watch.
# Checks: the window appears with its size (274 + SM_CXFRAME by
# 75 + SM_CYFRAME) centred by its client area; the bar is a marquee first and
# then shows rising positions within the extraction's total; the animation
# moves (two screenshots a moment apart differ inside its rectangle); the
# window is gone when the setup program runs, and the stub passes its exit
# code on. Prints the figures it saw. Exit status 0 when all hold.
set -uo pipefail
if [ $# -lt 6 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/../e2e/lib.sh"
stub=$(abs "$1") tool=$(abs "$2") setup=$(abs "$3") watch=$(abs "$4") keys=$(abs "$5")
work=$(abs "$6") shot_out=${7:+$(abs "$7")}

export WINEPREFIX="${WINEPREFIX:-$work/../wineprefix-progress-e2e}"
start_wine

check() {  # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then
    echo "ok:   $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
field() {  # field LINE KEY
  sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1"
}

rm -rf "$work"
mkdir -p "$work/payload"
cd "$work" || exit 1

# 20 files of 10 MiB that no packer could shrink.
head -c $((200 * 1024 * 1024)) /dev/urandom | split -b $((10 * 1024 * 1024)) -d - payload/part_
files=()
for f in payload/part_*; do files+=(--plain "$f"); done
run_tool=("$wine" "$tool")
case "$tool" in *.exe) ;; *) run_tool=("$tool") ;; esac  # a native tool runs as it is
SOURCE_DATE_EPOCH=1700000000 "${run_tool[@]}" build --allow-development-keys --stub "$stub" --setup "$setup" \
  --cmdline "/e2e" --key "$keys" -o big_setup.exe "${files[@]}" >build.log 2>&1
if [ ! -s big_setup.exe ]; then
  echo "FAIL: building the setup file"
  cat build.log
  exit 1
fi
echo "setup file: $(stat -c %s big_setup.exe) bytes"

setup_log_win=$(winepath -w "$work/setup.log" 2>/dev/null)
ORVSFX_TEST_LOG="$setup_log_win" ORVSFX_TEST_EXITS=0x5EC0 "$wine" "$watch" watch.log big_setup.exe >watch.out 2>&1 &
watcher=$!

# Screenshots: two while the window shows (the animation runs all along), and
# one once the bar shows progress.
wait_for() {  # wait_for REGEX SECONDS: the first matching line of watch.log
  local deadline=$((SECONDS + $2)) line
  while [ $SECONDS -le $deadline ]; do
    line=$(grep -m 1 -E "$1" watch.log 2>/dev/null)
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    kill -0 "$watcher" 2>/dev/null || { grep -m 1 -E "$1" watch.log 2>/dev/null; return; }
    sleep 0.02
  done
  return 1
}
window=$(wait_for '^window ' 60)
if [ -n "$window" ]; then
  import -window root shot_a.png
  sleep 0.35
  import -window root shot_b.png
fi
progress=$(wait_for '^bar .*marquee=0 .*pos=[1-9]' 60)
[ -n "$progress" ] && import -window root shot_c.png
wait "$watcher"
echo "--- watch.log"
cat watch.log
echo "---"

check "the window appeared" test -n "$window"
if [ -n "$window" ]; then
  w=$(field "$window" w) h=$(field "$window" h)
  cxf=$(field "$window" cxframe) cyf=$(field "$window" cyframe)
  x=$(field "$window" x) y=$(field "$window" y)
  cw=$(field "$window" clientw) chh=$(field "$window" clienth)
  sw=$(field "$window" screenw) shh=$(field "$window" screenh)
  check "size ${w}x${h} is (274 + $cxf) x (75 + $cyf)" test "$w" -eq $((274 + cxf)) -a "$h" -eq $((75 + cyf))
  check "centred by its client area ($x,$y)" test "$x" -eq $((sw / 2 - cw / 2)) -a "$y" -eq $((shh / 2 - chh / 2))

  IFS=, read -r al at ar ab <<<"$(field "$window" anim)"
  crop="$((ar - al))x$((ab - at))+$al+$at"
  convert shot_a.png -crop "$crop" +repage anim_a.png
  convert shot_b.png -crop "$crop" +repage anim_b.png
  diff=$(compare -metric AE anim_a.png anim_b.png null: 2>&1)
  echo "animation: $diff pixels of ${crop%%+*} changed in 0.35 s"
  check "the animation moves" test "${diff%% *}" -gt 100 2>/dev/null

  # The docs picture: the window and a little of the screen around it.
  pic=shot_a.png
  [ -f shot_c.png ] && pic=shot_c.png
  convert "$pic" -crop "$((w + 32))x$((h + 32))+$((x - 16))+$((y - 16))" +repage progress-window.png
  [ -n "$shot_out" ] && cp progress-window.png "$shot_out"
fi

bars=$(grep '^bar ' watch.log)
first=$(head -n 1 <<<"$bars")
check "the bar starts as a marquee" test "$(field "$first" marquee)" = 1
# The watcher reads range, position and style one message at a time, so a
# sample taken while the total is being set may mix old and new: the total is
# the one the bar settles on.
ranged=$(grep 'marquee=0' <<<"$bars")
high=$(field "$(tail -n 1 <<<"$ranged")" high)
check "then shows a total of at least 200 MiB (${high:-none})" test "${high:-0}" -ge $((200 * 1024 * 1024))
positions=$(sed -n 's/.*marquee=0 .*pos=\([0-9-]*\)/\1/p' <<<"$bars")
distinct=$(sort -un <<<"$positions" | grep -cv '^0$')
echo "progress: $distinct distinct positions seen, last $(tail -n 1 <<<"$positions") of $high"
check "and rising positions within it" test "$distinct" -ge 2
check "positions never fall" test "$(sort -n <<<"$positions")" = "$positions"

gone=$(grep -m 1 '^gone ' watch.log)
check "the window closed" test -n "$gone"
check "no stub window while the setup program ran" grep -q '^stubwindow=none' setup.log
code=$(field "$(grep '^exit ' watch.log)" code)
check "the stub passed the setup program's exit code on (${code:-none})" test "${code:-}" = 0x00005EC0
echo "times: window $(field "$window" t) ms, first total $(field "$(head -n 1 <<<"$ranged")" t) ms," \
  "gone $(field "$gone" t) ms, exit $(field "$(grep '^exit ' watch.log)" t) ms"

rm -rf payload big_setup.exe
[ "$failures" -eq 0 ]
