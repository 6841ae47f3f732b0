// sudo's own lines on an error output: its prompt, its warnings, after which
// it runs the command, and its refusals, after which it does not.
#include "linux/process/sudo_lines.h"

#include <gtest/gtest.h>

#include <string>

TEST(SudoLines, TellsSudosWarningsFromItsRefusalsAndFromTheCommandsWords)
{
    // The prefix "sudo: " alone settles nothing: the same start leads to warnings and refusals,
    // "Sorry, try again." is a refusal without it, and "sudoers:" or "./etc/sudo:" belong to the
    // command. Even "unable to" is not enough: resolving a host is a warning, executing a program
    // a refusal.
    const struct {
        const char* line;
        SudoLine kind;
    } cases[] = {
        {"sudo: unable to resolve host quorvane-test: Name or service not known", SudoLine::warning},
        {"sudo: unable to resolve host pi: Temporary failure in name resolution", SudoLine::warning},
        {"sudo: setrlimit(RLIMIT_CORE): Operation not permitted", SudoLine::warning},
        {"sudo: 1 incorrect password attempt", SudoLine::refusal},
        {"sudo: a password is required", SudoLine::refusal},
        {"sudo: no password was provided", SudoLine::refusal},
        {"Sorry, try again.", SudoLine::refusal},
        {"sudo: ann is not in the sudoers file.  This incident will be reported.", SudoLine::refusal},
        {"sudo: tar: command not found", SudoLine::refusal},
        {"sudo: unable to execute /usr/bin/tar: Permission denied", SudoLine::refusal},
        {"tar: Unexpected EOF in archive", SudoLine::command},
        {"sudoers: a name, not sudo", SudoLine::command},
        {"./etc/sudo: a member", SudoLine::command},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sudo_line_kind(c.line), c.kind);
    }
    // The prompt ends without a newline, so the command's first words can follow it on the same
    // line; only the prompt is cut.
    EXPECT_EQ(without_sudo_prompt("[sudo] password for ann: tar: x: Cannot open"), "tar: x: Cannot open");
    // "[sudo]" counts only at the start of a line; further in, it is the command's own text.
    EXPECT_EQ(without_sudo_prompt("tar: [sudo] not a prompt: x"), "tar: [sudo] not a prompt: x");
}

// What a failure shows of an error output: the command's words and sudo's
// refusals, never sudo's prompt or its warnings.
TEST(SudoLines, LeavesTheCommandsWordsAndSudosRefusals)
{
    // The warning goes together with its newline, while the second line loses just the prompt in
    // front of mkfs's message.
    EXPECT_EQ(without_sudo_warnings("sudo: unable to resolve host h: Name or service not known\n"
                                    "[sudo] password for ann: mkfs.ext4: /dev/sdb2 is mounted\nmkfs.ext4: line 2\n"),
              "mkfs.ext4: /dev/sdb2 is mounted\nmkfs.ext4: line 2\n");
    // Here a refusal follows the prompt on one line, so the prompt has to come off without taking
    // "Sorry, try again." with it.
    EXPECT_EQ(without_sudo_warnings("sudo: unable to resolve host h: Name or service not known\n[sudo] password for "
                                    "ann: Sorry, try again.\nsudo: 1 incorrect password attempt\n"),
              "Sorry, try again.\nsudo: 1 incorrect password attempt\n");
    // A prompt with nothing after it leaves an empty text, not a blank line.
    EXPECT_EQ(without_sudo_warnings("sudo: unable to resolve host h: Name or service not known\n[sudo] password for "
                                    "ann: "),
              "");
}
