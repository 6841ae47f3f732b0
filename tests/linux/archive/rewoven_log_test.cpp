// The unpacking's log read with a decompressor's warning put back together
// where tar's lines landed between its pieces, and every other line handed
// on as it stands, in its place.
#include "linux/archive/rewoven_log.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

using test_kit::TempDir;
using test_kit::write_file;

namespace {

// The warning as one line, the form in which it must come back. The cases cut it after "lzop:
// <stdin>: " and after "warning: ", the places where tar's lines land between its pieces.
const std::string multipart = "lzop: <stdin>: warning: this is a multipart archive (try option '-N')";

// Collects the lines handed on until most of them are held. The default lies far above the longest
// log here, so without a limit the log is read to its end.
std::vector<std::string> lines_read(const std::string& log, std::size_t most = 1000000)
{
    const TempDir dir;
    write_file(dir.file("log.txt"), log);
    std::vector<std::string> lines;
    const bool read = read_rewoven_lines(dir.file("log.txt"), {multipart}, [&lines, most](std::string_view line) {
        lines.emplace_back(line);
        // The line is stored before the count is tested: with most at 1 the first line is kept,
        // and false ends the reading there.
        return lines.size() < most;
    });
    // A reading ended by the callback must also count as read, or the cases with a limit would
    // fail here.
    EXPECT_TRUE(read);
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A first piece, more names than tar can write while lzop waits, the rest.
std::vector<std::string> too_long_a_wait()
{
    // 600 names stand between this piece and the rest, too many for the two to be joined, so the
    // case expects these same lines back unchanged.
    std::vector<std::string> lines{"lzop: <stdin>: ./a"};
    for (int index = 0; index < 600; ++index) lines.push_back("./usr/share/doc/" + std::to_string(index));
    lines.push_back("warning: this is a multipart archive (try option '-N')");
    return lines;
}

}  // namespace

// The rebuilt warning takes the place of its first piece, ahead of the names that landed in it or
// after it.
TEST(RewovenLog, PutsTheWarningTogetherAndKeepsTarsLinesInTheirOrder)
{
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> lines;
    } cases[] = {
        {"whole", "./\n" + multipart + "\n./a\n", {"./", multipart, "./a"}},
        {"names after the first piece",
         "./\nlzop: <stdin>: ./a\n./b\nwarning: this is a multipart archive (try option '-N')\n./c\n",
         {"./", multipart, "./a", "./b", "./c"}},
        {"names after each piece",
         "lzop: <stdin>: ./a\nwarning: ./b\n./c\nthis is a multipart archive (try option '-N')\n",
         {multipart, "./a", "./b", "./c"}},
        {"a tar message after a piece",
         "lzop: <stdin>: tar: ./boot/a: Cannot change mode to rwxr-xr-x: Operation not permitted\n"
         "warning: this is a multipart archive (try option '-N')\n",
         {multipart, "tar: ./boot/a: Cannot change mode to rwxr-xr-x: Operation not permitted"}},
        {"no rest", "lzop: <stdin>: ./a\n./b\n", {"lzop: <stdin>: ./a", "./b"}},
        {"damage in lzop's words",
         "lzop: <stdin>: Checksum error\n" + multipart + "\n",
         {"lzop: <stdin>: Checksum error", multipart}},
        {"the rest after more lines than tar can write meanwhile", joined(too_long_a_wait()), too_long_a_wait()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_read(c.log), c.lines);
    }
}

TEST(RewovenLog, StopsWhenAskedAlsoInsideAWeave)
{
    // Put together, this reads: the warning, "./a", "./b", "./c". A limit of 2 falls among the
    // names that come out behind the warning, so the stop must hold there too.
    const std::string log = "lzop: <stdin>: ./a\n./b\nwarning: this is a multipart archive (try option '-N')\n./c\n";
    EXPECT_EQ(lines_read(log, 1), std::vector<std::string>{multipart});
    EXPECT_EQ(lines_read(log, 2), (std::vector<std::string>{multipart, "./a"}));
    EXPECT_EQ(lines_read("./\n" + log, 1), std::vector<std::string>{"./"});
}
