#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, for both word sizes.
# Idempotent: when everything is present it prints nothing and returns at once.
set -euo pipefail

PKGS=(
  cmake ninja-build ccache g++ g++-12-multilib python3 python3-msgpack
  googletest
  libmbedtls-dev libmbedtls-dev:i386
  zlib1g-dev zlib1g-dev:i386
  dosfstools mtools libnbd-bin fuse3
  valgrind gdb
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

need_i386=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_i386=1
fi

missing=()
if [ "$need_i386" -eq 0 ]; then
  for p in "${PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
fi

if [ "$need_i386" -eq 0 ] && [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing build and test packages..." >&2
if [ "$need_i386" -eq 1 ]; then
  $SUDO dpkg --add-architecture i386
  missing=("${PKGS[@]}")
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done" >&2
