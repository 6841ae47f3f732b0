// Whether an archive holds ACL records, learnt from tar's listing read as a
// stream: found wherever the listing cuts it, found far into a long listing,
// and the same answer from the scan on its own thread.
#include "linux/archive_acls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"

using test_kit::TempDir;
using test_kit::write_file;

namespace {

TEST(SearchAclLines, FindsTheLineStartWhereverThePiecesAreCut)
{
    const struct {
        const char* name;
        std::string listing;
        bool found;
    } cases[] = {
        {"an ACL line", "-rw-r--r-- 0/0 7 2026-01-01 00:00 ./shared.conf\n  a: user::rw-,user:4322:rw-\n", true},
        {"no ACL line", "-rw-r--r-- 0/0 7 2026-01-01 00:00 ./shared.conf\n-rw-r--r-- 0/0 7 ./b\n", false},
        {"the words inside a name", "-rw-r--r-- 0/0 7 2026-01-01 00:00 ./x  a: y\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every way of cutting the listing into three pieces.
        for (std::size_t first = 0; first <= c.listing.size(); ++first) {
            for (std::size_t second = first; second <= c.listing.size(); ++second) {
                AclLineSearch search;
                search_acl_lines(search, std::string_view(c.listing).substr(0, first));
                search_acl_lines(search, std::string_view(c.listing).substr(first, second - first));
                search_acl_lines(search, std::string_view(c.listing).substr(second));
                ASSERT_EQ(search.found, c.found) << "cut at " << first << " and " << second;
            }
        }
    }
}

// Thousands of members, the one with an ACL last, so its line arrives long
// after the first pieces of the listing.
class ArchiveAclsTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string tree = work.file("tree");
        std::filesystem::create_directories(tree + "/many");
        for (int index = 0; index < 3000; ++index) {
            std::ofstream(tree + "/many/member-" + std::to_string(index)) << index;
        }
        write_file(tree + "/zz-shared.conf", "shared\n");
        test_kit::output_of("tar", {"-C", tree, "--sort=name", "-czf", without_acls, "."});
        test_kit::output_of("setfacl", {"-m", "u:4322:rw", tree + "/zz-shared.conf"});
        test_kit::output_of("tar", {"-C", tree, "--sort=name", "--acls", "-czf", with_acls, "."});
    }

    TempDir work;
    std::string without_acls = work.file("without.tar.gz");
    std::string with_acls = work.file("with.tar.gz");
};

TEST_F(ArchiveAclsTest, FindsTheLastMembersAclAndNoneWhereThereIsNone)
{
    EXPECT_TRUE(archive_holds_acls(with_acls));
    EXPECT_FALSE(archive_holds_acls(without_acls));
    EXPECT_FALSE(archive_holds_acls(work.file("missing.tar.gz")));
}

TEST_F(ArchiveAclsTest, TheBackgroundScanGivesTheSameAnswerToEveryAsker)
{
    AclScan with(with_acls);
    AclScan without(without_acls);
    EXPECT_TRUE(with.holds_acls());
    EXPECT_TRUE(with.holds_acls());
    EXPECT_FALSE(without.holds_acls());
}

TEST_F(ArchiveAclsTest, AScanToldToStopAnswersNone)
{
    const std::atomic<bool> stop{true};
    EXPECT_FALSE(archive_holds_acls(with_acls, stop));
}

TEST(AclScan, DroppingItStopsATarThatWouldWaitForever)
{
    // tar blocks opening a pipe that nobody writes to, and prints nothing:
    // only the scan's own stop can end it, or this test never ends.
    const TempDir work;
    const std::string quiet = work.file("quiet.tar.gz");
    ASSERT_EQ(mkfifo(quiet.c_str(), 0600), 0);
    {
        AclScan scan(quiet);
    }
    SUCCEED();
}

}  // namespace
