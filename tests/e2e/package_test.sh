#!/usr/bin/env bash
# The Debian package as a new user gets it: scripts/package.sh builds it in a
# tree of its own; lintian finds no error in it; its Depends name every tool
# the program starts; apt-get installs it; the menu entry and the metainfo
# pass their validators and the entry's program and icon are where it says;
# the manual page renders without a warning; the installed `quorvane` opens
# its window under X with the program's icon; apt-get purge leaves none of
# its files behind.
# Usage: package_test.sh [<path of a quorvane binary>] (unused: the package
# is built here, from the sources beside this test).
source "$(dirname "$0")/lib/e2e.sh"

app_id=org.quorvane.Quorvane

require_root "to install a package"
if dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed; then
  echo "skipped: a quorvane package is installed already, and this test would replace and remove it"
  exit 77
fi

installed=
remove_package() {
  if [ -n "$installed" ]; then DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvane >/dev/null 2>&1 || true; fi
}
at_exit remove_package
require_display
# apt reads a local .deb as its own unprivileged user.
chmod 755 "$work"

bash "$here/../../scripts/package.sh" "$work/build" >"$work/package.txt" 2>&1 ||
  fail "scripts/package.sh failed: $(tail -n 30 "$work/package.txt")"
deb=$(tail -n 1 "$work/package.txt")
[ -f "$deb" ] || fail "scripts/package.sh named no package: $deb"

lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || fail "lintian reports errors: $(grep '^E:' "$work/lintian.txt")"

depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for tool in sudo fdisk parted dosfstools e2fsprogs util-linux mount tar lz4 lzop udev libfltk1.3 libfltk-images1.3; do
  printf '%s\n' "$depends" | grep -qx "$tool" || fail "Depends does not name $tool: $(dpkg-deb -f "$deb" Depends)"
done

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.txt" 2>&1 ||
  fail "apt-get install failed: $(cat "$work/apt.txt")"
installed=yes
dpkg -L quorvane >"$work/files.txt"

[ "$(command -v quorvane)" = /usr/bin/quorvane ] || fail "quorvane is not on PATH as /usr/bin/quorvane"
desktop=/usr/share/applications/$app_id.desktop
complaints=$(desktop-file-validate "$desktop" 2>&1) || fail "the desktop entry is not valid: $complaints"
# A hint is advice, such as on naming two main categories, which the entry means to do.
complaints=$(printf '%s\n' "$complaints" | grep -v ': hint: ' || true)
[ -z "$complaints" ] || fail "the desktop entry is not valid: $complaints"
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml >"$work/appstream.txt" 2>&1 ||
  fail "the metainfo is not valid: $(cat "$work/appstream.txt")"
grep -qx "Exec=quorvane" "$desktop" || fail "the entry does not start quorvane"
grep -qx "Icon=$app_id" "$desktop" || fail "the entry's icon is not $app_id"
[ -f /usr/share/icons/hicolor/scalable/apps/$app_id.svg ] || fail "no scalable icon"
for size in 48 128; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "$png is not a ${size}x$size picture"
done

[ "$(man -w quorvane)" = /usr/share/man/man1/quorvane.1.gz ] || fail "man does not find the page: $(man -w quorvane 2>&1)"
MANWIDTH=80 man --warnings -E UTF-8 -l /usr/share/man/man1/quorvane.1.gz >"$work/man.txt" 2>"$work/man-warnings.txt" ||
  fail "man could not render the page"
[ ! -s "$work/man-warnings.txt" ] || fail "the manual page has warnings: $(cat "$work/man-warnings.txt")"
grep -q 'EXIT STATUS' "$work/man.txt" || fail "the rendered page lacks its EXIT STATUS section"

# The installed program, with a stand-in sudo that accepts any password and
# runs nothing: its window opens, carrying the icon and the entry's class.
name_x_cookie
export HOME=$work/home
mkdir -p "$HOME" "$work/bin" "$work/outputs"
ln -s "$here/../stand-ins/stand-in" "$work/bin/sudo"
printf '%s\n' 'Disk /dev/sdx: 14.84 GiB, 15931539456 bytes, 31116288 sectors' >"$work/outputs/fdisk"
PATH=$work/bin:$PATH STAND_IN_OUTPUTS=$work/outputs STAND_IN_LOG=$work/sudo.log /usr/bin/quorvane &
pid=$!
printf '%s' 'any password' | answer_password_prompt "$pid" || fail "the installed program showed no password prompt"
window=$(wait_for_window Quorvane) || fail "the installed program opened no window"
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (128 x 128)' || fail "the window carries no 128 px icon"
[ "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"quorvane\", \"Quorvane\"" ] ||
  fail "the window's class is not the one the entry names: $(xprop -id "$window" WM_CLASS)"
grep -qx "StartupWMClass=quorvane" "$desktop" || fail "the entry names another window class"
close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quorvane >"$work/apt.txt" 2>&1 ||
  fail "apt-get purge failed: $(cat "$work/apt.txt")"
installed=
! dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed || fail "dpkg still lists quorvane"
# Shared directories such as /usr/share/man stay; ours and every file go.
left=$(while read -r path; do
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == *quorvane* || "$path" == *Quorvane* ]]; }; then echo "$path"; fi
done <"$work/files.txt")
[ -z "$left" ] || fail "left behind after purge: $left"
echo "ok: package built, lintian without errors, Depends complete, installed; entry, metainfo and man page valid; the installed program opened its window with its icon; purge left nothing"
