// Lines, fields and padding as every reader of outside text sees them, the
// lines of a text that arrives in pieces too.
#include "linux/text/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A feed ends a line, it does not part two: "one\n" is one line, "\n" is one empty line, and a
// text without a byte has no lines at all.
TEST(TextLinesTest, WalksEveryLineWithoutItsFeed)
{
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> seen;
        for_each_line(c.text, [&seen](std::string_view line) {
            // Builds a string of its own from the view, so the check after the walk does not
            // depend on how long the view stays valid.
            seen.emplace_back(line);
            return true;
        });
        EXPECT_EQ(seen, c.lines);
    }
}

TEST(TextLinesTest, StopsWhenTheVisitorSaysSo)
{
    std::vector<std::string> seen;
    for_each_line("a\nb\nc\n", [&seen](std::string_view line) {
        seen.emplace_back(line);
        // The line is recorded before the answer is given, so "b" is still seen and "c" is the
        // first one missing.
        return line != "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// Blanks inside the text stay, as in "a b", and a text of nothing but blanks comes out empty.
TEST(TextLinesTest, TrimsBlanksTabsAndCarriageReturnsAtBothEnds)
{
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"ATA     ", "ATA"},
        {"  Disk /dev/sdb: 1 GiB\t", "Disk /dev/sdb: 1 GiB"},
        {" \t ", ""},
        {"a b", "a b"},
        {"", ""},
        {"   clean\r", "clean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_blanks(c.text), c.trimmed);
    }
}

// A run of blanks and tabs counts as one gap, and blanks at either end make no empty field, unlike
// split_at() below.
TEST(TextLinesTest, SplitsPaddedColumnsAtRunsOfBlanks)
{
    const struct {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"one", {"one"}},
        {"lrwxrwxrwx 1 root root  10 Dec 16 08:20 3a2b -> ../../sdb2",
         {"lrwxrwxrwx", "1", "root", "root", "10", "Dec", "16", "08:20", "3a2b", "->", "../../sdb2"}},
        {"\t a\t\tb  ", {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<std::string_view> fields = split_at_blanks(c.line);
        // Views and strings in vectors do not compare with each other, so the fields are copied
        // into strings first.
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
    }
}

// There is one field more than there are separators: "," gives two empty fields and an empty text
// gives one.
TEST(TextLinesTest, SplitsAtEachSeparatorKeepingEmptyFields)
{
    const struct {
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"no separator", {"no separator"}},
        {"", {""}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<std::string_view> fields = split_at(c.text, ',');
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
    }
    // A separator of several bytes, as lsblk escapes a line feed.
    const std::vector<std::string_view> points = split_at("/a\\x0a/b\\x0a", "\\x0a");
    // The separator is the four characters \x0a, not a feed byte. It occurs twice, the second time
    // at the end, hence three fields with the last one empty.
    EXPECT_EQ(std::vector<std::string>(points.begin(), points.end()), (std::vector<std::string>{"/a", "/b", ""}));
}

// Lines that arrive in pieces, every way a text can be cut in three, come out
// as for_each_line gives the whole text.
TEST(TextLinesTest, HandsOnWholeLinesWhereverThePiecesAreCut)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", "", {}},
        {"several lines in a piece", "one\ntwo\nthree\n", {"one", "two", "three"}},
        {"a last line without a feed", "one\ntwo", {"one", "two"}},
        {"empty lines kept", "\n\nthree\n", {"", "", "three"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t first = 0; first <= c.text.size(); ++first) {
            // Starting at first and running up to the size itself lets any of the three pieces be
            // empty. The seven bytes of "one\ntwo" are cut in 36 ways, the empty text in one.
            for (std::size_t second = first; second <= c.text.size(); ++second) {
                const std::string_view text = c.text;
                // Made anew for each cut, because it carries the unfinished line from one piece to
                // the next.
                PieceLines lines;
                std::vector<std::string> seen;
                const auto keep = [&seen](std::string_view line) {
                    seen.emplace_back(line);
                    return true;
                };
                EXPECT_TRUE(take_piece(lines, text.substr(0, first), keep));
                EXPECT_TRUE(take_piece(lines, text.substr(first, second - first), keep));
                EXPECT_TRUE(take_piece(lines, text.substr(second), keep));
                // Hands on a last line that no feed has ended, such as "two" in "one\ntwo"; after
                // a closing feed it must add nothing.
                EXPECT_TRUE(finish_lines(lines, keep));
                ASSERT_EQ(seen, c.lines) << "cut at " << first << " and " << second;
            }
        }
    }
}

TEST(TextLinesTest, PieceLinesStopWhenToldAndKeepOnlyTheStartOfALongLine)
{
    PieceLines lines;
    std::vector<std::string> seen;
    // The visitor's false comes back as the result of take_piece(), and "c" is not handed on
    // although it is in the same piece.
    EXPECT_FALSE(take_piece(lines, "a\nb\nc\n", [&seen](std::string_view line) {
        seen.emplace_back(line);
        return line != "b";
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

    // Cut at four bytes, whether the line stands whole in one piece or not.
    PieceLines short_lines{4, {}};
    seen.clear();
    const auto keep = [&seen](std::string_view line) {
        seen.emplace_back(line);
        return true;
    };
    // The first line is whole in this piece and comes out as "abcd"; the "ab" after the feed waits
    // for more.
    take_piece(short_lines, "abcdefgh\nab", keep);
    // Two of these bytes fill the waiting line up to "abcd", the other two are dropped.
    take_piece(short_lines, "cdef", keep);
    // "gh" is past the limit too, yet the feed still ends that line, so it is seen once. "xyz"
    // then starts afresh and comes out at finish_lines().
    take_piece(short_lines, "gh\nxyz", keep);
    finish_lines(short_lines, keep);
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "abcd", "xyz"}));
}
