// quorvane-probe: tells whether a card keeps what is written anywhere on it,
// before anything is installed. Run as root on a whole disk that nothing uses.
//
//   quorvane-probe /dev/sdb
//
// A counterfeit card's controller claims more than its flash holds: writes
// past the real size land on earlier blocks or vanish, without an I/O error.
// So blocks that each name their own offset and this run are written over
// the whole card, then a filler at its start that pushes them out of the
// card's own cache, and everything is read back from the card itself.
//
// Prints "size <bytes>" and then "good" or "first-bad <offset>" on standard
// output. Exits 0 when every block came back, 1 when one did not, 2 when the
// card could not be probed (the reason in words on standard error).
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exit_good = 0;
constexpr int exit_bad = 1;
constexpr int exit_unprobed = 2;

// Larger than any card's own write cache we know of; partitioning writes over
// this region anyway, so nothing the user keeps is lost to it.
constexpr uint64_t filler_bytes = 64ull << 20;
constexpr uint64_t filler_chunk = 1ull << 20;
// About this many blocks spread over the card.
constexpr uint64_t wanted_blocks = 32;
constexpr uint64_t most_blocks = 64;
constexpr char magic[16] = "quorvane-probe";

int refuse(const char* device, const char* what)
{
    fprintf(stderr, "quorvane-probe: %s: %s\n", device, what);
    return exit_unprobed;
}

int refuse_errno(const char* device, const char* what)
{
    fprintf(stderr, "quorvane-probe: %s: %s (%s)\n", device, what, strerror(errno));
    return exit_unprobed;
}

// Fills a block with what only this run writes at this offset: the magic, the
// run's id, the offset, then bytes that follow from both, so that a block of
// zeros, of the filler or of another offset never passes.
void fill_block(unsigned char* block, uint64_t size, const unsigned char* run_id, uint64_t offset)
{
    memcpy(block, magic, sizeof magic);
    memcpy(block + 16, run_id, 16);
    memcpy(block + 32, &offset, sizeof offset);
    uint64_t state;
    memcpy(&state, run_id, sizeof state);
    state ^= offset * 0x9e3779b97f4a7c15ull;
    for (uint64_t i = 40; i < size; ++i) {
        // xorshift64: cheap, and different for every run and offset.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        block[i] = static_cast<unsigned char>(state >> 56);
    }
}

bool write_all(int fd, const unsigned char* data, uint64_t size, uint64_t offset)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool read_all(int fd, unsigned char* data, uint64_t size, uint64_t offset)
{
    uint64_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// The blocks' offsets, highest first: every multiple of a power-of-two step
// past the filler, and the card's last block. A card that wraps around at a
// power of two (as fakes do) maps a high block exactly onto a lower one, and
// the lower one, written later, takes its place: the high one then fails.
uint64_t plan_offsets(uint64_t card_bytes, uint64_t block, uint64_t* offsets)
{
    uint64_t step = block;
    while (step * 2 <= card_bytes / wanted_blocks) step *= 2;
    uint64_t count = 0;
    const uint64_t last = (card_bytes / block - 1) * block;
    offsets[count++] = last;
    for (uint64_t k = last / step; k > 0 && k * step >= filler_bytes && count < most_blocks; --k) {
        if (k * step != last) offsets[count++] = k * step;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: quorvane-probe <whole-disk device>\n");
        return exit_unprobed;
    }
    const char* device = argv[1];
    struct stat info;
    if (stat(device, &info) != 0) return refuse_errno(device, "cannot be looked at");
    if (!S_ISBLK(info.st_mode)) return refuse(device, "is not a block device");
    // O_EXCL on a block device: the kernel refuses it while anything is
    // mounted from the disk or holds it.
    const int fd = open(device, O_RDWR | O_DIRECT | O_EXCL | O_CLOEXEC);
    if (fd < 0) return refuse_errno(device, "cannot be opened for the probe");

    uint64_t card_bytes = 0;
    int logical = 0;
    if (ioctl(fd, BLKGETSIZE64, &card_bytes) != 0) return refuse_errno(device, "did not tell its size");
    if (ioctl(fd, BLKSSZGET, &logical) != 0 || logical <= 0) return refuse_errno(device, "did not tell its block size");
    const uint64_t block = logical > 4096 ? static_cast<uint64_t>(logical) : 4096;
    if (card_bytes < 2 * filler_bytes) return refuse(device, "is too small to be probed");

    unsigned char run_id[16];
    if (getrandom(run_id, sizeof run_id, 0) != static_cast<ssize_t>(sizeof run_id)) {
        return refuse_errno(device, "no random run id could be had");
    }
    // O_DIRECT wants buffers aligned to the logical block size.
    void* memory = nullptr;
    if (posix_memalign(&memory, block, filler_chunk) != 0) return refuse(device, "out of memory");
    unsigned char* buffer = static_cast<unsigned char*>(memory);

    uint64_t offsets[most_blocks + 1];
    const uint64_t count = plan_offsets(card_bytes, block, offsets);
    // The lowest offset that did not come back; card_bytes while all did.
    uint64_t first_bad = card_bytes;
    const auto note_bad = [&first_bad](uint64_t offset) {
        if (offset < first_bad) first_bad = offset;
    };

    for (uint64_t i = 0; i < count; ++i) {
        fill_block(buffer, block, run_id, offsets[i]);
        // A write the card refuses counts as where it stops keeping data.
        if (!write_all(fd, buffer, block, offsets[i])) note_bad(offsets[i]);
    }
    if (fdatasync(fd) != 0) return refuse_errno(device, "could not flush the probe's blocks");

    for (uint64_t offset = 0; offset < filler_bytes; offset += filler_chunk) {
        fill_block(buffer, filler_chunk, run_id, ~offset);
        if (!write_all(fd, buffer, filler_chunk, offset)) {
            note_bad(offset);
            break;
        }
    }
    if (fdatasync(fd) != 0) return refuse_errno(device, "could not flush the filler");
    // Nothing of the kernel's own copy may answer the reads below.
    if (ioctl(fd, BLKFLSBUF, 0) != 0) return refuse_errno(device, "its buffers could not be dropped");

    unsigned char* expected = buffer + block;
    for (uint64_t i = 0; i < count; ++i) {
        fill_block(expected, block, run_id, offsets[i]);
        if (!read_all(fd, buffer, block, offsets[i]) || memcmp(buffer, expected, block) != 0) note_bad(offsets[i]);
    }
    free(memory);
    close(fd);

    printf("size %llu\n", static_cast<unsigned long long>(card_bytes));
    if (first_bad == card_bytes) {
        printf("good\n");
        return exit_good;
    }
    printf("first-bad %llu\n", static_cast<unsigned long long>(first_bad));
    return exit_bad;
}
