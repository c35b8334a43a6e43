#!/usr/bin/env bash
# Building setup files: `orvsfx build` beside makensis (NSIS) on the same
# inputs, in one run; per input a table of wall time, throughput, output size
# and peak memory.
#
#   bench/build_bench.sh
#   BENCH_SIZES=64 BENCH_KINDS=text BENCH_PACKERS=zlib bench/build_bench.sh
#
# Inputs (bench/make_payload.py, the same bytes on every machine), one per
# size x kind x shape:
#   BENCH_SIZES    total MiB of the stored files       (default "64 256")
#   BENCH_KINDS    random | text | halftext             (default "random text")
#                  text: words only; halftext: 64 KiB of words and 64 KiB of
#                  random bytes taking turns
#   BENCH_SHAPES   one (one big file) | many (BENCH_MANY small files)
#                                                       (default "one many")
#   BENCH_MANY     number of files of the shape "many"  (default 1500)
# Each input also holds a 256 KiB setup program (a small Windows program of the
# build followed by random bytes), which both tools store too and which counts
# in the input's size.
#
# Runs per input:
#   BENCH_PACKERS  zlib | lzma                          (default "zlib lzma")
#   BENCH_LEVELS   fast | normal | max                  (default "fast normal max")
#   BENCH_TOOLS    orvsfx | makensis                    (default "orvsfx makensis")
#   BENCH_JOBS     orvsfx --jobs                        (default: nproc)
#   BENCH_REPEAT   runs of each command; the table shows the shortest time and
#                  the highest peak memory of them      (default 1)
# orvsfx: `orvsfx build --packer P --level L --jobs N --quiet`, each packer at
# each level. The options the tool does not know (its `build --help` does not
# name them) are left out; without --level it runs once per packer, at its
# default level ("default" in the table). makensis: `makensis -V1` on a script
# of its own per input that stores the same files, per packer: zlib
# (`SetCompressor zlib`, each file packed on its own, NSIS's default) and lzma
# (`SetCompressor /SOLID lzma`, all files in one stream); it has no levels.
#
# Each command runs under GNU time (`%e %M`: wall seconds, peak resident set
# of the process). MiB/s is the input's MiB over the wall time; out/in % the
# output's size over the input's. Inputs are in the page cache when timed;
# outputs go to the scratch folder, which `sync` empties of pending writes
# before each run.
#
# Built tools: orvsfx from ORVSFX_NATIVE_BUILD (default build/native), the stub
# and the setup program from ORVSFX_WINDOWS_BUILD (default build/windows);
# a missing orvsfx or stub is built. Setup files are signed with the development
# keys (BENCH_KEY names other private keys; the stub must embed their public
# halves). Scratch files go to a fresh folder in BENCH_DIR (default TMPDIR or
# /tmp), removed at the end: about three times the largest size is needed.
# LZMA is slow: on a 2-core machine at about 1 MB/s, the whole default
# selection takes hours; choose a few cases for a quick look.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(realpath -m "${ORVSFX_NATIVE_BUILD:-$root/build/native}")
windows=$(realpath -m "${ORVSFX_WINDOWS_BUILD:-$root/build/windows}")
sizes=${BENCH_SIZES:-64 256}
kinds=${BENCH_KINDS:-random text}
shapes=${BENCH_SHAPES:-one many}
many=${BENCH_MANY:-1500}
packers=${BENCH_PACKERS:-zlib lzma}
levels=${BENCH_LEVELS:-fast normal max}
tools=${BENCH_TOOLS:-orvsfx makensis}
jobs=${BENCH_JOBS:-$(nproc)}
repeat=${BENCH_REPEAT:-1}
key=$(realpath -m "${BENCH_KEY:-$root/tests/keys/dev-test-keys.private.txt}")
setup_size=$((256 << 10))

usage() { sed -n '2,50s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { echo "build_bench: $*" >&2; exit 1; }
[ $# -eq 0 ] || usage

# ---- The selection ------------------------------------------------------------
one_of() {  # NAME VALUES ALLOWED...
  local name=$1 values=$2 v
  shift 2
  [ -n "$values" ] || fail "$name is empty"
  for v in $values; do
    case " $* " in *" $v "*) ;; *) fail "$name: '$v' is not one of: $*" ;; esac
  done
}
number() {  # NAME VALUES
  local v
  for v in $2; do
    [[ $v =~ ^[1-9][0-9]*$ ]] || fail "$1: '$v' is not a positive whole number"
  done
}
number BENCH_SIZES "$sizes"
number BENCH_MANY "$many"
number BENCH_JOBS "$jobs"
number BENCH_REPEAT "$repeat"
one_of BENCH_KINDS "$kinds" random text halftext
one_of BENCH_SHAPES "$shapes" one many
one_of BENCH_PACKERS "$packers" zlib lzma
one_of BENCH_LEVELS "$levels" fast normal max
one_of BENCH_TOOLS "$tools" orvsfx makensis

for t in python3 sync; do
  command -v "$t" >/dev/null || fail "$t is missing"
done
[ -x /usr/bin/time ] || fail "GNU time is missing (package time)"
case " $tools " in
  *" makensis "*) command -v makensis >/dev/null || fail "makensis is missing (package nsis)" ;;
esac

log() { printf '== %s\n' "$*"; }

# ---- The built tools ------------------------------------------------------------
build_targets() {  # DIR PRESET TARGET...
  local dir=$1 preset=$2
  shift 2
  [ -f "$dir/CMakeCache.txt" ] || (cd "$root" && cmake --preset "$preset" -B "$dir" >/dev/null)
  cmake --build "$dir" -j2 --target "$@" >/dev/null
}
tool=$native/tools/orvsfx
stub=$windows/launcher/orvsfx-stub.exe
case " $tools " in
  *" orvsfx "*)
    [ -x "$tool" ] || build_targets "$native" native orvsfx
    [ -f "$stub" ] || build_targets "$windows" windows orvsfx-stub
    ;;
esac
# Any small Windows program of the build makes the setup program; without one,
# pseudo-random bytes do (orvsfx build does not look inside it).
program=-
for p in "$windows/bench/orvsfx_bench_setup.exe" "$windows"/tests/programs/*.exe; do
  if [ -f "$p" ] && [ "$(stat -c %s "$p")" -le "$setup_size" ]; then program=$p; break; fi
done

# What this orvsfx knows: options it does not name in its help are left out.
orvsfx_options=()
orvsfx_packers=$packers
orvsfx_levels=default
orvsfx_note="orvsfx: not run"
if [ -x "$tool" ]; then
  help=$("$tool" build --help 2>&1 || true)
  knows() { grep -q -e "$1" <<<"$help"; }
  if knows --level; then orvsfx_levels=$levels; fi
  if ! knows --packer; then orvsfx_packers=default; fi
  if knows --jobs; then orvsfx_options+=(--jobs "$jobs"); fi
  if knows --quiet; then orvsfx_options+=(--quiet); fi
  orvsfx_note="orvsfx: --packer $( [ "$orvsfx_packers" = default ] && echo "unknown" || echo "known")"
  orvsfx_note+=", --level $( [ "$orvsfx_levels" = default ] && echo "unknown (default level only)" || echo "known")"
  orvsfx_note+=", --jobs $(knows --jobs && echo "$jobs" || echo "unknown")"
  orvsfx_note+=", --quiet $(knows --quiet && echo "known" || echo "unknown")"
fi

# ---- Scratch folder -------------------------------------------------------------
scratch_parent=${BENCH_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$scratch_parent"
work=$(mktemp -d -p "$scratch_parent" orvsfx-build-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
input=$work/input
out=$work/out
mkdir -p "$out"

# ---- Machine and selection --------------------------------------------------------
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
log "Machine: $(nproc) processors, ${cpu:-unknown CPU}, $mem RAM, $(uname -sr)"
if [ -x "$tool" ]; then log "orvsfx: $("$tool" --version 2>/dev/null | head -n1 || echo "$tool")"; fi
if command -v makensis >/dev/null; then log "makensis: $(makensis -VERSION 2>/dev/null)"; fi
log "Selection: sizes [$sizes] MiB, kinds [$kinds], shapes [$shapes] (many = $many files),"
log "  packers [$packers], levels [$levels], tools [$tools], repeat $repeat"
log "$orvsfx_note"
log "Setup program: $([ "$program" = - ] && echo "pseudo-random bytes" || echo "$program, padded") ($((setup_size >> 10)) KiB)"
log "Scratch folder: $work"
log "Load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
export SOURCE_DATE_EPOCH=1700000000
read -r first_packer _ <<<"$packers"

# ---- Timing -----------------------------------------------------------------------
# run_case LABEL OUTPUT COMMAND...: appends "LABEL SECONDS PEAK_KIB OUT_BYTES" to
# $rows (the shortest time and the highest peak of BENCH_REPEAT runs), or
# "LABEL failed" when a run fails (its output's end goes to standard error).
run_case() {
  local label=$1 output=$2 r s k best='' peak=0 bytes
  shift 2
  for ((r = 1; r <= repeat; r++)); do
    rm -f "$output"
    sync
    if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/run.log" 2>&1; then
      echo "build_bench: failed: $label" >&2
      tail -n 15 "$work/run.log" >&2
      rows+="$label failed"$'\n'
      rm -f "$output"
      return 0
    fi
    read -r s k < <(tail -n 1 "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    if [ "$k" -gt "$peak" ]; then peak=$k; fi
  done
  bytes=$(stat -c %s "$output")
  rows+="$label $best $peak $bytes"$'\n'
  printf '   %-32s %8.2f s\n' "$label" "$best"
  rm -f "$output"
}

# nsis_script PACKER SCRIPT: stores setup.exe and the files of $input, in the
# order orvsfx gets them.
nsis_quote() { local p=${1//\$/\$\$}; printf '"%s"' "$p"; }
nsis_script() {
  local packer=$1 script=$2 f
  {
    echo "Unicode true"
    echo "OutFile $(nsis_quote "$out/makensis.exe")"
    echo "RequestExecutionLevel user"
    case $packer in
      zlib) echo "SetCompressor zlib" ;;
      lzma) echo "SetCompressor /SOLID lzma" ;;
    esac
    echo "Section"
    echo "SetOutPath \"\$TEMP\\orvsfx-bench\""
    echo "File $(nsis_quote "$input/setup.exe")"
    for f in "${files[@]}"; do echo "File $(nsis_quote "$f")"; done
    echo "SectionEnd"
  } >"$script"
}

print_table() {  # TITLE INPUT_BYTES
  printf '\n%s\n' "$1"
  awk -v in_bytes="$2" '
    BEGIN {
      mib = 1048576
      printf "%-30s %9s %9s %11s %9s %13s\n", "tool packer level", "seconds", "MiB/s",
             "output MiB", "out/in %", "peak RSS MiB"
    }
    NF == 0 { next }
    $NF == "failed" { printf "%-30s %9s\n", $1 " " $2 " " $3, "failed"; next }
    {
      s = ($4 > 0 ? $4 : 0.01)
      printf "%-30s %9.2f %9.1f %11.2f %9.1f %13.1f\n", $1 " " $2 " " $3, $4,
             in_bytes / mib / s, $6 / mib, 100 * $6 / in_bytes, $5 / 1024
    }' <<<"$rows"
  echo
}

# ---- The inputs ---------------------------------------------------------------------
for size in $sizes; do
  for kind in $kinds; do
    for shape in $shapes; do
      count=1
      [ "$shape" = many ] && count=$many
      rm -rf "$input" && mkdir -p "$input"
      start=$SECONDS
      python3 "$root/bench/make_payload.py" setup "$program" "$input/setup.exe" "$setup_size"
      python3 "$root/bench/make_payload.py" files "$kind" "$size" "$count" "$input"
      files=()
      for ((i = 1; i <= count; i++)); do files+=("$input/file$i.bin"); done
      in_bytes=$(cat "$input/setup.exe" "${files[@]}" | wc -c)
      title="$size MiB $kind, $([ "$count" = 1 ] && echo "one file" || echo "$count files")"
      title+=" + setup program = $(awk -v b="$in_bytes" 'BEGIN { printf "%.2f", b / 1048576 }') MiB in"
      log "$title: made in $((SECONDS - start)) s"
      rows=

      for packer in $packers; do
        # Without --packer, orvsfx runs once per input, beside the first packer.
        if [[ " $tools " == *" orvsfx "* ]] &&
          { [ "$orvsfx_packers" != default ] || [ "$packer" = "$first_packer" ]; }; then
          packer_options=()
          [ "$orvsfx_packers" = default ] || packer_options=(--packer "$packer")
          for level in $orvsfx_levels; do
            level_options=()
            [ "$level" = default ] || level_options=(--level "$level")
            args=(build --stub "$stub" --allow-development-keys --key "$key"
              --setup "$input/setup.exe=setup.exe"
              "${packer_options[@]}" "${level_options[@]}" "${orvsfx_options[@]}")
            for f in "${files[@]}"; do args+=(--file "$f"); done
            args+=(-o "$out/orvsfx.exe")
            run_case "orvsfx ${packer_options[1]:-default} $level" "$out/orvsfx.exe" "$tool" "${args[@]}"
          done
        fi
        if [[ " $tools " == *" makensis "* ]]; then
          nsis_script "$packer" "$work/bench.nsi"
          label="makensis $packer -"
          [ "$packer" = lzma ] && label="makensis lzma solid"
          run_case "$label" "$out/makensis.exe" makensis -V1 "$work/bench.nsi"
        fi
      done
      print_table "$title" "$in_bytes"
      rm -rf "$input"
    done
  done
done
log "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
