#!/usr/bin/env bash
# The installation as a person would type it: exactly the commands the tool
# runs on the card, in its order, each privileged one through `sudo -k -S`
# with the password on its standard input. This is the one list of those
# commands for the benchmark: when the tool's commands change, change them here.
#
#   bare_procedure.sh <device> <archive>    the password comes as one line on standard input
#
# Run as the user who knows the password. Stops with status 1 at a step that
# must succeed and did not; unmounting partitions that are not mounted is
# expected to fail, as in the tool.
set -u
device=$1
archive=$2
IFS= read -r password   # kept in this shell only: never exported, never an argument

# sudo reads the password from its standard input; printf is built in, so the
# password never appears in an argument list.
as_root() { printf '%s\n' "$password" | sudo -k -S "$@"; }
must() { "$@" || { echo "bare_procedure: failed: ${*}" >&2; exit 1; }; }

# A disk whose name ends in a digit gets a "p" before the partition number.
partition() { case $1 in *[0-9]) echo "${1}p$2" ;; *) echo "$1$2" ;; esac; }
p1=$(partition "$device" 1) p2=$(partition "$device" 2) p3=$(partition "$device" 3)

# The decompressor and tar's arguments for this archive, from the tool's own
# table of archive kinds (archive_kinds lies beside this script).
decompressor=() tar_args=() list_filter=()
while read -r what words; do
  case $what in
    decompressor) read -ra decompressor <<<"$words" ;;
    unpack) read -ra tar_args <<<"$words" ;;
    listing) read -ra list_filter <<<"$words" ;;
  esac
done < <("$(dirname "$0")/archive_kinds" "$archive")
[ "${#tar_args[@]}" -gt 0 ] || { echo "bare_procedure: archive_kinds could not be read" >&2; exit 1; }
columns=PATH,MAJ:MIN,TYPE,FSTYPE,UUID,RM,HOTPLUG,TRAN,VENDOR,MODEL,RO,SIZE,MOUNTPOINTS

# Before the erase: what the tool checks. The archive's first block as a tar
# header, the disk's entry read again, the disk's tree (system disk, locked or
# too small, archive on it, what to call it in the question), and whether root
# can read the archive.
[ "${#decompressor[@]}" -eq 0 ] || "${decompressor[@]}" -dc <"$archive" 2>/dev/null | head -c 512 >/dev/null
must as_root fdisk -l "$device" >/dev/null
must lsblk -bnrpo "$columns" "$device" >/dev/null
must lsblk -bnrpo "$columns" "$device" >/dev/null
must lsblk -bnrpo "$columns" "$device" >/dev/null
must as_root test -r "$archive"
must lsblk -bnrpo "$columns" "$device" >/dev/null
# After the answer: the entry, the disk's identity and its checks once more.
must as_root fdisk -l "$device" >/dev/null
for _ in 1 2 3 4; do must lsblk -bnrpo "$columns" "$device" >/dev/null; done

as_root umount "$p1" 2>/dev/null
as_root umount "$p2" 2>/dev/null
must lsblk -bnrpo "$columns" "$device" >/dev/null

must as_root parted "$device" mklabel msdos --script
must as_root parted "$device" mkpart primary fat32 0% 306M --script
must as_root parted "$device" mkpart primary ext4 306M 88% --script
must as_root parted "$device" mkpart primary linux-swap 88% 100% --script

must as_root mkfs.ext4 -F "$p2" >/dev/null 2>&1
must as_root mkfs.vfat -F32 "$p1" >/dev/null 2>&1
must as_root mkswap "$p3" >/dev/null 2>&1

# The new root filesystem's name, as the device manager lists it.
udevadm settle --timeout=10
uuid=
for _ in $(seq 20); do
  uuid=$(ls -lah /dev/disk/by-uuid | awk -v name="${p2##*/}" '$(NF - 1) == "->" && $NF ~ ("/" name "$") { print $(NF - 2) }')
  [ -n "$uuid" ] && break
  sleep 0.25
done
[[ $uuid =~ ^[0-9A-Fa-f-]+$ ]] || { echo "bare_procedure: no UUID for $p2" >&2; exit 1; }
mount_dir=/tmp/$uuid

must as_root rm -rf "$mount_dir"
must as_root mkdir -p "$mount_dir"
must as_root mount "$p2" "$mount_dir"
must as_root mkdir "$mount_dir/boot"
must as_root mount "$p1" "$mount_dir/boot"

# ACLs are asked for only when the archive holds ACL records, which a
# listing of the whole archive (as the user) tells.
acls=()
if tar --acls -tvv "${list_filter[@]}" "$archive" 2>/dev/null | grep -q '^  a: '; then acls=(--acls); fi

# FAT keeps no owners: tar then ends with status 2 for boot/, as with the tool.
as_root tar -C "$mount_dir" --numeric-owner --xattrs --xattrs-include='*' "${acls[@]}" "${tar_args[@]}" "$archive" \
  >"/tmp/$uuid-log.txt" 2>&1
status=$?
[ $status -eq 0 ] || [ $status -eq 2 ] || { echo "bare_procedure: tar exited with status $status" >&2; exit 1; }

must as_root umount "$mount_dir/boot"
must as_root umount "$mount_dir"
must as_root rm -rf "$mount_dir"
echo "$uuid"
