#!/usr/bin/env bash
# Makes a small but realistic root filesystem archive, as another system would
# have packed it: its service accounts have numbers of their own (daemon is
# 4321 there, 1 here), some files belong to numbers no account here has, and
# it holds every kind of member a real system has: a file capability, extended
# attributes, an ACL, hard links, a sparse file, a FIFO, a device node, a
# symbolic link loop, long and odd names, sticky and set-id modes, and a boot/
# with a few MB of firmware for the FAT partition.
#
#   make_rootfs_archive.sh <directory> <extension>=<tar's filter> ...
#
# writes <directory>/rootfs.tar.<extension> for each kind named (the same
# members in each), packed with its filter's words ("gz=-z", "lz4=-I lz4", as
# the table of archive kinds gives them), and leaves the tree they were made
# from in <directory>/tree.
# Needs root (owners, the device node, the capability); exits 77 otherwise.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root to make device nodes and set owners" >&2
  exit 77
fi
[ $# -ge 2 ] || { echo "usage: $0 <directory> <extension>=<tar's filter> ..." >&2; exit 2; }
out=$(cd "$1" && pwd)
shift
tree=$out/tree
rm -rf "$tree"

# Made once and kept in $cache, named by this script's own text, so that a
# change to it makes them anew: every later call copies them (cp -a keeps
# owners, modes, extended attributes, the ACL, the capability, hard links,
# the sparse file, the FIFO and the device node), quicker than making them
# again while a card test holds the machine lock. scripts/test.sh makes them
# once its plain tree is built. The kinds asked for are part of the name.
cache=/tmp/quorvane-fixtures/rootfs-$( (cat "$0"; printf '%s\n' "$@") | sha256sum | cut -c1-16)
archives=()
for kind in "$@"; do archives+=("rootfs.tar.${kind%%=*}"); done
# Only root's own: a cache that another user could have made or changed is passed by.
roots_own() { [ "$(stat -c '%u %A' "$1" 2>/dev/null)" = "0 drwxr-xr-x" ]; }
if roots_own "${cache%/*}" && roots_own "$cache" && [ -f "$cache/made" ]; then
  (cd "$cache" && cp -a tree owners groups "${archives[@]}" "$out/")
  exit 0
fi
final_out=$out
out=$(mktemp -d /tmp/quorvane-fixtures-XXXXXX)
trap 'rm -rf "$out"' EXIT
tree=$out/tree
mkdir -p "$tree"
cd "$tree"

# The owners as the archive names them: names this machine has too, but with
# the numbers of the system the archive comes from. 61234 has no name at all.
cat >"$out/owners" <<'EOF'
+4321 daemon:4321
+4322 bin:4322
+4333 www-data:4333
+4342 _apt:4342
+1000 pi:1000
EOF
cat >"$out/groups" <<'EOF'
+4321 daemon:4321
+4322 bin:4322
+4333 www-data:4333
+4305 tty:4305
+1000 pi:1000
EOF

mkdir -p boot/overlays etc/ssl/private usr/bin usr/lib usr/sbin var/lib/daemon var/www dev home/pi tmp var/tmp \
  run/lock "home/pi/My Documents"
chmod 755 . boot boot/overlays etc usr usr/bin usr/lib var dev home
chmod 750 home/pi etc/ssl/private

# boot/: what the firmware reads, and a few MB that do not compress.
printf 'arm_64bit=1\ndtoverlay=vc4-kms-v3d\n' >boot/config.txt
printf 'console=serial0,115200 root=PARTUUID=0-02 rootfstype=ext4 fsck.repair=yes rootwait\n' >boot/cmdline.txt
head -c 2500000 /dev/urandom >boot/kernel8.img
head -c 1000000 /dev/urandom >boot/start4.elf
head -c 52000 /dev/urandom >boot/bcm2711-rpi-4-b.dtb
head -c 3000 /dev/urandom >boot/overlays/vc4-kms-v3d.dtbo
printf 'overlays for the firmware\n' >boot/overlays/README
# FAT cannot keep this one: its complaint must not fail the installation.
setfattr -n user.origin -v firmware boot/config.txt

echo raspberrypi >etc/hostname
printf 'daemon:x:4321:4321::/var/lib/daemon:/usr/sbin/nologin\n' >etc/passwd
echo 'secret key' >etc/ssl/private/server.key
chmod 640 etc/ssl/private/server.key
echo 'Welcome' >etc/motd
setfattr -n user.comment -v 'shown at login' etc/motd
echo 'shared notes' >etc/shared.conf
setfacl -m u:4322:rw,g:4333:r etc/shared.conf

# ping needs only its capability, not set-uid root.
printf '#!/bin/sh\necho ping\n' >usr/bin/ping
chmod 755 usr/bin/ping
setcap cap_net_raw+ep usr/bin/ping
printf '#!/bin/sh\necho su\n' >usr/bin/su
chmod 4755 usr/bin/su
printf '#!/bin/sh\necho wall\n' >usr/bin/wall
chown 0:4305 usr/bin/wall
chmod 2755 usr/bin/wall

# A library that starts with the mark of tests/loop/fake_card.py's "alter"
# mode: on such a card it reads back with one byte changed.
{ printf 'QUORVANE-ALTERED-READ:'; head -c 8000 /dev/urandom; } >usr/lib/libmarked.so.1

# Hard links, a sparse file with data at both ends, a FIFO, a device node.
printf 'busybox\n' >usr/bin/busybox
ln usr/bin/busybox usr/sbin/init
ln usr/bin/busybox usr/bin/sh-link
truncate -s 4M var/lib/daemon/sparse.db
printf 'head' | dd of=var/lib/daemon/sparse.db conv=notrunc status=none
printf 'tail' | dd of=var/lib/daemon/sparse.db bs=1 seek=$((4 * 1024 * 1024 - 4)) conv=notrunc status=none
mkfifo run/initctl
mknod dev/null c 1 3
chmod 666 dev/null

# Symbolic links: an ordinary one, a dangling one and a loop.
printf 'lib\n' >usr/lib/libc.so.6
ln -s libc.so.6 usr/lib/libc.so
ln -s /nowhere/at/all usr/lib/dangling
ln -s loop-b usr/lib/loop-a
ln -s loop-a usr/lib/loop-b

# Names: longer than the 100 bytes of a plain tar header, UTF-8, blanks, quotes.
long=usr/lib/a-directory-with-a-rather-long-name-to-go-beyond-the-limit
mkdir -p "$long"
echo long >"$long/and-a-file-whose-name-makes-the-whole-path-well-over-one-hundred-bytes.txt"
echo grüße >"home/pi/Grüße aus Köln – 日本語.txt"
echo quotes >"home/pi/My Documents/it's a \"quoted\" name.txt"

# Empty directories with the sticky bit.
chmod 1777 tmp var/tmp
chmod 1775 run/lock

# Owners: service accounts by their numbers on the other system, and 61234,
# a number without a name.
chown -R 4321:4321 var/lib/daemon
chown 4333:4333 var/www
echo '<html></html>' >var/www/index.html
chown 4333:4333 var/www/index.html
chown 4322:4322 usr/sbin
chown 4342:4321 run/lock
chown -R 1000:1000 home/pi
chown 61234:61234 "home/pi/My Documents/it's a \"quoted\" name.txt"

members=(--owner-map="$out/owners" --group-map="$out/groups" --xattrs --acls --sparse -C "$tree" .)
for kind in "$@"; do
  read -ra filter <<<"${kind#*=}"
  tar "${filter[@]}" -cf "$out/rootfs.tar.${kind%%=*}" "${members[@]}"
done
cd /
(cd "$out" && cp -a tree owners groups "${archives[@]}" "$final_out/")
# Into the cache by a rename, whole or not at all; one made meanwhile by
# another caller stays.
touch "$out/made"
mkdir -p -m 755 "${cache%/*}"
chmod 755 "$out"
mv -T "$out" "$cache" 2>/dev/null || true
