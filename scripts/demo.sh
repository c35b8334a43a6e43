#!/usr/bin/env bash
# The main job: installs what is needed, builds the tools and the stub.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)"
cmake --preset windows >/dev/null && cmake --build --preset windows -j"$(nproc)"
build/native/tools/orvsfx --help
