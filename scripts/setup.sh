#!/usr/bin/env bash
# Installs everything a fresh Debian bookworm machine needs to build, run and test Vexley. Idempotent.
# Another package manager at work (an unattended upgrade on a new machine) is waited for, up to ten minutes.
set -euo pipefail

packages=(
    juce-modules-source
    cmake ninja-build g++ lld ccache pkg-config clang-format-14
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libgl-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsndfile1-dev libgif-dev libicu-dev sox lame valgrind gdb
    xvfb xauth xdotool libgl1-mesa-dri fonts-dejavu-core fontconfig-config locales
)
lock_wait=600 # seconds

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Whether a process holds one of apt's or dpkg's locks: they are fcntl locks, which /proc/locks lists by device
# (hexadecimal major:minor) and inode.
lock_held() {
    local file dev
    for file in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
        [ -e "$file" ] || continue
        dev=$(stat -c %d "$file") || continue
        if grep -q " $(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) \
            "$(stat -c %i "$file")") " /proc/locks 2>/dev/null; then
            return 0
        fi
    done
    return 1
}

deadline=$((SECONDS + lock_wait))
told=""
tell_waiting() {
    if [ -z "$told" ]; then
        echo "setup: waiting for another package manager to finish (an unattended upgrade?), up to ${lock_wait} s"
        told=1
    fi
}

# apt-get, waiting for a held lock until the deadline: install waits for dpkg's lock itself (DPkg::Lock::Timeout),
# but update gives up at once on the package lists' lock, so it is tried again (apt speaks English here: its words
# are read).
apt_get() {
    local errors rc
    errors=$(mktemp)
    while :; do
        if lock_held; then tell_waiting; fi
        rc=0
        $SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" 2>"$errors" || rc=$?
        if [ "$rc" -eq 0 ] || ! grep -q "Could not get lock" "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
            break
        fi
        tell_waiting
        sleep 5
    done
    cat "$errors" >&2
    if [ "$rc" -ne 0 ] && grep -q "Could not get lock" "$errors"; then
        echo "setup: another package manager still holds the package lock after ${lock_wait} s: let it finish" \
            "(the process apt names above), then run this again" >&2
    fi
    rm -f "$errors"
    return "$rc"
}

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "setup: all packages present"
fi

# A locale whose decimal point is a comma: the tests run a host in it to show that the plug-in neither changes
# the process's locale nor reads numbers by it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    echo "setup: generating the locale de_DE.UTF-8"
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
