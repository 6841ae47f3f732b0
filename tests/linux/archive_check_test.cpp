/*
 * Tries the check made on a chosen archive before it is used: no choice, a missing file, a
 * directory and a FIFO each bring a sentence with the reason and the path, while a readable
 * regular file brings none.
 */
#include "linux/archive_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

TEST(ArchiveCheck, RefusesWhatTarCouldNotUnpack)
{
    const test_kit::TempDir dir;
    // Accepted below although it is no gzip data: the check does not judge the contents.
    const std::string archive = dir.file("root fs.tar.gz");
    std::ofstream(archive) << "not really gzip, but a readable file";
    const std::string fifo = dir.file("pipe.tar.gz");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string image;
        const char* expected;  // part of the sentence; nullptr: accepted
    } cases[] = {
        {"", "Choose the archive to install with Browse"},
        {dir.file("missing.tar.lz4"), "cannot be read: No such file or directory"},
        {dir.path, "is not a regular file"},
        {fifo, "is not a regular file"},
        {archive, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto refusal = refuse_unusable_archive(c.image);
        if (c.expected == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            // Ends the test when no refusal came, since the lines below dereference it.
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.expected), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(c.image), std::string::npos) << *refusal;
        }
    }
}
