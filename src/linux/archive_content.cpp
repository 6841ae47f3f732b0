// Looks at the first bytes of the chosen archive, and at the first block it
// unpacks to, without reading the whole file: archives run to gigabytes.
#include "linux/archive_content.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/card_commands.h"

extern char** environ;

namespace {

constexpr std::size_t block_size = 512;
// Enough for a tar header and a GPT signature in the second sector.
constexpr std::size_t start_size = 1024;

constexpr std::string_view gzip_magic{"\x1f\x8b", 2};
constexpr std::string_view lz4_magic{"\x04\x22\x4d\x18", 4};
// Files made with lz4's legacy option; lz4 -dc unpacks them too.
constexpr std::string_view lz4_legacy_magic{"\x02\x21\x4c\x18", 4};
constexpr std::string_view lzop_magic{"\x89\x4c\x5a\x4f\x00\x0d\x0a\x1a\x0a", 9};

// Descriptors closed at the end of the scope, whatever path is taken.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
};

// Each kind of compression, the program that unpacks it and the name ending
// that says it.
struct CompressionKind {
    Compression compression;
    const char* program;
    const char* extension;
};
constexpr CompressionKind compression_kinds[] = {
    {Compression::gzip, "gzip", "gz"},
    {Compression::lz4, "lz4", "lz4"},
    {Compression::lzop, "lzop", "lzo"},
};

const CompressionKind* kind_of(Compression compression)
{
    for (const CompressionKind& kind : compression_kinds) {
        if (kind.compression == compression) return &kind;
    }
    return nullptr;
}

const char* program_for(Compression compression)
{
    const CompressionKind* kind = kind_of(compression);
    return kind != nullptr ? kind->program : "";
}

std::string ending_for(Compression compression)
{
    const CompressionKind* kind = kind_of(compression);
    return kind != nullptr ? std::string(".") + kind->extension : std::string();
}

Compression compression_of(std::string_view start)
{
    if (start.starts_with(gzip_magic)) return Compression::gzip;
    if (start.starts_with(lz4_magic) || start.starts_with(lz4_legacy_magic)) return Compression::lz4;
    if (start.starts_with(lzop_magic)) return Compression::lzop;
    return Compression::none;
}

// An MBR ends its first sector with 55 AA; a GPT header starts the second.
// A tar header has zeros there, so neither is mistaken for one.
bool is_disk_image(std::string_view start)
{
    return (start.size() >= block_size && start.substr(510, 2) == std::string_view("\x55\xaa", 2)) ||
           (start.size() >= 520 && start.substr(512, 8) == "EFI PART");
}

// What the bytes look like, for the sentence the user reads.
std::string describe_start(std::string_view start)
{
    if (start.empty()) return "an empty file";
    if (const Compression found = compression_of(start); found != Compression::none) {
        return std::string(program_for(found)) + "-compressed data";
    }
    if (is_tar_header(start)) return "an uncompressed tar archive";
    if (is_disk_image(start)) return "a disk image, not a tar archive";
    if (start.starts_with("PK\x03\x04")) return "a zip archive, not a tar archive";
    if (start.starts_with(std::string_view("\xfd"
                                           "7zXZ\x00",
                                           6)))
        return "xz-compressed data";
    if (start.starts_with("BZh")) return "bzip2-compressed data";
    if (start.starts_with(std::string_view("\x28\xb5\x2f\xfd", 4))) return "zstd-compressed data";
    return "neither a tar archive nor compressed data";
}

// Reads up to `limit` bytes from the start of `fd`.
std::string read_start(int fd, std::size_t limit)
{
    std::string bytes(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = pread(fd, bytes.data() + got, limit - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

struct Unpacked {
    std::string block;           // at most block_size bytes
    int start_error = 0;         // errno when the program could not be started
    bool ended_cleanly = false;  // the program unpacked all there was, with status 0
};

// Runs `program -dc` on the open archive and keeps the first block it writes;
// then the program is killed, so only as much of the archive is read as the
// first block needs (and what fills the pipe meanwhile).
Unpacked unpack_first_block(const char* program, int archive_fd)
{
    Unpacked unpacked;
    int pipe_ends[2];
    // Close-on-exec, so the child holds no stray copy of the read end.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        unpacked.start_error = errno;
        return unpacked;
    }
    Descriptor read_end{pipe_ends[0]};
    Descriptor write_end{pipe_ends[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The archive from its first byte, read by the child through its own offset.
    posix_spawn_file_actions_adddup2(&actions, archive_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
    // A damaged stream makes the decompressor complain; the user gets our sentence instead.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the three streams: nothing else the program holds open is the decompressor's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // We ignore SIGPIPE, and an ignored signal stays ignored across exec: the
    // child gets the default back, and an empty mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The archive must be read from its start whatever our own offset is.
    lseek(archive_fd, 0, SEEK_SET);
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>("-dc"), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        unpacked.start_error = spawned;
        return unpacked;
    }
    // Our copy of the write end must go, or the read below never sees the end.
    close(write_end.fd);
    write_end.fd = -1;

    std::string block(block_size, '\0');
    std::size_t got = 0;
    while (got < block_size) {
        const ssize_t n = read(read_end.fd, block.data() + got, block_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    block.resize(got);
    unpacked.block = std::move(block);

    // A whole block: the rest is not needed. Less: the output has ended, and
    // how the program ended tells a short stream from a damaged one.
    if (got == block_size) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    unpacked.ended_cleanly = got < block_size && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return unpacked;
}

std::string choose_again() { return " Choose the compressed tar archive of the root filesystem."; }

}  // namespace

Compression compression_named_by(const std::string& image)
{
    // The same reading of the name as tar's arguments are chosen by.
    const std::string_view extension = extension_of(image);
    for (const CompressionKind& kind : compression_kinds) {
        if (extension == kind.extension) return kind.compression;
    }
    return Compression::none;
}

bool is_tar_header(std::string_view block)
{
    if (block.size() < block_size) return false;
    if (block.substr(257, 5) == "ustar") return true;
    // The checksum field: octal digits, maybe after blanks, ended by a NUL or a blank.
    const std::string_view field = block.substr(148, 8);
    std::size_t i = field.find_first_not_of(' ');
    unsigned long stored = 0;
    std::size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        stored = stored * 8 + static_cast<unsigned long>(field[i] - '0');
    }
    if (digits == 0 || (i < field.size() && field[i] != '\0' && field[i] != ' ')) return false;
    // The sum of the header's bytes with the checksum field counted as blanks;
    // old tars summed signed bytes.
    unsigned long unsigned_sum = 0;
    long signed_sum = 0;
    for (std::size_t k = 0; k < block_size; ++k) {
        const char c = k >= 148 && k < 156 ? ' ' : block[k];
        unsigned_sum += static_cast<unsigned char>(c);
        signed_sum += static_cast<signed char>(c);
    }
    return stored == unsigned_sum || static_cast<long>(stored) == signed_sum;
}

std::optional<std::string> refuse_not_tar_archive(const std::string& image)
{
    Descriptor archive{open(image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (archive.fd < 0) {
        return "The archive " + image + " cannot be read: " + std::strerror(errno) + ".";
    }
    const std::string start = read_start(archive.fd, start_size);
    const Compression named = compression_named_by(image);
    const Compression found = compression_of(start);

    if (named != Compression::none && found != named) {
        return "The file " + image + " is not " + program_for(named) + "-compressed, as its name ending " +
               ending_for(named) + " says: it looks like " + describe_start(start) + "." + choose_again();
    }
    if (found == Compression::none) {
        // Any other ending leaves the choice to tar; only what plainly is no
        // archive at all is refused.
        if (!is_tar_header(start) && is_disk_image(start)) {
            return "The file " + image + " is " + describe_start(start) + "." + choose_again();
        }
        return std::nullopt;
    }

    const char* program = program_for(found);
    const Unpacked unpacked = unpack_first_block(program, archive.fd);
    if (unpacked.start_error != 0) {
        return "Could not look into the archive " + image + ": " + program + " could not be started (" +
               std::strerror(unpacked.start_error) + "). Install " + program + ", which unpacks it, and try again.";
    }
    if (unpacked.block.size() < block_size && unpacked.ended_cleanly) {
        return "The archive " + image + " is " + program +
               "-compressed, but what it holds is too short to be "
               "a tar archive." +
               choose_again();
    }
    if (unpacked.block.size() < block_size) {
        return "The archive " + image + " is damaged or cut short: its start does not unpack with " + program +
               ". Copy or download it again.";
    }
    if (!is_tar_header(unpacked.block)) {
        return "The archive " + image + " is " + program + "-compressed, but what it holds is " +
               describe_start(unpacked.block) + "." + choose_again();
    }
    return std::nullopt;
}
