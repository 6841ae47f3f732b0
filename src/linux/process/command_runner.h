#pragma once
// Starts one outside command as a child process, without a shell, waits for it
// and hands back what it did. Privileged commands go through `sudo -S` with the
// password on the child's standard input.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "linux/process/sudo_password.h"

class LiveChildren;

// Where the child's standard input comes from.
struct InheritInput {};  // the program's own standard input
// Written into a pipe, which is then closed.
struct TextInput {
    std::string text;
};
// An open descriptor of the caller's (a file, say), which the child reads from
// the offset it stands at: the child's copy shares that offset with it, so the
// caller places it first and finds it moved afterwards. The caller keeps and
// closes `fd`.
struct DescriptorInput {
    int fd = -1;
};
using CommandInput = std::variant<InheritInput, TextInput, DescriptorInput>;

// Where the child's standard output and standard error go.
struct CaptureOutput {};  // one pipe each, read to its end, of which the end is kept (see below)

// Both into one file, truncated, readable and writable by the program's user
// alone (0600) whatever the umask and whatever its mode was, since what it
// holds decides whether a failure was harmless. Only a regular file of the
// program's own user with no other name is used: a symbolic link
// (ELOOP), a pipe, socket or device (ENXIO), another user's file (EPERM) or
// one with a second name (EMLINK) is a start failure, reported at once.
struct FileOutput {
    std::string path;
};
// Standard output handed to `scan` as it arrives and never kept, for output
// too long to hold (a listing of a whole archive); standard error is captured
// (its end, as for CaptureOutput).
// `scan` returns false once it has seen enough: the runner then stops reading
// and ends the child with SIGTERM, together with whatever it started (the
// child leads a process group of its own, so it must not read the terminal).
// The bytes are as the child wrote them, cut anywhere, not checked for UTF-8.
// While nothing arrives, `scan` is called with no bytes every tenth of a
// second, so it can stop a child gone quiet.
struct ScanOutput {
    std::function<bool(std::string_view bytes)> scan;
};
using CommandOutput = std::variant<CaptureOutput, FileOutput, ScanOutput>;

// How much of a captured stream is kept: its end, so a child that talks
// without end (tar warning about each of two million members) cannot fill the
// memory. A cut stream starts after a line feed, or at the start of a UTF-8
// character when the kept part holds no line feed. Standard output holds the
// reports that are read from the top (fdisk, lsblk, dumpe2fs), a few KiB
// each; error output only ever shows its last lines.
constexpr std::size_t kept_output_bytes = 1024 * 1024;
constexpr std::size_t kept_error_bytes = 64 * 1024;

// The outcome of a command that was started. Texts are valid UTF-8: invalid
// byte sequences have been replaced by U+FFFD.
struct CommandResult {
    int exit_code = 0;        // 0..255 when it exited, -1 when a signal ended it
    std::string stdout_text;  // its end; empty for FileOutput and ScanOutput
    std::string stderr_text;  // its end; empty for FileOutput
};

// A command that never ran: the program was not found or not executable, no
// child could be made, or the output file could not be opened. Also an
// argument holding a NUL byte (EINVAL), which no child could receive whole,
// and running out of memory (ENOMEM, `what` then empty).
// And every command asked for while the run is being stopped (ECANCELED),
// except by the thread that stops it.
struct StartFailure {
    int error_number = 0;  // errno of the failing step
    std::string what;      // what could not be done, e.g. "parted" or the log file's path
};

using CommandOutcome = std::variant<CommandResult, StartFailure>;

// While it lives, the runner records every child it starts, on any thread,
// in `children`, so that their owner's stop can end them (live_children.h).
// The owner (main for the whole program, a test for its own set) makes it
// before its first command and ends it before the set goes; a child is reaped
// from the set it was recorded in. Without one the runner records its
// children nowhere, and no stop can end them. Attachments nest: an inner one
// stands in for the outer until it ends.
class RunnerAttachment {
public:
    explicit RunnerAttachment(LiveChildren& children);
    ~RunnerAttachment();
    RunnerAttachment(const RunnerAttachment&) = delete;
    RunnerAttachment& operator=(const RunnerAttachment&) = delete;

private:
    LiveChildren* outer_;  // what was attached before, put back at the end
};

// Runs `program` (looked up on PATH) with `args`, each passed as one argument
// unchanged. Blocks until the child has ended and its outputs are drained.
// The child leads a process group of its own, so a stop can end it together
// with whatever it starts (see live_children.h).
// The child gets descriptors 0, 1 and 2 only, and the program's environment
// with LC_ALL set to C.UTF-8 (C where that is missing) and without LANGUAGE
// and ls's format settings, so what it prints is what we parse.
CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args, const CommandInput& input,
                           const CommandOutput& output);

// Runs `sudo -k -S program args...` with the password and one line feed as its
// standard input; -k makes sudo check that password every time.
CommandOutcome run_sudo(const SudoPassword& password, const std::string& program, const std::vector<std::string>& args,
                        const CommandOutput& output);
