#include "linux/archive_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "archive-check-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(ArchiveCheck, RefusesWhatTarCouldNotUnpack) {
    TempDir dir;
    const std::string archive = (dir.path / "root fs.tar.gz").string();
    std::ofstream(archive) << "not really gzip, but a readable file";
    const std::string fifo = (dir.path / "pipe.tar.gz").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const struct {
        std::string image;
        const char* expected;   // part of the sentence; nullptr: accepted
    } cases[] = {
        {"", "Choose the archive to install with Browse"},
        {(dir.path / "missing.tar.lz4").string(), "cannot be read: No such file or directory"},
        {dir.path.string(), "is not a regular file"},
        {fifo, "is not a regular file"},
        {archive, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto refusal = refuse_unusable_archive(c.image);
        if (c.expected == nullptr) {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.expected), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find(c.image), std::string::npos) << *refusal;
        }
    }
}
