#!/usr/bin/env bash
# Installs the Debian packages Kestrola needs to build, run and test, when they are missing.
set -euo pipefail

packages=(
    cmake make ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    # the X connection, through which a secondary window is named to the window manager as the main window's
    libxcb1-dev
    libglib2.0-dev libdeflate-dev libbz2-dev liblzma-dev libzstd-dev nettle-dev
    # tar, 7z, rar, cpio and disc images; gzip and lz4 streams decoded by the expansion program itself
    libarchive-dev zlib1g-dev liblz4-dev libisal-dev
    fonts-liberation
    libx11-dev xvfb xauth xdotool x11-utils
    # the expansion window's tests run on a session bus of their own (dbus-run-session)
    dbus-daemon
    # the Debian package and the desktop files: built, checked and validated by make deb and make test
    debhelper dpkg-dev lintian appstream desktop-file-utils man-db
    # tools/draw_icons.py renders the icons
    librsvg2-bin
    # the archivers whose archives the expansion program's tests expand
    zip 7zip libarchive-tools zstd python3
    # ... and of the other kinds: tar, cpio, xz, bzip2, lz4, lzip, compress (.Z), disc images
    tar cpio xz-utils bzip2 lz4 lzip ncompress xorriso
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
