#!/usr/bin/env bash
# Installs every Debian package the tool needs to build, run and be tested.
# Safe to run again: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config libfltk1.3-dev fluid libgtest-dev googletest libudev-dev libsystemd-dev clang-format
  # the command-line tools the tool starts
  sudo fdisk parted dosfstools e2fsprogs util-linux mount coreutils tar gzip lz4 lzop udev
  # the faster .tar.gz decompressors the tool prefers (igzip, then pigz); the
  # tests run each of the three
  isal pigz
  # tests: a display, a way to drive it, screenshots, and FAT mounting without kernel vfat
  xvfb xauth xdotool x11-utils x11-xserver-utils imagemagick fonts-dejavu-core fusefat tesseract-ocr tesseract-ocr-eng
  # tests: a counterfeit card, as a FUSE store under a loop device (tests/loop/fake_card.py)
  python3 python3-fusepy fuse3
  passwd procps diffutils
  # tests: a private session bus for the end-of-run notification
  dbus-daemon dbus-bin
  # tests: a realistic root filesystem archive (capabilities, extended attributes, ACLs)
  libcap2-bin attr acl
  # tests in another language: the locale data and util-linux's translations
  locales util-linux-locales
  # the Debian package: icons rendered from the SVG, the tools that build the
  # source and binary packages, and the checks of the package and its files
  # (hardening-check comes with devscripts, xvfb-run with xvfb)
  librsvg2-bin debhelper dpkg-dev git lintian blhc devscripts autopkgtest desktop-file-utils appstream man-db
  # tests on a Wayland desktop: a headless compositor that runs X programs through XWayland
  weston xwayland
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# tests: the program must work for a user whose desktop speaks German, so
# that locale has to exist. localedef only adds it; run again, it is a no-op.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the locale de_DE.UTF-8"
  "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
