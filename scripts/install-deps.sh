#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsndfile1-dev libasound2-dev
  qpdf pigz hyperfine xvfb xauth
  appstream desktop-file-utils
  clang libclang-rt-14-dev llvm
  libssl-dev libpugixml-dev libarchive-dev libarchive-tools liblzma-dev xdelta3 zip p7zip-full
  libisal-dev libftdi1-dev libsqlite3-dev rhash
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  dpkg-dev lintian man-db file bash-completion zsh fish python3 unzip
  gcc-avr avr-libc binutils-avr simavr libsimavr-dev avrdude
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
