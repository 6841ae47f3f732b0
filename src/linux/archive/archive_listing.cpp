// The listing of an archive (its ACLs, its size, its damage), in the
// foreground or on a thread of its own.
#include "linux/archive/archive_listing.h"

#include <sys/stat.h>

#include <charconv>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "linux/archive/archive_damage.h"
#include "linux/archive/archive_kind.h"
#include "linux/archive/archive_size.h"
#include "linux/process/command_runner.h"
#include "linux/process/threads.h"
#include "linux/text/text_lines.h"

namespace {

// tar prints a member's ACLs on a line of their own that starts so; it
// escapes line feeds in member names, so no name starts a line so.
constexpr std::string_view acl_line_start = "  a: ";

// The unpacking's own filter, from the table of archive kinds. -R says where
// each member starts in the archive, which shows the sparse ones.
std::vector<std::string> listing_arguments(const std::string& archive)
{
    std::vector<std::string> args{"--acls", "-tvv", "-R"};
    for (const std::string& arg : tar_listing_arguments_for(archive)) args.push_back(arg);
    args.push_back(archive);
    return args;
}

// The decompressor the listing's tar runs, for a sentence: none for tar's own choice.
std::string decompressor_for(const std::string& archive)
{
    const ArchiveKind& kind = archive_kind_named_by(archive);
    return kind.program.empty() ? std::string() : decompressor_of(kind);
}

// The block number in "tar: A lone zero block at 297".
std::optional<std::uint64_t> block_of(std::string_view line)
{
    const std::size_t at = line.rfind(' ');
    std::uint64_t block = 0;
    const std::string_view digits = line.substr(at + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), block);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return block;
}

// Some writers end a tar with one zero block instead of two, and tar stops
// there with status 0, as it does at a header zeroed in the middle, which
// loses every member after it. Read on with --ignore-zeros: the archive is
// whole when nothing but zero blocks stands from `block` on, and tar read it
// to the end without a complaint. Nothing when stopped.
std::optional<bool> ends_at_lone_zero_block(const std::string& archive, std::uint64_t block,
                                            const std::atomic<bool>& stop)
{
    std::vector<std::string> args{"--ignore-zeros", "-tR"};
    for (const std::string& arg : tar_listing_arguments_for(archive)) args.push_back(arg);
    args.push_back(archive);
    bool member_follows = false;
    const auto take_line = [&](std::string_view line) {
        // "block 297: ** End of File **", "block 296: ** Block of NULs **", "block 0: a".
        if (!line.starts_with("block ")) return true;
        const std::size_t colon = line.find(": ");
        std::uint64_t at = 0;
        const auto [end, error] = std::from_chars(line.data() + 6, line.data() + line.size(), at);
        if (error != std::errc() || colon == std::string_view::npos || end != line.data() + colon) return true;
        const std::string_view rest = line.substr(colon + 2);
        if (at >= block && rest != "** Block of NULs **" && rest != "** End of File **") member_follows = true;
        return true;
    };
    PieceLines lines{longest_counted_line, {}};
    const CommandOutcome outcome = run_command("tar", args, InheritInput{}, ScanOutput{[&](std::string_view piece) {
                                                   take_piece(lines, piece, take_line);
                                                   return !stop.load() && !member_follows;
                                               }});
    finish_lines(lines, take_line);
    if (stop.load()) return std::nullopt;
    if (member_follows) return false;
    const auto* result = std::get_if<CommandResult>(&outcome);
    return result != nullptr && result->exit_code == 0 && !damage_line_of(result->stderr_text);
}

}  // namespace

ListingSummary list_archive(const std::string& archive, const std::atomic<bool>& stop,
                            const std::function<void()>& on_acls)
{
    bool acls_seen = false;
    ListingTally tally;
    const auto take_line = [&](std::string_view line) {
        if (!acls_seen && line.starts_with(acl_line_start)) {
            acls_seen = true;
            if (on_acls) on_acls();
        }
        count_listing_line(tally, line);
        return true;
    };
    PieceLines lines{longest_counted_line, {}};
    const CommandOutcome outcome =
        run_command("tar", listing_arguments(archive), InheritInput{}, ScanOutput{[&](std::string_view piece) {
                        take_piece(lines, piece, take_line);
                        return !stop.load();
                    }});
    finish_lines(lines, take_line);
    finish_tally(tally);
    const auto* result = std::get_if<CommandResult>(&outcome);
    ListingSummary listing;
    listing.complete = result != nullptr && result->exit_code == 0 && !stop.load();
    listing.holds_acls = acls_seen && !stop.load();
    listing.size = tally.size;
    // A stopped tar's last words are about the stop, not the archive.
    if (result == nullptr || stop.load()) return listing;
    ListingVerdict verdict = judge_listing(result->stderr_text, result->exit_code, decompressor_for(archive));
    listing.damage = std::move(verdict.damage);
    listing.harmless_lines = std::move(verdict.harmless_lines);
    // gzip's trailing garbage ends tar with status 2 after the whole archive.
    if (!listing.damage && !listing.harmless_lines.empty()) listing.complete = true;
    if (verdict.lone_zero_block) {
        const std::optional<std::uint64_t> block = block_of(*verdict.lone_zero_block);
        const std::optional<bool> whole = block ? ends_at_lone_zero_block(archive, *block, stop) : false;
        if (!whole.has_value()) {
            listing.complete = false;
        } else if (*whole) {
            listing.harmless_lines.push_back(*verdict.lone_zero_block);
        } else {
            listing.damage = ArchiveDamage{ArchiveFault::damaged, *verdict.lone_zero_block};
        }
    }
    return listing;
}

std::optional<FileStamp> stamp_of(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    const auto nanoseconds = [](const timespec& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

ChosenArchive resolve_archive(const std::string& path) { return ChosenArchive{path, stamp_of(path)}; }

bool ArchiveListing::lists(const ChosenArchive& archive) const
{
    return archive.path == archive_ && stamp_ && archive.stamp == stamp_;
}

void ArchiveListing::list_and_answer()
{
    ListingSummary listing;
    // Nothing may leave the thread as an exception; an allocation that fails
    // leaves the answer "none, size unknown", as for an archive that cannot
    // be read.
    try {
        listing = list_archive(archive_, stop_, [this] {
            const std::lock_guard<std::mutex> lock(mutex_);
            acls_seen_ = true;
            answered_.notify_all();
        });
    } catch (...) {
        listing = ListingSummary{};
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    listing_ = listing;
    answered_.notify_all();
}

ArchiveListing::ArchiveListing(std::string archive) : archive_(std::move(archive)), stamp_(stamp_of(archive_))
{
    claimed_ = start_joinable_thread(thread_, [this] { list_and_answer(); });
}

ArchiveListing::~ArchiveListing()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ArchiveListing::list_here_unless_claimed(std::unique_lock<std::mutex>& lock)
{
    if (claimed_) return;
    claimed_ = true;
    lock.unlock();
    list_and_answer();
    lock.lock();
}

bool ArchiveListing::holds_acls()
{
    std::unique_lock<std::mutex> lock(mutex_);
    list_here_unless_claimed(lock);
    answered_.wait(lock, [this] { return done_ || acls_seen_; });
    return acls_seen_ || listing_.holds_acls;
}

bool ArchiveListing::wait_for_listing(std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!claimed_) return true;
    return answered_.wait_for(lock, patience, [this] { return done_; });
}

std::optional<UnpackedSize> ArchiveListing::unpacked_size()
{
    std::unique_lock<std::mutex> lock(mutex_);
    list_here_unless_claimed(lock);
    answered_.wait(lock, [this] { return done_; });
    if (!listing_.complete) return std::nullopt;
    return listing_.size;
}

std::vector<std::string> ArchiveListing::harmless_lines()
{
    std::unique_lock<std::mutex> lock(mutex_);
    list_here_unless_claimed(lock);
    answered_.wait(lock, [this] { return done_; });
    return listing_.harmless_lines;
}

std::optional<ArchiveDamage> ArchiveListing::damage()
{
    std::unique_lock<std::mutex> lock(mutex_);
    list_here_unless_claimed(lock);
    answered_.wait(lock, [this] { return done_; });
    return listing_.damage;
}

std::optional<ArchiveDamage> ArchiveListing::damage_if_ended()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? listing_.damage : std::nullopt;
}
