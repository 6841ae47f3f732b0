// Starts one outside command without a shell, feeds its input, drains its
// outputs and reaps it, all within one call, so nothing of it outlives the call.
#include "linux/process/command_runner.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>
#include <atomic>
#include <optional>
#include <utility>

#include "linux/process/live_children.h"
#include "linux/process/unique_fd.h"
#include "linux/text/utf8.h"

extern char** environ;

namespace {

// The set of the RunnerAttachment that lives, or none; read once per command.
std::atomic<LiveChildren*> attached_children{nullptr};

// Starts the child through `spawn`, recorded in `children` when there is a set.
int start_child(LiveChildren* children, const std::function<int(pid_t& pid)>& spawn, pid_t& pid)
{
    if (children == nullptr) return spawn(pid);
    return children->start_recorded_child(spawn, pid);
}

// Reaps the child, forgetting it in `children` first when it was recorded
// there; its wait status, or -1 when it cannot be waited for.
int reap_child(LiveChildren* children, pid_t pid)
{
    if (children != nullptr) return children->reap_recorded_child(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Reaps the child if the call is left early (only an allocation failure can
// do that), so no zombie outlives the call. Declared before the pipes, it runs
// after they are closed, when the child can no longer block on them.
struct ChildGuard {
    LiveChildren* children = nullptr;  // the set the child is recorded in, if any
    pid_t pid = -1;
    ~ChildGuard()
    {
        if (pid > 0) reap_child(children, pid);
    }
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// With one of the program's own standard descriptors closed, a new descriptor
// can land on 0, 1 or 2; moved above them, it can never sit in the slot that
// the child's dup2 is about to fill from another descriptor.
int lift_above_standard(UniqueFd& descriptor)
{
    if (descriptor.fd > STDERR_FILENO) return 0;
    const int lifted = ::fcntl(descriptor.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) return errno;
    descriptor = UniqueFd(lifted);
    return 0;
}

// Close-on-exec from the start: a child started meanwhile by another thread
// must not inherit our ends, or we would never see end of file.
int make_pipe(Pipe& pipe)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    pipe.read_end = UniqueFd(ends[0]);
    pipe.write_end = UniqueFd(ends[1]);
    if (const int error = lift_above_standard(pipe.read_end)) return error;
    return lift_above_standard(pipe.write_end);
}

// Created if missing, truncated if present, readable and writable by our user
// alone whatever the umask: the log decides whether tar's failure was
// harmless, so no other user may rewrite it. Opened here rather than by a
// shell redirection, so a bad path is a start failure.
// In /tmp anyone may plant something under the name first: a symbolic link
// is not followed (ELOOP); a pipe, socket or device would hang or divert the
// output (ENXIO, and O_NONBLOCK keeps the open of a pipe from waiting for a
// reader); another user's file (EPERM) or one with a second name (EMLINK)
// is not ours to fill. Only then is it truncated.
int open_output_file(const std::string& path, UniqueFd& file)
{
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return errno;
    file = UniqueFd(descriptor);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return ENXIO;
    if (info.st_uid != ::geteuid()) return EPERM;
    if (info.st_nlink != 1) return EMLINK;
    // The umask may have taken more than the group's and others' bits, and a
    // file that was there may have had any mode.
    if (::fchmod(file.fd, 0600) != 0) return errno;
    if (::ftruncate(file.fd, 0) != 0) return errno;
    // The child writes as to any file, waiting when it must.
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return lift_above_standard(file);
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The descriptors that become the child's standard streams; -1 leaves the
// program's own in place.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// The tools' reports are read as the English they print in the C locale: a
// German fdisk says "Festplatte" and a Swedish one writes sizes with a comma.
// C.UTF-8 keeps file names in UTF-8 where the system has it.
const char* fixed_locale()
{
    static const char* const name = [] {
        const locale_t found = ::newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
        if (found == locale_t{}) return "C";
        ::freelocale(found);
        return "C.UTF-8";
    }();
    return name;
}

// Settings of the user's that change what a tool prints in ways we cannot
// read back: LANGUAGE outranks LC_ALL for messages unless the locale is
// plain C, and ls quotes, dates, colours and sizes its listing after these.
bool is_dropped_setting(std::string_view entry)
{
    const std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view dropped :
         {"LC_ALL", "LANGUAGE", "QUOTING_STYLE", "TIME_STYLE", "LS_COLORS", "BLOCK_SIZE", "LS_BLOCK_SIZE"}) {
        if (name == dropped) return true;
    }
    return false;
}

// The program's own environment with a fixed locale and without the settings
// above. The password never goes here: every user can read it.
std::vector<std::string> child_environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_dropped_setting(*entry)) entries.emplace_back(*entry);
    }
    entries.push_back(std::string("LC_ALL=") + fixed_locale());
    return entries;
}

// The child leads a process group of its own, so that the helpers it starts
// (tar's decompressor, tar's own reader) can be ended with it.
int set_up_spawn(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes, const ChildStreams& streams)
{
    // Every source descriptor is above 2 and close-on-exec: dup2 gives the
    // child a plain copy in the standard slot, and exec drops the original.
    if (streams.input >= 0) {
        if (const int error = posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO)) return error;
    }
    if (streams.output >= 0) {
        if (const int error = posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO)) return error;
    }
    if (streams.error >= 0) {
        if (const int error = posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO)) return error;
    }
    // Not everything open here is close-on-exec (the toolkit's wake-up pipe,
    // files a library opened): a root command gets its three streams only.
    if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1)) return error;
    // We ignore SIGPIPE so that a child that quits early cannot kill us; the
    // child must not inherit that, or a tool writing into a closed pipe would
    // spin on EPIPE instead of ending. Nor may it inherit a blocked signal.
    sigset_t defaulted;
    sigemptyset(&defaulted);
    sigaddset(&defaulted, SIGPIPE);
    if (const int error = posix_spawnattr_setsigdefault(&attributes, &defaulted)) return error;
    sigset_t unblocked;
    sigemptyset(&unblocked);
    if (const int error = posix_spawnattr_setsigmask(&attributes, &unblocked)) return error;
    if (const int error = posix_spawnattr_setpgroup(&attributes, 0)) return error;
    return posix_spawnattr_setflags(&attributes,
                                    POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

// posix_spawnp looks the program up on PATH as a shell would and reports a
// failed exec (not found, not executable) as its own error, so a missing tool
// is a start failure and never a child that "exited with 127".
int spawn_child(const std::string& program, const std::vector<std::string>& args, const ChildStreams& streams,
                pid_t& pid)
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int error = posix_spawn_file_actions_init(&actions)) return error;
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    int error = set_up_spawn(actions, attributes, streams);
    if (error == 0) error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// A child that quits without reading its input turns our write into EPIPE and
// a SIGPIPE. The program ignores SIGPIPE, but the runner does not rely on
// that: the signal is blocked for this thread during the write and, if the
// write raised it, taken off again before the mask is restored.
ssize_t write_to_child(int descriptor, std::string_view bytes)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous_mask);
    sigset_t pending_before;
    sigpending(&pending_before);

    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    const int write_error = errno;
    if (written < 0 && write_error == EPIPE && !sigismember(&pending_before, SIGPIPE)) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    errno = write_error;
    return written;
}

// One step of feeding the input; closes it when all is written or the child
// can take no more. A child that never reads just leaves the pipe open until
// it ends, which closes its end and fails the next write.
void feed_input(UniqueFd& input, std::string_view text, std::size_t& sent)
{
    const ssize_t written = write_to_child(input.fd, text.substr(sent));
    if (written >= 0) {
        sent += static_cast<std::size_t>(written);
        if (sent == text.size()) input.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
        input.reset();
    }
}

// The last `limit` bytes of a stream. Bytes are dropped from the front only
// once twice the limit is held, so each byte is copied a few times at most and
// the memory stays under twice the limit.
struct StreamTail {
    explicit StreamTail(std::size_t kept) : limit(kept) {}

    std::size_t limit;
    std::string bytes;
    bool cut = false;          // bytes were dropped from the front
    bool cut_at_line = false;  // the last byte dropped was a line feed

    void append(std::string_view more)
    {
        if (more.size() >= limit) {
            const std::size_t dropped = more.size() - limit;
            if (dropped > 0 || !bytes.empty()) {
                cut = true;
                cut_at_line = (dropped > 0 ? more[dropped - 1] : bytes.back()) == '\n';
            }
            bytes.assign(more.substr(dropped));
            return;
        }
        bytes.append(more);
        if (bytes.size() > 2 * limit) drop_front(bytes.size() - limit);
    }

    void drop_front(std::size_t count)
    {
        cut = true;
        cut_at_line = bytes[count - 1] == '\n';
        bytes.erase(0, count);
    }

    // At most `limit` bytes; a stream that was cut starts on a new line, or,
    // with no line feed left to start from, on a whole UTF-8 character.
    std::string take()
    {
        if (bytes.size() > limit) drop_front(bytes.size() - limit);
        if (cut && !cut_at_line) {
            const std::size_t line_feed = bytes.find('\n');
            if (line_feed != std::string::npos && line_feed + 1 < bytes.size()) {
                bytes.erase(0, line_feed + 1);
            } else {
                std::size_t continuation = 0;
                while (continuation < 3 && continuation < bytes.size() &&
                       (static_cast<unsigned char>(bytes[continuation]) & 0xC0) == 0x80) {
                    ++continuation;
                }
                bytes.erase(0, continuation);
            }
        }
        return std::move(bytes);
    }
};

// What becomes of what the child writes to one pipe: its end kept, or handed
// to a scan that may say it has seen enough.
struct OutputSink {
    StreamTail* kept = nullptr;
    const std::function<bool(std::string_view)>* scan = nullptr;
};

// Reads what is there into `sink`. False when the scan wants no more.
bool read_output(UniqueFd& output, const OutputSink& sink)
{
    char buffer[65536];
    const ssize_t count = ::read(output.fd, buffer, sizeof buffer);
    if (count > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(count));
        if (sink.scan != nullptr) return (*sink.scan)(bytes);
        sink.kept->append(bytes);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        output.reset();
    }
    return true;
}

// How often a scan of the output is asked whether to go on while nothing arrives.
constexpr int scan_interval_ms = 100;

// Feeds the input and reads both outputs together, waiting on whichever is
// ready: a child that fills its error pipe while we wait on its output pipe
// (or that writes before it has read all its input) would otherwise wait for
// us forever while we wait for it.
//
// When the scan of the output has seen enough, our end of that pipe is closed
// and the child is told to end, so it neither blocks on a full pipe nor goes
// on reading a large input for nothing.
void exchange_with_child(pid_t pid, UniqueFd& input, std::string_view text, UniqueFd& output,
                         const OutputSink& output_sink, UniqueFd& error, StreamTail& error_tail)
{
    std::size_t sent = 0;
    if (input.fd >= 0 && text.empty()) input.reset();
    while (input.fd >= 0 || output.fd >= 0 || error.fd >= 0) {
        pollfd watched[3];
        nfds_t count = 0;
        const auto watch = [&](const UniqueFd& descriptor, short events) {
            watched[count].fd = descriptor.fd;
            watched[count].events = events;
            watched[count].revents = 0;
            ++count;
        };
        watch(input, POLLOUT);
        watch(output, POLLIN);
        watch(error, POLLIN);
        // poll skips entries whose descriptor is negative. A scan is asked
        // again now and then, even when the child is quiet.
        const bool scanning = output_sink.scan != nullptr && output.fd >= 0;
        const int ready = ::poll(watched, count, scanning ? scan_interval_ms : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Cannot wait any more: closing our ends lets the child finish.
            input.reset();
            output.reset();
            error.reset();
            break;
        }
        if (watched[0].revents != 0) feed_input(input, text, sent);
        const bool go_on = ready == 0 && scanning    ? (*output_sink.scan)(std::string_view())
                           : watched[1].revents != 0 ? read_output(output, output_sink)
                                                     : true;
        if (!go_on) {
            output.reset();
            // The whole group: a helper of the child's that is blocked (in
            // opening a pipe nobody writes to, say) would keep the error
            // pipe open and this call waiting.
            ::kill(-pid, SIGTERM);
        }
        if (watched[2].revents != 0) read_output(error, OutputSink{&error_tail});
    }
}

int wait_for_exit_code(LiveChildren* children, pid_t pid)
{
    const int status = reap_child(children, pid);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A NUL would silently cut an argument short: the child would get something
// other than what was asked for.
std::optional<StartFailure> refuse_held_nul(const std::string& program, const std::vector<std::string>& args,
                                            const CommandOutput& output)
{
    if (holds_nul(program)) return StartFailure{EINVAL, program};
    for (const std::string& arg : args) {
        if (holds_nul(arg)) return StartFailure{EINVAL, program};
    }
    const auto* to_file = std::get_if<FileOutput>(&output);
    if (to_file != nullptr && holds_nul(to_file->path)) return StartFailure{EINVAL, to_file->path};
    return std::nullopt;
}

// Our ends of the child's streams, and the descriptors it gets as 0, 1 and 2.
struct ChildEnds {
    UniqueFd file;
    UniqueFd given_input;
    Pipe input_pipe;
    Pipe output_pipe;
    Pipe error_pipe;
    ChildStreams streams;
};

int open_input(const CommandInput& input, ChildEnds& ends)
{
    if (std::holds_alternative<TextInput>(input)) {
        if (const int error = make_pipe(ends.input_pipe)) return error;
        // Our end never blocks: the exchange waits for room with poll, so it
        // can keep draining the outputs meanwhile.
        if (::fcntl(ends.input_pipe.write_end.fd, F_SETFL, O_NONBLOCK) != 0) return errno;
        ends.streams.input = ends.input_pipe.read_end.fd;
    } else if (const auto* given = std::get_if<DescriptorInput>(&input)) {
        // A copy of our own, above 2 and close-on-exec like every other source
        // of the child's streams; it shares the caller's offset.
        const int copy = ::fcntl(given->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (copy < 0) return errno;
        ends.given_input = UniqueFd(copy);
        ends.streams.input = ends.given_input.fd;
    }
    return 0;
}

// Opens what the child's streams come from and go to. A failure names what
// could not be done: the log file, else the program.
std::optional<StartFailure> open_child_streams(const std::string& program, const CommandInput& input,
                                               const CommandOutput& output, ChildEnds& ends)
{
    if (const auto* to_file = std::get_if<FileOutput>(&output)) {
        if (const int error = open_output_file(to_file->path, ends.file)) return StartFailure{error, to_file->path};
    }
    if (const int error = open_input(input, ends)) return StartFailure{error, program};
    if (ends.file.fd >= 0) {
        // One open file for both streams: they share its offset, so their
        // writes land in the order the child makes them.
        ends.streams.output = ends.file.fd;
        ends.streams.error = ends.file.fd;
    } else {
        if (const int error = make_pipe(ends.output_pipe)) return StartFailure{error, program};
        if (const int error = make_pipe(ends.error_pipe)) return StartFailure{error, program};
        ends.streams.output = ends.output_pipe.write_end.fd;
        ends.streams.error = ends.error_pipe.write_end.fd;
    }
    return std::nullopt;
}

// Starts the child on `ends`, feeds it, drains it and reaps it; `child`
// reaps it should the call be left early.
CommandOutcome spawn_and_exchange(const std::string& program, const std::vector<std::string>& args,
                                  const CommandInput& input, const CommandOutput& output, ChildEnds& ends,
                                  ChildGuard& child)
{
    pid_t pid = -1;
    LiveChildren* const children = attached_children.load();
    // Every child leads a group of its own, so it can be stopped half-way
    // together with whatever it started: a scanned one when the scan has
    // seen enough, any one when the run is stopped.
    if (const int error = start_child(
            children, [&](pid_t& started) { return spawn_child(program, args, ends.streams, started); }, pid)) {
        return StartFailure{error, program};
    }
    child.children = children;
    child.pid = pid;

    // The child holds its own copies now; ours would keep the pipes from
    // ever reporting end of file.
    ends.input_pipe.read_end.reset();
    ends.given_input.reset();
    ends.output_pipe.write_end.reset();
    ends.error_pipe.write_end.reset();
    ends.file.reset();

    StreamTail output_tail(kept_output_bytes);
    StreamTail error_tail(kept_error_bytes);
    OutputSink output_sink{&output_tail};
    if (const auto* scan_output = std::get_if<ScanOutput>(&output)) output_sink.scan = &scan_output->scan;
    const auto* text_input = std::get_if<TextInput>(&input);
    exchange_with_child(pid, ends.input_pipe.write_end, text_input != nullptr ? std::string_view(text_input->text) : "",
                        ends.output_pipe.read_end, output_sink, ends.error_pipe.read_end, error_tail);

    CommandResult result;
    result.exit_code = wait_for_exit_code(children, pid);
    child.pid = -1;
    result.stdout_text = to_valid_utf8(output_tail.take());
    result.stderr_text = to_valid_utf8(error_tail.take());
    return result;
}

CommandOutcome run_started_command(const std::string& program, const std::vector<std::string>& args,
                                   const CommandInput& input, const CommandOutput& output)
{
    if (std::optional<StartFailure> refused = refuse_held_nul(program, args, output)) return std::move(*refused);
    // Declared before the ends, so an early leave closes them first (see ChildGuard).
    ChildGuard child;
    ChildEnds ends;
    if (std::optional<StartFailure> failed = open_child_streams(program, input, output, ends)) {
        return std::move(*failed);
    }
    return spawn_and_exchange(program, args, input, output, ends, child);
}

// Only an allocation can throw in here. No exception may reach a worker
// thread's edge or the event loop; the caller gets a failure it already
// handles. The name is left out: copying it could throw again.
template <typename Work>
CommandOutcome without_exceptions(const Work& work)
{
    try {
        return work();
    } catch (...) {
        return StartFailure{ENOMEM, std::string()};
    }
}

}  // namespace

RunnerAttachment::RunnerAttachment(LiveChildren& children) : outer_(attached_children.exchange(&children)) {}

RunnerAttachment::~RunnerAttachment() { attached_children.store(outer_); }

CommandOutcome run_command(const std::string& program, const std::vector<std::string>& args, const CommandInput& input,
                           const CommandOutput& output)
{
    return without_exceptions([&] { return run_started_command(program, args, input, output); });
}

CommandOutcome run_sudo(const SudoPassword& password, const std::string& program, const std::vector<std::string>& args,
                        const CommandOutput& output)
{
    return without_exceptions([&] {
        std::vector<std::string> sudo_args;
        sudo_args.reserve(args.size() + 3);
        // -k: a ticket cached for this terminal would let sudo run the
        // command without reading the password, so any typed text would pass
        // the check and the line would reach the command itself.
        sudo_args.push_back("-k");
        sudo_args.push_back("-S");
        sudo_args.push_back(program);
        sudo_args.insert(sudo_args.end(), args.begin(), args.end());
        // -S makes sudo read the password from standard input, the only
        // place for it that no other user of the machine can see.
        TextInput line{password.text + "\n"};
        CommandOutcome outcome = run_started_command("sudo", sudo_args, line, output);
        wipe_text(line.text);
        return outcome;
    });
}
