// The ACL scan of an archive, in the foreground or on a thread of its own.
#include "linux/archive_acls.h"

#include <algorithm>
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

void AclScan::scan_and_answer()
{
    bool holds = false;
    // Nothing may leave the thread as an exception; an allocation that fails
    // leaves the answer "none", as for an archive that cannot be read.
    try {
        holds = archive_holds_acls(image_, stop_);
    } catch (...) {
        holds = false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    holds_ = holds;
    answered_.notify_all();
}

AclScan::AclScan(std::string image) : image_(std::move(image))
{
    try {
        claimed_ = true;
        thread_ = std::thread([this] { scan_and_answer(); });
    } catch (const std::system_error&) {
        claimed_ = false;
    }
}

AclScan::~AclScan()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool AclScan::holds_acls()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!claimed_) {
        claimed_ = true;
        lock.unlock();
        scan_and_answer();
        lock.lock();
    }
    answered_.wait(lock, [this] { return done_; });
    return holds_;
}
