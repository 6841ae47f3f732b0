// The command runner against real child processes: what goes in and out of
// them, how they end, and that nothing of a call is left behind.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/text/utf8.h"
#include "support/descriptors.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/sigpipe_ignored.h"
#include "support/sudo_stand_in.h"
#include "support/temp_dir.h"

using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::TempDir;
using test_kit::write_file;

namespace {

CommandResult expect_result(const CommandOutcome& outcome)
{
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) {
        const auto& failure = std::get<StartFailure>(outcome);
        ADD_FAILURE() << "did not start: " << failure.what << " (" << failure.error_number << ")";
        return {};
    }
    return *result;
}

CommandResult run_shell(const std::string& script, const CommandInput& input = InheritInput{})
{
    return expect_result(run_command("sh", {"-c", script}, input, CaptureOutput{}));
}

std::string repeated(const std::string& piece, std::size_t total)
{
    std::string text;
    while (text.size() < total) text += piece;
    text.resize(total);
    return text;
}

TEST(RunCommand, DrainsBothStreamsPastAPipeBufferAtOnce)
{
    // Both streams are written at the same time, so a runner that reads one
    // to its end before the other would deadlock with the child.
    const std::size_t size = 1 << 20;
    const CommandResult result = run_shell("yes out | head -c 1048576 & yes err | head -c 1048576 >&2; wait");
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_LE(size, kept_output_bytes);
    EXPECT_EQ(result.stdout_text.size(), size);
    // The error output keeps its end only.
    EXPECT_EQ(result.stderr_text.size(), kept_error_bytes);
    EXPECT_TRUE(result.stdout_text == repeated("out\n", size));
    EXPECT_TRUE(result.stderr_text == repeated("err\n", kept_error_bytes));
}

// A child that talks without end costs a bounded amount of memory: what is
// kept of each stream is its end, starting on a whole line, or on a whole
// UTF-8 character where the end holds no line feed.
TEST(RunCommand, KeepsOnlyTheEndOfWhatAChildWrites)
{
    const struct {
        const char* name;
        std::string script;
        bool to_error;
        std::size_t bound;
        std::string start;
        std::string end;
    } cases[] = {
        {"50 MB of complaints", "yes 'tar: a complaint' | head -c 50000000 >&2; echo 'the last line' >&2", true,
         kept_error_bytes, "tar: a complaint\n", "the last line\n"},
        {"50 MB of a report", "yes 'a line of a report' | head -c 50000000; echo 'the last line'", false,
         kept_output_bytes, "a line of a report\n", "the last line\n"},
        // 50 000 000 bytes of \xc3\xa9 and no line feed: the kept end starts on a whole character.
        {"50 MB on one line", "yes \xc3\xa9 | tr -d '\\n' | head -c 50000000 >&2; printf 'the last line' >&2", true,
         kept_error_bytes, "\xc3\xa9\xc3\xa9", "\xc3\xa9the last line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = run_shell(c.script);
        EXPECT_EQ(result.exit_code, 0);
        const std::string& kept = c.to_error ? result.stderr_text : result.stdout_text;
        EXPECT_LE(kept.size(), c.bound);
        EXPECT_GT(kept.size(), c.bound / 2);
        EXPECT_EQ(kept.substr(0, c.start.size()), c.start);
        ASSERT_GE(kept.size(), c.end.size());
        EXPECT_EQ(kept.substr(kept.size() - c.end.size()), c.end);
        // Nothing was cut inside a character and replaced.
        EXPECT_EQ(kept.find("\xef\xbf\xbd"), std::string::npos);
    }
}

TEST(RunCommand, FeedsTextInputWhileDrainingOutput)
{
    // cat echoes as it reads, so the input only fits if the output is read meanwhile.
    const std::string text = repeated("line of input\n", kept_output_bytes);
    const CommandResult result = expect_result(run_command("cat", {}, TextInput{text}, CaptureOutput{}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.stdout_text == text);
}

TEST(RunCommand, DescriptorInputIsReadFromWhereItStandsAndStaysTheCallers)
{
    const test_kit::TempDir dir;
    const std::string path = dir.file("input.txt");
    std::ofstream(path) << "skipped\nread\n";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 8, SEEK_SET), 8);
    const CommandResult result = expect_result(run_command("cat", {}, DescriptorInput{fd}, CaptureOutput{}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_text, "read\n");
    // The child's copy shared the offset; ours is still open.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 13);
    EXPECT_EQ(::close(fd), 0);

    const CommandOutcome closed = run_command("cat", {}, DescriptorInput{-1}, CaptureOutput{});
    const auto* failure = std::get_if<StartFailure>(&closed);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_number, EBADF);
}

TEST(RunCommand, ScanOutputSeesEveryByteAndKeepsNone)
{
    // Far more than a pipe holds, written while the error stream is written too.
    std::size_t seen = 0;
    std::string start;
    const CommandResult result =
        expect_result(run_command("sh", {"-c", "yes out | head -c 8388608 & echo complaint >&2; wait"}, InheritInput{},
                                  ScanOutput{[&](std::string_view bytes) {
                                      if (start.size() < 8) start.append(bytes.substr(0, 8 - start.size()));
                                      seen += bytes.size();
                                      return true;
                                  }}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(seen, 8u << 20);
    EXPECT_EQ(start, "out\nout\n");
    EXPECT_TRUE(result.stdout_text.empty());
    EXPECT_EQ(result.stderr_text, "complaint\n");
}

TEST(RunCommand, ScanThatHasSeenEnoughEndsTheChild)
{
    // Neither child ends by itself: the call returns only because the scan
    // stopped it, and the signal shows in the exit code. The quiet one is
    // stopped from the scan's call with no bytes.
    const struct {
        const char* name;
        std::vector<std::string> command;
        int pieces_wanted;
    } cases[] = {
        {"one that writes without end", {"yes"}, 3},
        {"one that writes nothing", {"sleep", "600"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pieces = 0;
        const std::vector<std::string> args(c.command.begin() + 1, c.command.end());
        const CommandResult result =
            expect_result(run_command(c.command.front(), args, InheritInput{},
                                      ScanOutput{[&](std::string_view) { return ++pieces < c.pieces_wanted; }}));
        EXPECT_EQ(pieces, c.pieces_wanted);
        EXPECT_EQ(result.exit_code, -1);
    }
}

TEST(RunCommand, ReportsExitStatusOrMinusOneForASignal)
{
    const struct {
        const char* script;
        int exit_code;
    } cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", -1}, {"kill -KILL $$", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run_shell(c.script).exit_code, c.exit_code);
    }
}

TEST(RunCommand, ReplacesInvalidUtf8AndKeepsTheRest)
{
    const CommandResult result = run_shell("printf 'ok \\377 tail \\303\\251\\n'; printf 'e\\300\\257r\\n' >&2");
    EXPECT_EQ(result.stdout_text, "ok \xEF\xBF\xBD tail \xC3\xA9\n");
    EXPECT_EQ(result.stderr_text, "e\xEF\xBF\xBD\xEF\xBF\xBDr\n");
}

TEST(ToValidUtf8, ReplacesEachBrokenSequenceOnce)
{
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ascii and valid multibyte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
        {"latin-1 file name", "caf\xE9.tar.gz", "caf\xEF\xBF\xBD.tar.gz"},
        {"stray continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated then valid",
         "\xE2\x82"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"truncated at end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_valid_utf8(c.bytes), c.text);
    }
}

TEST(RunCommand, PassesEachArgumentUnchanged)
{
    const std::vector<std::string> args = {
        "two  spaces", "it's \"quoted\"", "$HOME", "a;b", "line\nfeed", "", "*", "back\\slash", "-n", "`id`",
    };
    std::vector<std::string> printf_args = {"%s\\0"};
    printf_args.insert(printf_args.end(), args.begin(), args.end());
    const CommandResult result = expect_result(run_command("printf", printf_args, InheritInput{}, CaptureOutput{}));
    std::string expected;
    for (const std::string& arg : args) expected += arg + '\0';
    EXPECT_EQ(result.stdout_text, expected);
}

TEST(RunCommand, RefusesAnArgumentThatCannotBePassedWhole)
{
    // Cut at the NUL, "/tmp/x\0y" would reach the child as "/tmp/x": another path.
    TempDir dir;
    const std::string marker = dir.file("ran");
    const CommandOutcome outcome =
        run_command("touch", {marker + std::string("\0.other", 7)}, InheritInput{}, CaptureOutput{});
    const auto* failure = std::get_if<StartFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_number, EINVAL);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A German desktop with its own ls settings: the child keeps the rest of the
// environment but speaks the C locale and formats ls's listing the plain way.
const struct {
    const char* name;
    const char* user_value;
    const char* child_value;
} desktop_settings[] = {
    {"QUORVANE_PROBE", "probe value", "probe value"},
    {"LANG", "de_DE.UTF-8", "de_DE.UTF-8"},
    {"LC_ALL", "de_DE.UTF-8", "C.UTF-8"},
    {"LC_MESSAGES", "sv_SE.UTF-8", "sv_SE.UTF-8"},
    {"LANGUAGE", "de:sv", nullptr},
    {"QUOTING_STYLE", "shell-always", nullptr},
    {"TIME_STYLE", "+%s", nullptr},
    {"LS_COLORS", "di=01;34", nullptr},
    {"BLOCK_SIZE", "'1", nullptr},
    {"LS_BLOCK_SIZE", "K", nullptr},
};

TEST(RunCommand, ChildInheritsEnvironmentWithAFixedLocaleAndDirectory)
{
    std::vector<std::unique_ptr<EnvSetting>> settings;
    std::string script;
    for (const auto& setting : desktop_settings) {
        settings.push_back(std::make_unique<EnvSetting>(setting.name, setting.user_value));
        script += std::string("printf '%s\\n' \"${") + setting.name + "-unset}\"; ";
    }
    const CommandResult result = run_shell(script + "pwd -P");
    std::string expected;
    for (const auto& setting : desktop_settings) {
        expected += std::string(setting.child_value != nullptr ? setting.child_value : "unset") + "\n";
    }
    char directory[4096];
    ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
    EXPECT_EQ(result.stdout_text, expected + std::string(directory) + "\n");
}

TEST(RunCommand, ChildStartsWithSigpipeDefaultAndNoSignalBlocked)
{
    // The runner's thread blocks a signal, as a worker thread might.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const CommandResult result = expect_result(
        run_command("grep", {"-E", "^(SigBlk|SigIgn):", "/proc/self/status"}, InheritInput{}, CaptureOutput{}));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    EXPECT_NE(result.stdout_text.find("SigBlk:\t0000000000000000\n"), std::string::npos) << result.stdout_text;
    const std::size_t ignored_at = result.stdout_text.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << result.stdout_text;
    const unsigned long long ignored = std::stoull(result.stdout_text.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << result.stdout_text;
}

TEST(RunCommand, MissingOrNonExecutableProgramIsAStartFailure)
{
    TempDir dir;
    const std::string marker = dir.file("ran");
    const std::string script = dir.file("not-executable");
    write_file(script, "#!/bin/sh\ntouch '" + marker + "'\n", 0644);
    const struct {
        std::string program;
        int error_number;
    } cases[] = {
        {"quorvane-no-such-program", ENOENT},
        {dir.file("no-such-program"), ENOENT},
        {script, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const CommandOutcome outcome = run_command(c.program, {}, TextInput{"secret\n"}, CaptureOutput{});
        const auto* failure = std::get_if<StartFailure>(&outcome);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->error_number, c.error_number);
        EXPECT_EQ(failure->what, c.program);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunCommand, ChildThatIgnoresItsInputDoesNotDisturbTheProgram)
{
    // More than a pipe holds, so the write is bound to hit the closed pipe.
    const std::string text = repeated("secret\n", 1 << 20);
    const CommandResult ignored = expect_result(run_command("true", {}, TextInput{text}, CaptureOutput{}));
    EXPECT_EQ(ignored.exit_code, 0);

    // Even where SIGPIPE is not ignored, the runner must not let it end us.
    std::signal(SIGPIPE, SIG_DFL);
    const CommandResult defaulted =
        expect_result(run_command("sh", {"-c", "exit 7"}, TextInput{text}, CaptureOutput{}));
    test_kit::ignore_sigpipe_as_the_program_does();
    EXPECT_EQ(defaulted.exit_code, 7);
}

TEST(RunCommand, WorksWithTheProgramsStandardInputClosed)
{
    // CI starts us without standard input; the output file or a new pipe may
    // then land on descriptor 0, the very slot the child's input goes to.
    TempDir dir;
    const std::string log = dir.file("log");
    const int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    close(STDIN_FILENO);
    const CommandOutcome captured = run_command("cat", {}, TextInput{"to pipe\n"}, CaptureOutput{});
    const CommandOutcome logged = run_command("cat", {}, TextInput{"to file\n"}, FileOutput{log});
    if (saved >= 0) {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    EXPECT_EQ(expect_result(captured).stdout_text, "to pipe\n");
    EXPECT_EQ(expect_result(logged).exit_code, 0);
    EXPECT_EQ(read_file(log), "to file\n");
}

TEST(RunCommand, FileOutputTruncatesAndTakesBothStreamsInOrder)
{
    TempDir dir;
    const std::string log = dir.file("log.txt");
    write_file(log, repeated("old content that must go\n", 4096));
    const CommandResult result = expect_result(run_command(
        "sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2"}, InheritInput{}, FileOutput{log}));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(read_file(log), "one\ntwo\nthree\nfour\n");
}

// The log decides whether tar's failure was harmless: no other user may
// rewrite it, whatever the umask, and a file already there is closed to them too.
TEST(RunCommand, FileOutputIsOursAloneWhateverTheUmask)
{
    TempDir dir;
    const std::string old_log = dir.file("old-log.txt");
    write_file(old_log, "old\n");
    ASSERT_EQ(chmod(old_log.c_str(), 0666), 0);
    const struct {
        const char* log;
        mode_t umask;
    } cases[] = {{"new-log.txt", 027}, {"open-log.txt", 0}, {"narrow-log.txt", 0377}, {"old-log.txt", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const mode_t previous = umask(c.umask);
        const CommandOutcome outcome = run_command("true", {}, InheritInput{}, FileOutput{dir.file(c.log)});
        umask(previous);
        EXPECT_EQ(expect_result(outcome).exit_code, 0);
        struct stat status {};
        ASSERT_EQ(stat(dir.file(c.log).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
    }
}

TEST(RunCommand, UnopenableFileOutputIsAStartFailure)
{
    TempDir dir;
    const std::string marker = dir.file("ran");
    const std::string log = dir.file("missing-directory/log.txt");
    const CommandOutcome outcome = run_command("touch", {marker}, InheritInput{}, FileOutput{log});
    const auto* failure = std::get_if<StartFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_number, ENOENT);
    EXPECT_EQ(failure->what, log);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// What another user may have put at an output file's name before the run:
// each is refused at once, before anything runs and before anything is cut.
TEST(RunCommand, FileOutputTakesOnlyAPlainFileOfOurOwnAndSaysSoAtOnce)
{
    TempDir dir;
    write_file(dir.file("ours"), "the user's own\n");
    const struct {
        const char* what;
        std::function<void(const std::string&)> plant;
        int error_number;
        bool needs_root;
    } rows[] = {
        {"a pipe nobody reads", [](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0); }, ENXIO,
         false},
        {"a symbolic link to a file of ours",
         [&](const std::string& log) { ASSERT_EQ(::symlink(dir.file("ours").c_str(), log.c_str()), 0); }, ELOOP, false},
        {"a second name of a file of ours",
         [&](const std::string& log) { ASSERT_EQ(::link(dir.file("ours").c_str(), log.c_str()), 0); }, EMLINK, false},
        {"another user's file",
         [](const std::string& log) {
             write_file(log, "theirs\n");
             ASSERT_EQ(::chown(log.c_str(), 4321, 4321), 0);
         },
         EPERM, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needs_root && geteuid() != 0) continue;
        const std::string log = dir.file("log.txt");
        const std::string marker = dir.file("ran");
        row.plant(log);
        // On a thread of its own, so that a runner which waits for a reader
        // fails this test instead of hanging it.
        auto call = std::async(std::launch::async,
                               [&] { return run_command("touch", {marker}, InheritInput{}, FileOutput{log}); });
        if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // A reader releases the waiting open, so the call can end.
            const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
            call.wait();
            if (reader >= 0) ::close(reader);
            ADD_FAILURE() << "the runner waited on " << row.what;
        }
        const CommandOutcome outcome = call.get();
        const auto* failure = std::get_if<StartFailure>(&outcome);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->error_number, row.error_number);
        EXPECT_EQ(failure->what, log);
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_EQ(read_file(dir.file("ours")), "the user's own\n");
        std::filesystem::remove(log);
    }
    // A pipe that someone holds open for reading opens at once; it is refused all the same.
    const std::string log = dir.file("read-pipe");
    ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
    const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const CommandOutcome outcome = run_command("true", {}, InheritInput{}, FileOutput{log});
    ::close(reader);
    const auto* failure = std::get_if<StartFailure>(&outcome);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error_number, ENXIO);
}

TEST(RunCommand, LeavesNoDescriptorOpen)
{
    TempDir dir;
    const auto before = test_kit::open_descriptors();
    run_command("cat", {}, TextInput{"text\n"}, CaptureOutput{});
    run_command("sh", {"-c", "echo out; echo err >&2"}, InheritInput{}, FileOutput{dir.file("log")});
    run_command("quorvane-no-such-program", {}, TextInput{"text\n"}, CaptureOutput{});
    run_command("true", {}, InheritInput{}, FileOutput{dir.file("no/such/dir")});
    run_command("sh", {"-c", "kill -KILL $$"}, TextInput{repeated("x", 1 << 20)}, CaptureOutput{});
    EXPECT_EQ(test_kit::open_descriptors(), before);
}

// The descriptor numbers a child holds, less the one `ls` opens to list them.
std::set<int> child_descriptors(const std::string& listing)
{
    std::set<int> descriptors;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        if (line.compare(arrow + 4, 6, "/proc/") == 0) continue;
        const std::size_t name = line.rfind(' ', arrow - 1);
        descriptors.insert(std::stoi(line.substr(name + 1, arrow - name - 1)));
    }
    return descriptors;
}

TEST(RunCommand, NoDescriptorLeaksIntoTheChild)
{
    // A file and a pipe held open without close-on-exec, as a library may
    // hold them: the child must get neither.
    TempDir held_dir;
    write_file(held_dir.file("held"), "held\n");
    const int held = open(held_dir.file("held").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    int held_pipe[2];
    ASSERT_EQ(pipe(held_pipe), 0);
    struct Closer {
        int a, b, c;
        ~Closer()
        {
            close(a);
            close(b);
            close(c);
        }
    } closer{held, held_pipe[0], held_pipe[1]};
    ASSERT_GE(test_kit::inheritable_descriptors().size(), 6U);
    const std::set<int> allowed = {0, 1, 2};
    const std::vector<std::string> list = {"-l", "/proc/self/fd/"};

    const CommandResult captured = expect_result(run_command("ls", list, TextInput{"text\n"}, CaptureOutput{}));
    for (const int descriptor : child_descriptors(captured.stdout_text)) {
        EXPECT_EQ(allowed.count(descriptor), 1U) << descriptor << " leaked:\n" << captured.stdout_text;
    }

    TempDir dir;
    const std::string log = dir.file("log");
    expect_result(run_command("ls", list, InheritInput{}, FileOutput{log}));
    const std::string listing = read_file(log);
    EXPECT_EQ(child_descriptors(listing).count(1), 1U) << listing;
    for (const int descriptor : child_descriptors(listing)) {
        EXPECT_EQ(allowed.count(descriptor), 1U) << descriptor << " leaked:\n" << listing;
    }
}

TEST(RunSudo, PasswordReachesOnlySudosStandardInput)
{
    // It keeps its raw standard input, its argument list and its environment
    // as the kernel has them.
    const test_kit::SudoStandIn sudo;

    const char* passwords[] = {
        "-pQv7 secret", "Qv7  two   spaces", "Qv7\\back\\\\slash\\n", " Qv7 'quote\" $HOME;`id` ", "",
    };
    for (const char* password : passwords) {
        SCOPED_TRACE(password);
        const CommandResult result =
            expect_result(run_sudo(SudoPassword{password}, "true", {"--flag"}, CaptureOutput{}));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(sudo.last_input(), std::string(password) + "\n");
        EXPECT_EQ(sudo.last_arguments(),
                  std::string("bash\0", 5) + sudo.path() + std::string("\0-k\0-S\0true\0--flag\0", 19));
        if (*password != '\0') {
            EXPECT_EQ(sudo.last_environment().find(password), std::string::npos);
        }
    }
}

}  // namespace

TEST(RunSudo, RealSudoKeepsTheFixedLocale)
{
    if (geteuid() != 0) GTEST_SKIP() << "skipped: needs root, for whom sudo asks no password";
    // sudo resets the environment but keeps the locale settings: the command
    // must see ours, not the user's.
    const EnvSetting all("LC_ALL", "de_DE.UTF-8");
    const EnvSetting language("LANGUAGE", "de");
    const CommandResult result = expect_result(run_sudo(SudoPassword{"any"}, "env", {}, CaptureOutput{}));
    EXPECT_EQ(result.exit_code, 0);
    std::set<std::string> locale_lines;
    std::istringstream lines(result.stdout_text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("LC_ALL=", 0) == 0 || line.rfind("LANGUAGE=", 0) == 0) locale_lines.insert(line);
    }
    EXPECT_EQ(locale_lines, std::set<std::string>{"LC_ALL=C.UTF-8"}) << result.stdout_text;
}
