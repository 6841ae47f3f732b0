// The listing of an archive (its ACLs, its size, its damage), in the
// foreground or on a thread of its own.
#include "linux/archive/archive_listing.h"

#include <sys/stat.h>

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
    for (const std::string& arg : archive_kind_named_by(archive).listing_arguments) args.push_back(arg);
    args.push_back(archive);
    return args;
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
    if (result != nullptr && !stop.load()) listing.damage = damage_line_of(result->stderr_text);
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

bool ArchiveListing::lists(const std::string& archive) const
{
    return archive == archive_ && stamp_ && stamp_of(archive) == stamp_;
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

std::optional<std::string> ArchiveListing::damage()
{
    std::unique_lock<std::mutex> lock(mutex_);
    list_here_unless_claimed(lock);
    answered_.wait(lock, [this] { return done_; });
    return listing_.damage;
}

std::optional<std::string> ArchiveListing::damage_if_ended()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? listing_.damage : std::nullopt;
}
