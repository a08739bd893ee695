#!/usr/bin/env bash
# Installs every package the build, the service and the tests need on Debian 12 (exiftool is an
# independent XMP reader and writer that the XMP engine's tests exchange packets with; ffmpeg
# makes the media files of the container tests and checks that their frames survive; tiffinfo,
# pngcheck and unzip check the TIFF, PNG and ZIP files they update; b3sum is the reference the file
# hash is checked and measured against; heif-enc/heif-convert and avifenc/avifdec make and decode
# the phone photos that are signed; ghostscript and ImageMagick make and render PostScript, EPS,
# PSD and other test pictures; ip gives a test's own network namespace the private addresses that
# a remote manifest fetch must refuse; exfat-fuse, fusefat and their mkfs tools give the embed
# tests the file systems of camera cards, ntfs-3g that of an external disk, and openssh-server
# with sshfs a network share served on 127.0.0.1; vipsthumbnail is what the thumbnail bench
# measures against).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config curl openssl
  libboost-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libssl-dev zlib1g-dev libexpat1-dev libcurl4-openssl-dev
  librust-blake3-dev b3sum
  libjpeg-dev libpng-dev libgif-dev libwebp-dev libtiff-dev libopenexr-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libimage-exiftool-perl ffmpeg libtiff-tools pngcheck unzip libheif-examples libavif-bin
  ghostscript imagemagick iproute2 libvips-tools
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g openssh-server sshfs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"

# The share tests start an sshd of their own: the system's, installed here only for them, stays off.
if [[ " ${missing[*]} " == *" openssh-server "* ]] && command -v systemctl >/dev/null; then
  "${as_root[@]}" systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
fi
