// The words messages use for a command and its end: quoted so the line can be
// pasted into a shell, and one wording of how it ended.
#include "linux/process/command_words.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"

TEST(DescribeCommand, QuotesEveryArgumentAShellWouldChange)
{
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"mkfs.ext4", {"-F", "/dev/sdb2"}, "mkfs.ext4 -F /dev/sdb2"},
        {"tar", {"-C", "/tmp/my dir", "-xf", "a\tb"}, "tar -C '/tmp/my dir' -xf 'a\tb'"},
        {"echo", {"it's", "say \"hi\"", ""}, "echo 'it'\\''s' 'say \"hi\"' ''"},
        {"true", {}, "true"},
        {"tar",
         {"--xattrs-include=*", "/home/u/a;b", "$HOME", "`id`", "a\\b", "x&y"},
         "tar '--xattrs-include=*' '/home/u/a;b' '$HOME' '`id`' 'a\\b' 'x&y'"},
        {"mount", {"user@host:/x,y+z%1"}, "mount user@host:/x,y+z%1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe_command(c.program, c.args), c.line);
    }
}

// What the message shows, pasted into a shell, gives back exactly the
// arguments the command was given.
TEST(DescribeCommand, ThePastedTextGivesTheSameArgumentsBack)
{
    const std::vector<std::string> args = {
        "plain",      "two words",   "it's", "say \"hi\"", "",      "$HOME", "${PATH}", "`id`", "$(id)",
        "a;b",        "a&b",         "a|b",  "*",          "?",     "[a]",   "~",       "a\\b", "tab\there",
        "line\nfeed", "caf\xc3\xa9", "!x",   "#x",         "a'b'c", "(x)",   "{a,b}",
    };
    std::string expected;
    for (const std::string& arg : args) expected += arg + "\n";
    std::vector<std::string> printf_args{"%s\\n"};
    printf_args.insert(printf_args.end(), args.begin(), args.end());
    const CommandOutcome outcome =
        run_command("bash", {"-c", describe_command("printf", printf_args)}, InheritInput{}, CaptureOutput{});
    ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
    const CommandResult& result = std::get<CommandResult>(outcome);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text, expected);
}

// One wording of how a command ended, for every message that names one.
TEST(DescribeEnd, SaysHowTheCommandEnded)
{
    const struct {
        CommandOutcome outcome;
        std::string words;
    } cases[] = {
        {CommandResult{1, "", ""}, "exited with status 1"},
        {CommandResult{0, "", ""}, "exited with status 0"},
        {CommandResult{-1, "", ""}, "was ended by a signal"},
        {StartFailure{ENOENT, "parted"}, "could not be started (No such file or directory)"},
        {StartFailure{ELOOP, "/tmp/x-log.txt"},
         "could not be started (/tmp/x-log.txt: Too many levels of symbolic links)"},
        {StartFailure{ENOMEM, ""}, "could not be started (Cannot allocate memory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(describe_end(c.outcome, "parted"), c.words);
    }
}
