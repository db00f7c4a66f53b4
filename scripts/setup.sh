#!/usr/bin/env bash
# Installs everything a fresh Debian bookworm machine needs to build, run and test Vexley. Idempotent.
set -euo pipefail

packages=(
    juce-modules-source
    cmake ninja-build g++ lld ccache pkg-config clang-format-14
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libgl-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsndfile1-dev libgif-dev sox lame valgrind
    xvfb xauth xdotool libgl1-mesa-dri fonts-dejavu-core fontconfig-config
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi
