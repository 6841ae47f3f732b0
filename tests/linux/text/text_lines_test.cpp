// Lines and padding as every reader of outside text sees them.
#include "linux/text/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        return line != "b";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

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
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), c.fields);
    }
}
