#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config        # compiler and build
  qt6-base-dev                            # Qt 6: Core, Gui, Widgets, Network, Test
  qt6-svg-dev                             # Qt 6 Svg: the application's icon and toolbar images
  libgl-dev                               # Qt6Gui's CMake package asks for OpenGL headers
  libssl-dev                              # OpenSSL 3 libcrypto: AES, PBKDF2, SHA-1, Blowfish, random bytes
  libbenchmark-dev                        # Google Benchmark for bench/
  python3 python3-cryptography            # independent reader/writer in the format tests
  clang libclang-rt-14-dev                # sanitizer and libFuzzer build
  desktop-file-utils shared-mime-info     # tests only: the desktop entry and the file types are checked
  poppler-utils                           # tests only: pdfinfo checks the user guide
  libglib2.0-bin                          # tests only: gio lists the installed application for the file types
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
