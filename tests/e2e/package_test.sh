#!/usr/bin/env bash
# The Debian packages as a packager and a new user get them: scripts/package.sh
# builds the source and binary packages from a clean export of the commit;
# lintian --pedantic finds no error, warning, note or pedantic remark that is
# not overridden with a reason; blhc finds no missing build flag; apt-get
# installs the .deb; its binary has every hardening feature; its Depends name
# every tool the program starts; the menu entry's program and icon are where
# it says; the package's own tests (debian/tests) pass under autopkgtest;
# apt-get purge leaves none of its files behind; and every package installed
# on the way is purged again, so the machine ends as it began.
# Usage: package_test.sh [<path of a quorvane binary>] (unused: the package
# is built here, from the commit of the checkout beside this test).
# In two parts, as ctest runs it (tests/CMakeLists.txt), so that the long
# build holds no lock:
#   package_test.sh --build DIR   builds the packages into DIR and checks
#                                 them, up to and with their Depends
#   package_test.sh --built DIR   the rest, with the packages in DIR
# It installs and purges the package machine-wide, and the package's window
# tests run inside it: the machine lock, taken in lib/e2e.sh, so that no two
# of it (two test runs) remove each other's package, and nothing that adds or
# drops disks runs beside those window tests. Building and checking the
# packages touches nothing of the machine's that the lock guards.
mode=${1:-}
packages=${2:-}
if [ "$mode" = --build ]; then needs_machine_lock=no; else needs_machine_lock=yes; fi
source "$(dirname "$0")/lib/e2e.sh"

app_id=org.quorvane.Quorvane

case $mode in
  --build | --built) [ -n "$packages" ] || fail "$mode needs the packages' folder" ;;
esac
require_root "to install packages"
if [ "$mode" != --build ] && dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed; then
  echo "skipped: a quorvane package is installed already, and this test would replace and remove it"
  exit 77
fi

# Whatever this test installs (the package, the tests' dependencies) goes again.
installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | awk '$1 == "installed" { print $2 }' | sort
}
installed_packages >"$work/packages-before.txt"
purge_what_was_installed() {
  local added
  added=$(installed_packages | comm -13 "$work/packages-before.txt" -)
  [ -z "$added" ] && return 0
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >"$work/purge.txt" 2>&1 ||
    echo "could not purge what the test installed: $added" >&2
}
at_exit purge_what_was_installed
# apt reads a local .deb as its own unprivileged user.
chmod 755 "$work"

# The packages and what scripts/package.sh said, in $work: built here, or
# copied from the build of a --build run.
if [ "$mode" = --built ]; then
  [ -f "$packages/package.txt" ] && [ -d "$packages/build" ] ||
    fail "no packages in $packages: package_test.sh --build $packages makes them"
  cp -a "$packages/build" "$work/build"
  sed "s|^$packages/build/|$work/build/|" "$packages/package.txt" >"$work/package.txt"
else
  bash "$here/../../scripts/package.sh" "$work/build" >"$work/package.txt" 2>&1 ||
    fail "scripts/package.sh failed: $(tail -n 30 "$work/package.txt")"
fi
changes=$(tail -n 2 "$work/package.txt" | head -n 1)
deb=$(tail -n 1 "$work/package.txt")
[ -f "$changes" ] && [ -f "$deb" ] || fail "scripts/package.sh named no packages: $(tail -n 2 "$work/package.txt")"
for made in quorvane_0.1.0.dsc quorvane_0.1.0.tar.xz; do
  [ -f "$work/build/$made" ] || fail "no source package: $made is missing"
done
# A source package holds the commit's files only, never a build folder.
! tar -tJf "$work/build/quorvane_0.1.0.tar.xz" | grep -E '^[^/]+/(build|obj-)' >/dev/null ||
  fail "the source package holds a build folder"

# lintian leaves scratch files in its TMPDIR: they go with $work. It takes a
# while: once, where the packages are built.
if [ "$mode" != --built ]; then
  TMPDIR=$work lintian --pedantic --display-info --fail-on none "$changes" >"$work/lintian.txt" 2>&1 ||
    fail "lintian did not run: $(cat "$work/lintian.txt")"
  ! grep -E '^[EWIP]: ' "$work/lintian.txt" || fail "lintian has remarks that are neither mended nor overridden"
fi

blhc "$work/build/quorvane_0.1.0_$(dpkg-architecture -qDEB_HOST_ARCH).build" >"$work/blhc.txt" 2>&1 ||
  fail "blhc finds build flags missing: $(cat "$work/blhc.txt")"
[ ! -s "$work/blhc.txt" ] || fail "blhc has remarks: $(cat "$work/blhc.txt")"

# The release is written twice, in debian/changelog and for CMake: the two agree.
version=$(dpkg-deb -f "$deb" Version)
released=$(date -u -d "$(dpkg-parsechangelog -l "$here/../../debian/changelog" -SDate)" +%F)
grep -q "<release version=\"$version\" date=\"$released\"" \
  <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/metainfo/$app_id.metainfo.xml) ||
  fail "the metainfo names another release than the package's $version of $released"

depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for tool in sudo fdisk parted dosfstools e2fsprogs util-linux mount tar lz4 lzop udev libfltk1.3 libfltk-images1.3; do
  # Not through a pipe: grep -q ends at its match, and printf's last write
  # could then die of SIGPIPE, which pipefail takes for a missing name.
  grep -qx "$tool" <<<"$depends" || fail "Depends does not name $tool: $(dpkg-deb -f "$deb" Depends)"
done
if [ "$mode" = --build ]; then
  mkdir -p "$packages"
  rm -rf "${packages:?}/build"
  cp -a "$work/build" "$packages/build"
  sed "s|^$work/build/|$packages/build/|" "$work/package.txt" >"$packages/package.txt"
  echo "ok: source and binary packages built from the commit into $packages; lintian --pedantic and blhc silent; Depends complete"
  exit 0
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.txt" 2>&1 ||
  fail "apt-get install failed: $(cat "$work/apt.txt")"
dpkg -L quorvane >"$work/files.txt"

[ "$(command -v quorvane)" = /usr/bin/quorvane ] || fail "quorvane is not on PATH as /usr/bin/quorvane"
# The card probe, which the program runs as root, where the program looks for it.
[ -x /usr/libexec/quorvane/quorvane-probe ] || fail "no card probe at /usr/libexec/quorvane/quorvane-probe"
for program in /usr/bin/quorvane /usr/libexec/quorvane/quorvane-probe; do
  hardening-check "$program" >"$work/hardening.txt" 2>&1 || true
  for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
    grep -q "^ $feature: yes" "$work/hardening.txt" || fail "hardening-check: $feature is not yes: $(cat "$work/hardening.txt")"
  done
done

desktop=/usr/share/applications/$app_id.desktop
grep -qx "Exec=quorvane" "$desktop" || fail "the entry does not start quorvane"
grep -qx "Icon=$app_id" "$desktop" || fail "the entry's icon is not $app_id"
[ -f /usr/share/icons/hicolor/scalable/apps/$app_id.svg ] || fail "no scalable icon"
for size in 48 128; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "$png is not a ${size}x$size picture"
done
for doc in copyright changelog.gz; do
  [ -f /usr/share/doc/quorvane/$doc ] || fail "no /usr/share/doc/quorvane/$doc"
done

# The package's own tests, as Debian's CI would run them, here on this machine
# (null).
# A failure names autopkgtest's status and, for each test that did not pass, what
# it printed: the end of autopkgtest's whole log shows only the last test.
autopkgtest_failure() {
  local out=$work/autopkgtest name stream
  echo "autopkgtest ended with status $1 (4: a test failed; 16: the test bed failed)"
  if [ -s "$out/summary" ]; then
    echo "summary:"
    cat "$out/summary"
  else
    tail -n 40 "$work/autopkgtest.txt"
  fi
  while read -r name _; do
    for stream in stdout stderr; do
      [ -s "$out/$name-$stream" ] || continue
      echo "--- $name, its $stream (end):"
      tail -n 30 "$out/$name-$stream"
    done
  done < <(grep -Ev ' PASS' "$out/summary" 2>/dev/null)
}
status=0
autopkgtest --output-dir "$work/autopkgtest" "$changes" -- null >"$work/autopkgtest.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "$(autopkgtest_failure "$status")"
summary=$(cat "$work/autopkgtest/summary")
for test_name in window no-sudo files; do
  grep -Eq "^$test_name +PASS" <<<"$summary" || fail "autopkgtest: $test_name did not pass: $summary"
done

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvane >"$work/apt.txt" 2>&1 ||
  fail "apt-get purge failed: $(cat "$work/apt.txt")"
! dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed || fail "dpkg still lists quorvane"
# Shared directories such as /usr/share/man stay; ours and every file go.
left=$(while read -r path; do
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *quorvane* || "$path" == *Quorvane* ]]; }; then echo "$path"; fi
done <"$work/files.txt")
[ -z "$left" ] || fail "left behind after purge: $left"
echo "ok: source and binary packages built from the commit; lintian --pedantic and blhc silent; hardened; Depends complete; installed with its entry and icons; autopkgtest passed (window, no-sudo, files); purge left nothing"
