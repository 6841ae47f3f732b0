#pragma once
// Whether an archive carries ACL records decides whether tar is asked for
// --acls. Learning it means reading the whole archive, which takes as long as
// unpacking it to nowhere, so an installation learns it in the background
// while the card is partitioned and formatted.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

// Whether any member of the archive carries ACL records, as tar's long
// listing (`tar --acls -tvv`, with the unpacking's own filter) shows them.
// Read as the invoking user; the listing is scanned as it arrives, never held,
// and ends at the first ACL found. False when the archive cannot be read here
// (its unpacking will say what is wrong with it), and when `stop` turned true
// before the answer was known.
bool archive_holds_acls(const std::string& image, const std::atomic<bool>& stop);
bool archive_holds_acls(const std::string& image);

// The search for tar's ACL line ("\n  a: ...") in a listing that arrives in
// pieces cut anywhere: the last bytes of each piece are kept, so a line start
// split between two pieces is still seen.
struct AclLineSearch {
    std::string seam;
    bool found = false;
};
void search_acl_lines(AclLineSearch& search, std::string_view piece);

struct AclScanState;

// archive_holds_acls on a thread of its own, started by the constructor,
// which returns at once. Shared by the installation and the extraction
// worker; when the last owner drops it, a scan still running is told to stop
// and is not waited for.
class AclScan {
public:
    explicit AclScan(const std::string& image);
    ~AclScan();
    AclScan(const AclScan&) = delete;
    AclScan& operator=(const AclScan&) = delete;

    // Waits for the answer; from any thread, as often as asked. Without a
    // thread of its own (none could be made) the scan runs here, once.
    bool holds_acls() const;

private:
    std::shared_ptr<AclScanState> shared_;
};
