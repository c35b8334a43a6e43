#!/usr/bin/env bash
# Regenerates the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/)
# with the project's own builder, packers and signing library. The output is
# deterministic: running it again changes nothing unless the formats did.
#
# usage: tests/fuzz/make_corpus.sh [BUILD_DIR]   (a native build tree,
#        default build/native; configured with the native preset if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
cd "$root"
[ -f "$build/CMakeCache.txt" ] || cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target make_corpus >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/tests/fuzz/make_corpus" "$out"
rm -rf tests/fuzz/corpus
mkdir -p tests/fuzz/corpus
cp -r "$out"/. tests/fuzz/corpus/
for d in tests/fuzz/corpus/*/; do
  printf '%-32s %3d inputs %7d bytes\n' "$d" "$(find "$d" -type f | wc -l)" \
    "$(find "$d" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')"
done
