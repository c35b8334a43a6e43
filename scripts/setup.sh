#!/usr/bin/env bash
# Installs everything the builds and tests need on Debian 12 (run as root) and
# prepares the mingw build of Crypto++. Safe to run again: it only does what is
# missing.
set -euo pipefail

CACHE_DIR="${ORVSFX_CACHE:-/var/cache/orvsfx}"
PACKAGES=(
  build-essential cmake ninja-build pkg-config git python3 time dpkg-dev
  clang-14 libclang-rt-14-dev clang-format
  zlib1g-dev lzma-dev libcrypto++-dev googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  wine wine64 wine32:i386 xvfb xdotool x11-utils imagemagick
  hyperfine osslsigncode openssl unzip
)

log() { printf 'setup: %s\n' "$*" >&2; }

need_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  printf '%s\n' "${missing[@]}"
}

# 32-bit Windows programs (the i686 stub) need 32-bit Wine.
enable_i386() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "enabling the i386 architecture for wine32"
    dpkg --add-architecture i386
  fi
}

install_packages() {
  local missing
  missing=$(need_packages)
  if [ -z "$missing" ]; then
    return
  fi
  log "installing: $(echo $missing)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

add_deb_src() {
  local list=/etc/apt/sources.list.d/orvsfx-deb-src.sources
  [ -f "$list" ] && return 0
  local base=/etc/apt/sources.list.d/debian.sources
  if [ -f "$base" ]; then
    sed -e 's/^Types:.*/Types: deb-src/' "$base" >"$list"
  else
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"${list%.sources}.list"
  fi
  apt-get update -qq
}

# Crypto++ has no mingw package in Debian: build Debian's own source with the
# cross compiler, once, into a cache outside the work tree.
build_cryptopp_mingw() {
  local triple=$1 cxx=$2 prefix="$CACHE_DIR/cryptopp-$1"
  if [ -f "$prefix/lib/libcryptopp.a" ] && [ -f "$prefix/include/cryptopp/integer.h" ]; then
    return
  fi
  add_deb_src
  local work
  work=$(mktemp -d)
  log "building Crypto++ for $triple (about 90 s)"
  (
    cd "$work"
    apt-get source --download-only -qq libcrypto++ >/dev/null
    tar xzf libcrypto++_*.orig.tar.gz
    local src
    src=$(find . -maxdepth 2 -name GNUmakefile-cross -printf '%h\n' | head -n 1)
    cd "$src"
    make -f GNUmakefile-cross -j"$(nproc)" static \
      CXX="$cxx" AR="$triple-ar" RANLIB="$triple-ranlib" \
      CXXFLAGS="-O2 -DNDEBUG -DCRYPTOPP_DISABLE_ASM" >build.log 2>&1 ||
      { tail -n 30 build.log >&2; exit 1; }
    mkdir -p "$prefix/lib" "$prefix/include/cryptopp"
    cp libcryptopp.a "$prefix/lib/"
    cp ./*.h "$prefix/include/cryptopp/"
  )
  rm -rf "$work"
}

enable_i386
install_packages
mkdir -p "$CACHE_DIR"
build_cryptopp_mingw x86_64-w64-mingw32 x86_64-w64-mingw32-g++-posix
build_cryptopp_mingw i686-w64-mingw32 i686-w64-mingw32-g++-posix
log "ready (cache: $CACHE_DIR)"
