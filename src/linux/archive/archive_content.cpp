// Looks at the chosen archive before anything runs: that it is a file root
// can read, its first bytes and the first block they unpack to, without
// reading the whole file (archives run to gigabytes).
#include "linux/archive/archive_content.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "linux/archive/archive_kind.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/process/unique_fd.h"

namespace {

constexpr std::size_t block_size = 512;
// Enough for a tar header and a GPT signature in the second sector.
constexpr std::size_t start_size = 1024;

const char* program_for(Compression compression) { return archive_kind_of(compression).program.c_str(); }

std::string ending_for(Compression compression)
{
    const ArchiveKind& kind = archive_kind_of(compression);
    return kind.extension.empty() ? std::string() : "." + kind.extension;
}

// Opening, rather than asking access(), tests what tar will really meet.
// O_NONBLOCK keeps the open of a pipe from waiting for a writer.
UniqueFd open_archive(const std::string& archive)
{
    return UniqueFd(open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

std::string unreadable(const std::string& archive, int error_number)
{
    return "The archive " + archive + " cannot be read: " + std::strerror(error_number) + ".";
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

// Runs `program -dc` on the open archive, from its first byte, and keeps the
// first block it writes; then the runner stops the program, so only as much
// of the archive is read as the first block needs (and what fills the pipe
// meanwhile). What the program says on its error stream is not shown: a
// damaged stream gets our sentence instead.
Unpacked unpack_first_block(const char* program, int archive_fd)
{
    Unpacked unpacked;
    // The child reads through the offset it shares with us.
    if (lseek(archive_fd, 0, SEEK_SET) != 0) {
        unpacked.start_error = errno;
        return unpacked;
    }
    const CommandOutcome outcome =
        run_command(program, {"-dc"}, DescriptorInput{archive_fd}, ScanOutput{[&unpacked](std::string_view bytes) {
                        unpacked.block.append(bytes.substr(0, block_size - unpacked.block.size()));
                        return unpacked.block.size() < block_size;
                    }});
    if (const auto* failure = std::get_if<StartFailure>(&outcome)) {
        unpacked.start_error = failure->error_number;
        return unpacked;
    }
    // Less than a whole block: the output has ended, and how the program
    // ended tells a short stream from a damaged one.
    unpacked.ended_cleanly = unpacked.block.size() < block_size && std::get<CommandResult>(outcome).exit_code == 0;
    return unpacked;
}

std::string choose_again() { return " Choose the compressed tar archive of the root filesystem."; }

}  // namespace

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

std::optional<std::string> refuse_not_tar_archive(const std::string& archive)
{
    const UniqueFd opened = open_archive(archive);
    if (opened.fd < 0) return unreadable(archive, errno);
    const std::string start = read_start(opened.fd, start_size);
    const Compression named = compression_named_by(archive);
    const Compression found = compression_of(start);

    if (named != Compression::none && found != named) {
        return "The file " + archive + " is not " + program_for(named) + "-compressed, as its name ending " +
               ending_for(named) + " says: it looks like " + describe_start(start) + "." + choose_again();
    }
    if (found == Compression::none) {
        // Any other ending leaves the choice to tar; only what plainly is no
        // archive at all is refused.
        if (!is_tar_header(start) && is_disk_image(start)) {
            return "The file " + archive + " is " + describe_start(start) + "." + choose_again();
        }
        return std::nullopt;
    }

    const char* program = program_for(found);
    const Unpacked unpacked = unpack_first_block(program, opened.fd);
    if (unpacked.start_error != 0) {
        return "Could not look into the archive " + archive + ": " + program + " " +
               describe_end(StartFailure{unpacked.start_error, program}, program) + ". Install " + program +
               ", which unpacks it, and try again.";
    }
    if (unpacked.block.size() < block_size && unpacked.ended_cleanly) {
        return "The archive " + archive + " is " + program +
               "-compressed, but what it holds is too short to be "
               "a tar archive." +
               choose_again();
    }
    if (unpacked.block.size() < block_size) {
        return "The archive " + archive + " is damaged or cut short: its start does not unpack with " + program +
               ". Copy or download it again.";
    }
    if (!is_tar_header(unpacked.block)) {
        return "The archive " + archive + " is " + program + "-compressed, but what it holds is " +
               describe_start(unpacked.block) + "." + choose_again();
    }
    return std::nullopt;
}

std::optional<std::string> refuse_unusable_archive(const std::string& archive)
{
    if (archive.empty()) {
        return "No archive is chosen. Choose the archive to install with Browse.";
    }
    // fstat on the open file cannot be fooled by a rename in between.
    const UniqueFd opened = open_archive(archive);
    if (opened.fd < 0) return unreadable(archive, errno);
    struct stat info {};
    if (fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return "The archive " + archive + " is not a regular file.";
    }
    return std::nullopt;
}

std::optional<std::string> refuse_archive_root_cannot_read(const SudoPassword& password, const std::string& archive)
{
    // tar runs as root, and root may be refused what the user may read: a
    // network share that maps root to nobody, a FUSE mount without allow_other.
    const CommandOutcome outcome = run_sudo(password, "test", {"-r", archive}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result != nullptr && result->exit_code == 0) {
        return std::nullopt;
    }
    if (result != nullptr && result->exit_code == 1) {
        return "The archive " + archive +
               " cannot be read by root, which unpacks it (a network share or a "
               "user-mounted file system can keep root out). Copy the archive to a local disk and choose the copy.";
    }
    // sudo's own start failure is left unnamed here, as the sentence always has.
    const std::string problem = result == nullptr ? "could not be started" : describe_end(outcome, "test");
    return "Could not check that root can read the archive " + archive + " (test " + problem +
           "). Copy the archive to a local disk and choose the copy.";
}
