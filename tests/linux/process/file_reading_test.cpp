// The program's own file reading: lines however long and however the file
// ends, a whole /proc file; and a file that is not there.
#include "linux/process/file_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

using test_kit::TempDir;
using test_kit::write_file;

namespace {

std::vector<std::string> lines_of(const std::string& path, std::size_t stop_after = 1000)
{
    std::vector<std::string> lines;
    read_lines(path, [&](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < stop_after;
    });
    return lines;
}

TEST(ReadLines, EveryLineWithoutItsFeedWhereverTheReadsEnd)
{
    // Longer than one read, so lines run across the reads' edges.
    const std::string long_line(40000, 'x');
    const TempDir work;
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty", "", {}},
        {"ends with a feed", "tar: one\ntwo\n", {"tar: one", "two"}},
        {"ends without one", "tar: one\ntwo", {"tar: one", "two"}},
        {"empty lines kept", "\n\nthree\n", {"", "", "three"}},
        {"lines longer than a read", "a\n" + long_line + "\n" + long_line + "b", {"a", long_line, long_line + "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = work.file("log.txt");
        write_file(path, c.text);
        EXPECT_EQ(lines_of(path), c.lines);
    }
    write_file(work.file("log.txt"), "1\n2\n3\n");
    EXPECT_EQ(lines_of(work.file("log.txt"), 2), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(read_lines(work.file("missing.txt"), [](std::string_view) { return true; }));
}

TEST(ReadFile, AllOfAFile)
{
    const TempDir work;
    write_file(work.file("log.txt"), "0123456789");
    EXPECT_EQ(read_whole_file(work.file("log.txt")), "0123456789");
    // /proc files say they are empty until read.
    const auto mountinfo = read_whole_file("/proc/self/mountinfo");
    ASSERT_TRUE(mountinfo.has_value());
    EXPECT_NE(mountinfo->find(" / "), std::string::npos);
    EXPECT_FALSE(read_whole_file(work.file("missing.txt")).has_value());
}

}  // namespace
