// quorvane-probe: tells whether a card keeps what is written anywhere on it,
// before anything is installed, and looks again after the installation.
// Run as root on a whole disk.
//
//   quorvane-probe /dev/sdb
//   quorvane-probe --again /dev/sdb <run id> <offset>...
//
// A counterfeit card's controller claims more than its flash holds: writes
// past the real size land on earlier blocks or vanish, without an I/O error.
// So blocks that each name their own offset and this run are written over
// the card (probe_plan.h says where, and why that catches a wrap at any
// size), then a filler at its start that pushes them out of the card's own
// cache, and everything is read back from the card itself. The first form
// wants the disk to itself; it prints "size <bytes>", "run <id>", a line
// "block <offset>" for each block, and "good" or "first-bad <offset>".
//
// A card whose own cache is larger than the filler passes that first look.
// The blocks the installation never writes over (the caller picks them) are
// read again by the second form once the installation has written far more
// than any cache holds: it prints "size <bytes>" and "good" or "first-bad
// <offset>", and only reads.
//
// Exits 0 when every block came back, 1 when one did not, 2 when the card
// could not be probed (the reason in words on standard error).
#include <ctype.h>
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

#include <vector>

#include "probe/probe_plan.h"

namespace {

constexpr int exit_good = 0;
constexpr int exit_bad = 1;
constexpr int exit_unprobed = 2;

constexpr uint64_t filler_bytes = probe_filler_bytes;
constexpr uint64_t filler_chunk = 1ull << 20;
constexpr char magic[16] = "quorvane-probe";
// The run id on the command line of the second look: 16 bytes in hex.
constexpr size_t run_id_bytes = 16;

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

void print_hex(const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) printf("%02x", bytes[i]);
}

bool parse_hex(const char* text, unsigned char* bytes, size_t size)
{
    if (strlen(text) != 2 * size) return false;
    for (size_t i = 0; i < size; ++i) {
        unsigned value = 0;
        if (sscanf(text + 2 * i, "%2x", &value) != 1 || !isxdigit(text[2 * i]) || !isxdigit(text[2 * i + 1])) {
            return false;
        }
        bytes[i] = static_cast<unsigned char>(value);
    }
    return true;
}

bool parse_offset(const char* text, uint64_t block, uint64_t card_bytes, uint64_t* offset)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
    *offset = value;
    return value % block == 0 && value + block <= card_bytes;
}

int report(uint64_t card_bytes, uint64_t first_bad)
{
    if (first_bad == card_bytes) {
        printf("good\n");
        return exit_good;
    }
    printf("first-bad %llu\n", static_cast<unsigned long long>(first_bad));
    return exit_bad;
}

// The card's size and the block size its reads and writes go in.
struct Card {
    uint64_t bytes = 0;
    uint64_t block = 0;
};

int read_card_sizes(int fd, const char* device, Card* card)
{
    int logical = 0;
    if (ioctl(fd, BLKGETSIZE64, &card->bytes) != 0) return refuse_errno(device, "did not tell its size");
    if (ioctl(fd, BLKSSZGET, &logical) != 0 || logical <= 0) return refuse_errno(device, "did not tell its block size");
    card->block = logical > 4096 ? static_cast<uint64_t>(logical) : 4096;
    return exit_good;
}

// The second look: reads the given blocks again past every cache (O_DIRECT,
// and the kernel's buffers dropped) and compares them with what the first
// look wrote there. Only reads, so it needs the disk to no one's exclusion.
int look_again(const char* device, const char* run_id_text, int count, char** offset_texts)
{
    unsigned char run_id[run_id_bytes];
    if (!parse_hex(run_id_text, run_id, sizeof run_id)) return refuse(device, "the run id is not 32 hex digits");
    const int fd = open(device, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) return refuse_errno(device, "cannot be opened for the second look");
    Card card;
    if (const int status = read_card_sizes(fd, device, &card); status != exit_good) return status;
    std::vector<uint64_t> offsets;
    for (int i = 0; i < count; ++i) {
        uint64_t offset = 0;
        if (!parse_offset(offset_texts[i], card.block, card.bytes, &offset)) {
            return refuse(device, "an offset is not a block of the card");
        }
        offsets.push_back(offset);
    }
    if (ioctl(fd, BLKFLSBUF, 0) != 0) return refuse_errno(device, "its buffers could not be dropped");
    void* memory = nullptr;
    if (posix_memalign(&memory, card.block, 2 * card.block) != 0) return refuse(device, "out of memory");
    unsigned char* buffer = static_cast<unsigned char*>(memory);
    unsigned char* expected = buffer + card.block;
    uint64_t first_bad = card.bytes;
    for (const uint64_t offset : offsets) {
        fill_block(expected, card.block, run_id, offset);
        const bool kept = read_all(fd, buffer, card.block, offset) && memcmp(buffer, expected, card.block) == 0;
        if (!kept && offset < first_bad) first_bad = offset;
    }
    free(memory);
    close(fd);
    printf("size %llu\n", static_cast<unsigned long long>(card.bytes));
    return report(card.bytes, first_bad);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && strcmp(argv[1], "--again") == 0) return look_again(argv[2], argv[3], argc - 4, argv + 4);
    if (argc != 2) {
        fprintf(stderr,
                "usage: quorvane-probe <whole-disk device>\n"
                "       quorvane-probe --again <whole-disk device> <run id> <offset>...\n");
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

    Card card;
    if (const int status = read_card_sizes(fd, device, &card); status != exit_good) return status;
    const uint64_t card_bytes = card.bytes;
    const uint64_t block = card.block;
    if (card_bytes < 2 * filler_bytes) return refuse(device, "is too small to be probed");

    unsigned char run_id[run_id_bytes];
    if (getrandom(run_id, sizeof run_id, 0) != static_cast<ssize_t>(sizeof run_id)) {
        return refuse_errno(device, "no random run id could be had");
    }
    // O_DIRECT wants buffers aligned to the logical block size.
    void* memory = nullptr;
    if (posix_memalign(&memory, block, filler_chunk) != 0) return refuse(device, "out of memory");
    unsigned char* buffer = static_cast<unsigned char*>(memory);

    const std::vector<uint64_t> offsets = plan_probe_offsets(card_bytes, block);
    // The lowest offset that did not come back; card_bytes while all did.
    uint64_t first_bad = card_bytes;
    const auto note_bad = [&first_bad](uint64_t offset) {
        if (offset < first_bad) first_bad = offset;
    };

    for (const uint64_t offset : offsets) {
        fill_block(buffer, block, run_id, offset);
        // A write the card refuses counts as where it stops keeping data.
        if (!write_all(fd, buffer, block, offset)) note_bad(offset);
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
    for (const uint64_t offset : offsets) {
        fill_block(expected, block, run_id, offset);
        if (!read_all(fd, buffer, block, offset) || memcmp(buffer, expected, block) != 0) note_bad(offset);
    }
    free(memory);
    close(fd);

    printf("size %llu\nrun ", static_cast<unsigned long long>(card_bytes));
    print_hex(run_id, sizeof run_id);
    printf("\n");
    for (const uint64_t offset : offsets) printf("block %llu\n", static_cast<unsigned long long>(offset));
    return report(card_bytes, first_bad);
}
