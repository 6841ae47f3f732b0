// What the card's filesystems say of themselves after the unpacking, read
// from reports kept as fixtures.
#include "linux/card/card_checks.h"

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
    // e2fsck -fn: a set of bits, of which 1, 2 and 4 say the filesystem has
    // errors, also beside 8 (an operational error) as on a card that wraps
    // its writes; 8, 16 (usage), 32 (cancelled), 128 (library) alone, and an
    // end by a signal (-1), are a check that could not be made.
    const struct {
        int status;
        bool damaged;
    } e2fsck_cases[] = {{0, false}, {1, true},   {2, true},   {4, true},    {12, true}, {36, true},
                        {8, false}, {16, false}, {32, false}, {128, false}, {-1, false}};
    for (const auto& c : e2fsck_cases) {
        SCOPED_TRACE("e2fsck status " + std::to_string(c.status));
        EXPECT_EQ(root_check_problem(c.status).value_or("none"),
                  c.damaged ? "found errors in the root filesystem" : "none");
    }
}
