// The ACL scan of an archive, in the foreground or on a thread of its own.
#include "linux/archive_acls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "linux/card_commands.h"
#include "linux/command_runner.h"

namespace {

// tar prints a member's ACLs on a line of their own that starts so; it
// escapes line feeds in member names, so nothing else starts a line so.
constexpr std::string_view acl_line_start = "\n  a: ";

// The unpacking's own filter arguments, with the bundled -x, -v and -p left
// out: "-I lz4 -xvpf" becomes "-I lz4 -f".
std::vector<std::string> listing_arguments(const std::string& image)
{
    std::vector<std::string> args{"--acls", "-tvv"};
    for (std::string arg : tar_arguments_for(image)) {
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.back() == 'f') {
            arg.erase(
                std::remove_if(arg.begin() + 1, arg.end(), [](char c) { return c == 'x' || c == 'v' || c == 'p'; }),
                arg.end());
        }
        args.push_back(std::move(arg));
    }
    args.push_back(image);
    return args;
}

}  // namespace

void search_acl_lines(AclLineSearch& search, std::string_view piece)
{
    const std::size_t kept = acl_line_start.size() - 1;
    search.seam.append(piece.substr(0, kept));
    if (search.seam.find(acl_line_start) != std::string::npos || piece.find(acl_line_start) != std::string_view::npos) {
        search.found = true;
    }
    if (piece.size() >= kept) search.seam.assign(piece.substr(piece.size() - kept));
    if (search.seam.size() > kept) search.seam.erase(0, search.seam.size() - kept);
}

bool archive_holds_acls(const std::string& image, const std::atomic<bool>& stop)
{
    AclLineSearch search;
    const CommandOutcome outcome = run_command("tar", listing_arguments(image), InheritInput{},
                                               ScanOutput{[&search, &stop](std::string_view piece) {
                                                   search_acl_lines(search, piece);
                                                   return !search.found && !stop.load();
                                               }});
    return std::holds_alternative<CommandResult>(outcome) && search.found && !stop.load();
}

bool archive_holds_acls(const std::string& image)
{
    const std::atomic<bool> never{false};
    return archive_holds_acls(image, never);
}

struct AclScanState {
    std::string image;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable answered;
    bool claimed = false;  // a thread works on it, its own or one that asked
    bool done = false;
    bool holds = false;
};

namespace {

void scan_and_answer(const std::shared_ptr<AclScanState>& shared)
{
    bool holds = false;
    // Nothing may leave the thread as an exception; an allocation that fails
    // leaves the answer "none", as for an archive that cannot be read.
    try {
        holds = archive_holds_acls(shared->image, shared->stop);
    } catch (...) {
        holds = false;
    }
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->done = true;
    shared->holds = holds;
    shared->answered.notify_all();
}

}  // namespace

AclScan::AclScan(const std::string& image) : shared_(std::make_shared<AclScanState>())
{
    shared_->image = image;
    try {
        // The thread holds the shared state itself, so it may outlive us.
        std::thread([shared = shared_] { scan_and_answer(shared); }).detach();
        shared_->claimed = true;
    } catch (const std::system_error&) {
        shared_->claimed = false;
    }
}

AclScan::~AclScan() { shared_->stop = true; }

bool AclScan::holds_acls() const
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!shared_->claimed) {
        shared_->claimed = true;
        lock.unlock();
        scan_and_answer(shared_);
        lock.lock();
    }
    shared_->answered.wait(lock, [this] { return shared_->done; });
    return shared_->holds;
}
