#!/usr/bin/env bash
# Installs what is missing and builds the Debian package in a build tree of its
# own (without the tests): scripts/package.sh [DIR], DIR defaulting to
# build-package. Prints the path of the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
bash scripts/install-deps.sh

# Debian's own hardening flags (fortified functions, read-only relocations,
# immediate binding), the way a Debian package build would set them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/quorvane_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
realpath "$dir"/quorvane_*.deb
