#!/usr/bin/env bash
# Prints this project's MD5 throughput next to OpenSSL's, measured in the
# same run on the same machine: 64 MiB in memory, 8 KiB messages, a 64 MiB
# file; for OpenSSL `openssl speed -bytes 8192 md5` and `openssl md5` over the
# same 64 MiB file.
#   bench/md5.sh [BUILD_DIR]   (default build/native; builds md5_bench there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/native}
[ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target md5_bench >/dev/null
bench="$build/bench/md5_bench"

echo "== orvsfx MD5 (Google Benchmark, MB/s = 10^6 bytes/s)"
ours=$("$bench" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print("  %-28s %8.1f MB/s" % (b["name"], b["bytes_per_second"] / 1e6))
')
echo "$ours"

echo "== OpenSSL $(openssl version | cut -d" " -f2)"
line=$(openssl speed -seconds 3 -bytes 8192 md5 2>/dev/null | grep -E "^md5 ")
# The figure is given in 1000s of bytes per second.
kbytes=$(echo "$line" | awk '{print $NF}' | tr -d k)
python3 -c "print('  %-28s %8.1f MB/s' % ('openssl speed md5 8 KiB', $kbytes / 1000))"
ours8k=$(echo "$ours" | awk '$1 == "BM_Md5Messages/8192" {print $2}')
python3 -c "print('  %-28s %8.0f %%' % ('8 KiB: orvsfx / openssl', 100 * $ours8k / ($kbytes / 1000)))"

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom >"$tmp"
openssl md5 "$tmp" >/dev/null  # into the page cache
start=$(date +%s.%N)
for _ in 1 2 3 4 5; do openssl md5 "$tmp" >/dev/null; done
end=$(date +%s.%N)
python3 -c "print('  %-28s %8.1f MB/s' % ('openssl md5 64 MiB file', 5 * 64 * 2**20 / ($end - $start) / 1e6))"
