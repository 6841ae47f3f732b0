#pragma once
// Whether an archive carries ACL records decides whether tar is asked for
// --acls. Learning it means reading the whole archive, which takes as long as
// unpacking it to nowhere, so an installation learns it in the background
// while the user reads the erase question. The same listing tells what the
// archive unpacks to.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "linux/archive/archive_damage.h"
#include "linux/archive/archive_size.h"

// The whole listing read once (`tar --acls -tvv -R`, with the unpacking's own
// filter, as the invoking user), as it arrives and never held whole: whether
// any member carries ACL records, and what the archive unpacks to. `on_acls`
// runs (on the listing's thread) as soon as the first ACL record is seen. `complete` is false when the listing
// could not be read to its end (tar failed, or `stop` turned true). `damage`
// says why the archive cannot be installed whole, whatever tar's exit status:
// tar exits 0 after a lone zero block, and reads nothing past it, so a lone
// zero block is read on past with --ignore-zeros, and is damage only when a
// member follows it. `harmless_lines` are what a whole archive said besides
// its members (a decompressor's warning, a lone zero block at the very end),
// which its unpacking says again and must accept.
struct ListingSummary {
    bool complete = false;
    bool holds_acls = false;
    UnpackedSize size;
    std::optional<ArchiveDamage> damage;
    std::vector<std::string> harmless_lines;
};
ListingSummary list_archive(const std::string& archive, const std::atomic<bool>& stop,
                            const std::function<void()>& on_acls);

// What tells one state of a file from another: a file replaced, rewritten or
// touched since it was listed needs listing again. The change time too: a
// rewrite of the same size whose modification time was put back changes it,
// and no user can set it.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};
// Nothing when the file cannot be looked at.
std::optional<FileStamp> stamp_of(const std::string& path);

// The archive a run installs, read once when Start is pressed: its path as
// the bytes that name it, and the file as it stood then (nothing when it
// could not be looked at).
struct ChosenArchive {
    std::string path;
    std::optional<FileStamp> stamp;
};
ChosenArchive resolve_archive(const std::string& path);

// list_archive on a thread of its own, started by the constructor, which
// returns at once. Dropping it stops a listing still running and waits for
// that (a tenth of a second or so), so nothing of it outlives the run.
class ArchiveListing {
public:
    explicit ArchiveListing(std::string archive);
    ~ArchiveListing();
    ArchiveListing(const ArchiveListing&) = delete;
    ArchiveListing& operator=(const ArchiveListing&) = delete;

    // Whether this listing is of `archive` as it stood when it was resolved:
    // the same path, and the file unchanged between the listing's start and then.
    bool lists(const ChosenArchive& archive) const;

    // Waits for the answer, which comes at the first ACL record or at the
    // listing's end; from any thread, as often as asked. Without a thread of
    // its own (none could be made) the listing runs here, once.
    bool holds_acls();

    // Waits up to `patience` for the whole listing; true once it has ended.
    // Without a thread of its own it says true at once, and unpacked_size
    // then runs the listing.
    bool wait_for_listing(std::chrono::milliseconds patience);

    // Waits for the whole listing: what the archive unpacks to, or nothing
    // when it could not be listed to its end (the unpacking will say why).
    std::optional<UnpackedSize> unpacked_size();

    // Waits for the whole listing: what keeps the archive from being
    // installed whole, or nothing when the listing found nothing.
    std::optional<ArchiveDamage> damage();
    // The same without waiting: nothing while the listing still runs.
    std::optional<ArchiveDamage> damage_if_ended();
    // Waits for the whole listing: the lines its unpacking may say and
    // still be whole (ListingSummary::harmless_lines).
    std::vector<std::string> harmless_lines();

private:
    void list_and_answer();
    // Without a thread of its own, the first to ask runs the listing itself.
    void list_here_unless_claimed(std::unique_lock<std::mutex>& lock);

    const std::string archive_;
    const std::optional<FileStamp> stamp_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable answered_;
    bool claimed_ = false;  // a thread works on it, its own or one that asked
    bool done_ = false;
    bool acls_seen_ = false;
    ListingSummary listing_;
    std::jthread thread_;
};
