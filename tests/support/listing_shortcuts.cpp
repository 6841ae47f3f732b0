// Shortcuts the tests take where the program keeps a listing running beside
// the question.
#include "support/listing_shortcuts.h"

#include "linux/archive/archive_listing.h"

namespace test_kit {

bool archive_holds_acls(const std::string& archive)
{
    ArchiveListing listing(archive);
    return listing.holds_acls();
}

CardOutcome unpack_archive(const SudoPassword& password, const std::string& uuid, const std::string& archive)
{
    // A UUID that cannot name the mount directory is refused without the listing.
    return ::unpack_archive(password, uuid, archive, is_valid_root_uuid(uuid) && archive_holds_acls(archive));
}

ReadBackArchive read_back_archive(const std::string& archive) { return {archive, archive_holds_acls(archive)}; }

}  // namespace test_kit
