// What the card's filesystems say of themselves after the unpacking, read
// from reports kept as fixtures.
#include "linux/card_checks.h"

#include <gtest/gtest.h>
#include <string>

#include "support/files.h"

using test_kit::read_file;

TEST(CardChecks, ReadWhatTheRootFilesystemRecorded)
{
    const struct {
        const char* fixture;
        const char* problem;  // nullptr: none
    } cases[] = {
        {"clean.txt", nullptr},
        {"clean_with_errors.txt",
         "shows that the root filesystem recorded errors (its state is \"clean with errors\")"},
        {"not_clean_with_errors.txt",
         "shows that the root filesystem recorded errors (its state is \"not clean with errors\")"},
        {"counted_errors_only.txt", "shows that the root filesystem recorded errors (7 of them)"},
        {"no_state.txt", "does not show the root filesystem's state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto problem = root_filesystem_problem(
            read_file(std::string(QUORVANE_TESTS_DIR) + "/linux/fixtures/card_checks/" + c.fixture));
        EXPECT_EQ(problem.value_or("none"), c.problem == nullptr ? "none" : c.problem);
    }
    // fsck.fat -n: 1 is errors found; 0 is none, and any other status is a
    // check that could not be made, reported as the command's failure.
    for (const int status : {0, 1, 2, 4, 6}) {
        SCOPED_TRACE("fsck.fat status " + std::to_string(status));
        EXPECT_EQ(boot_filesystem_problem(status).has_value(), status == 1);
    }
}
