#!/usr/bin/env bash
# Builds the Debian source and binary packages the way Debian does, from a
# clean export of the current commit: scripts/package.sh [DIR], DIR defaulting
# to build-package. Installs what the build needs first. Leaves in DIR the
# source package (.dsc, .tar.xz), the .deb, the .changes and the build log, and
# prints the path of the .changes, then of the .deb.
#
# It does not configure through scripts/build.sh: dpkg-buildpackage runs
# debian/rules, where debhelper's CMake support configures with Debian's
# compiler flags, prefix and verbose log, which a packager must be able to
# repeat with dpkg-buildpackage alone.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-package}")
bash scripts/install-deps.sh

version=$(dpkg-parsechangelog -SVersion)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
source_dir=$dir/quorvane-$version

# git archive takes only what the commit holds: no build folder, no untracked
# or uncommitted file can enter the source package.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not packaged; the package is built from $(git rev-parse --short HEAD)" >&2
fi
rm -rf "$dir"
mkdir -p "$source_dir"
git archive --format=tar HEAD | tar -x -C "$source_dir"

# The build dependencies as debian/control names them (a no-op when present).
as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get build-dep -y -qq --no-install-recommends "$source_dir" >/dev/null

# Unsigned: whoever uploads signs. The whole log stays for blhc.
log=$dir/quorvane_${version}_$arch.build
(cd "$source_dir" && dpkg-buildpackage -us -uc) >"$log" 2>&1 || {
  tail -n 40 "$log" >&2
  echo "dpkg-buildpackage failed; the whole log is $log" >&2
  exit 1
}
echo "$dir/quorvane_${version}_$arch.changes"
echo "$dir/quorvane_${version}_$arch.deb"
