#!/usr/bin/env bash
# Builds the packages from source in one command: the Debian package
# (build/native/packages/orvsfx_VERSION_amd64.deb) and the Windows zip
# (build/windows/packages/orvsfx-VERSION-windows.zip), each with the tool and
# both stubs. Installs what the build needs first (scripts/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh
# The Windows trees first: the native package takes their stubs.
for preset in windows32 windows native; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$(nproc)"
done
(cd build/native && cpack)
(cd build/windows && cpack)
ls -l build/native/packages/*.deb build/windows/packages/*.zip
