#!/usr/bin/python3
# A counterfeit SD card for tests: a FUSE store whose file "card" claims one
# size while a sparse backing file keeps only the real size, the way a fake
# card's controller behaves; tests/loop/card.sh attaches the file as a loop
# device.
#
#   fake_card.py <mount point> <backing file> <claimed bytes> <real bytes> <mode> <write log>
#
# Modes, switched while mounted by writing the word to the file "mode":
#   wrap  writes and reads past the real size land at offset modulo real size
#   drop  writes past the real size vanish, reads there return zeros
#   good  everything is kept, up to the claimed size
#   alter everything is kept, but a 512-byte sector that starts with
#         ALTER_MARK reads back with the byte after the mark changed: a card
#         whose error correction misses, with no I/O error (a test puts the
#         mark at the start of a file; no filesystem record starts so)
#   cache<N>  as drop, but the last N MiB written read back right from the
#         card's own memory, as a counterfeit whose cache served the probe
#         (given at the start only, e.g. cache96)
# Every write to the card is appended to the write log as "<offset> <length>"
# (offsets as the card was asked, before any wrapping), so a test can tell
# which ranges were written. Runs in the foreground until unmounted.
import collections
import errno
import os
import stat
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations

MODES = ("wrap", "drop", "good", "alter")
ALTER_MARK = b"QUORVANE-ALTERED-READ:"
SECTOR = 512


def altered(data, offset):
    """Changes, in place, the byte after the mark of every sector of the card
    (read from `offset` on) that starts with it."""
    at = data.find(ALTER_MARK)
    while at >= 0:
        after = at + len(ALTER_MARK)
        if (offset + at) % SECTOR == 0 and after < len(data):
            data[after] ^= 0x01
        at = data.find(ALTER_MARK, at + 1)


class FakeCard(Operations):
    def __init__(self, backing, claimed, real, mode, log):
        self.backing = os.open(backing, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        os.ftruncate(self.backing, claimed)
        self.claimed = claimed
        self.real = real
        self.mode = mode
        self.log = open(log, "a", buffering=1)
        self.guard = threading.Lock()

    # Where a byte range of the card really goes: (offset in the backing
    # file, length) pieces; None for a piece that is not kept.
    def pieces(self, offset, length):
        end = min(offset + length, self.claimed)
        while offset < end:
            if self.mode in ("good", "alter"):
                yield offset, end - offset
                return
            if offset >= self.real:
                if self.mode == "drop":
                    yield None, end - offset
                    return
                inside = offset % self.real
                size = min(end - offset, self.real - inside)
                yield inside, size
            else:
                size = min(end, self.real) - offset
                yield offset, size
            offset += size

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path == "/card":
            return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": self.claimed}
        if path == "/mode":
            return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": len(self.mode) + 1}
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "card", "mode"]

    def open(self, path, flags):
        if path not in ("/card", "/mode"):
            raise FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        return 0

    def read(self, path, size, offset, fh):
        if path == "/mode":
            return (self.mode + "\n").encode()[offset : offset + size]
        with self.guard:
            data = bytearray()
            for inside, length in self.pieces(offset, size):
                data += bytes(length) if inside is None else os.pread(self.backing, length, inside)
            if self.mode == "alter":
                altered(data, offset)
            return bytes(data)

    def write(self, path, data, offset, fh):
        if path == "/mode":
            word = data.decode(errors="replace").strip()
            if word not in MODES:
                raise FuseOSError(errno.EINVAL)
            with self.guard:
                self.mode = word
            return len(data)
        with self.guard:
            self.log.write("%d %d\n" % (offset, len(data)))
            done = 0
            for inside, length in self.pieces(offset, len(data)):
                if inside is not None:
                    os.pwrite(self.backing, data[done : done + length], inside)
                done += length
            if offset + len(data) > self.claimed:
                raise FuseOSError(errno.ENOSPC)
            return len(data)

    def fsync(self, path, datasync, fh):
        return 0

    def flush(self, path, fh):
        return 0


# ---- The cache mode: a card that drops what lies past its real size, and
# answers reads of its last N MiB of writes from memory, page by page.
CACHE_PAGE = 4096


class CachingFakeCard(FakeCard):
    def __init__(self, backing, claimed, real, cache_mib, log):
        super().__init__(backing, claimed, real, "drop", log)
        self.cache = collections.OrderedDict()  # page number -> its bytes, oldest first
        self.cache_pages = cache_mib * (1 << 20) // CACHE_PAGE

    def page(self, number):
        if number in self.cache:
            return self.cache[number]
        return FakeCard.read(self, "/card", CACHE_PAGE, number * CACHE_PAGE, None)

    def read(self, path, size, offset, fh):
        if path != "/card" or not self.cache:
            return FakeCard.read(self, path, size, offset, fh)
        data = bytearray()
        for number in range(offset // CACHE_PAGE, (offset + size - 1) // CACHE_PAGE + 1):
            data += self.page(number)
        start = offset % CACHE_PAGE
        return bytes(data[start : start + size])

    def write(self, path, data, offset, fh):
        if path != "/card":
            return FakeCard.write(self, path, data, offset, fh)
        written = FakeCard.write(self, path, data, offset, fh)
        end = min(offset + len(data), self.claimed)
        for number in range(offset // CACHE_PAGE, (end - 1) // CACHE_PAGE + 1):
            page_start = number * CACHE_PAGE
            low, high = max(offset, page_start), min(end, page_start + CACHE_PAGE)
            if high - low == CACHE_PAGE:
                page = bytes(data[low - offset : high - offset])
            else:
                page = bytearray(self.page(number))
                page[low - page_start : high - page_start] = data[low - offset : high - offset]
            self.cache.pop(number, None)
            self.cache[number] = bytes(page)
            while len(self.cache) > self.cache_pages:
                self.cache.popitem(last=False)
        return written


def cache_mib_of(mode):
    if mode.startswith("cache") and mode[5:].isdigit() and int(mode[5:]) > 0:
        return int(mode[5:])
    return None


def main():
    if len(sys.argv) == 7 and cache_mib_of(sys.argv[5]) is not None:
        mount_point, backing, claimed, real, mode, log = sys.argv[1:]
        card = CachingFakeCard(backing, int(claimed), int(real), cache_mib_of(mode), log)
        FUSE(card, mount_point, foreground=True, nothreads=True, direct_io=True, big_writes=True, fsname="quorvane-fake-card")
        return
    if len(sys.argv) != 7 or sys.argv[5] not in MODES:
        sys.exit("usage: fake_card.py <mount point> <backing file> <claimed bytes> <real bytes> wrap|drop|good|alter <write log>")
    mount_point, backing, claimed, real, mode, log = sys.argv[1:]
    card = FakeCard(backing, int(claimed), int(real), mode, log)
    # direct_io: every read and write reaches the store, none is answered
    # from the page cache of the file; big_writes: writes of more than 4 KiB.
    FUSE(card, mount_point, foreground=True, nothreads=True, direct_io=True, big_writes=True, fsname="quorvane-fake-card")


if __name__ == "__main__":
    main()
