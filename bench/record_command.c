// Stands first on PATH under the names of the commands the benchmark times
// (sudo, lsblk, udevadm, ls, tar): runs the real command with the same arguments,
// standard input and outputs, and appends one line per call to the log
// ../commands.log beside its own directory. The password passes through the
// inherited standard input untouched: this program never reads it.
//
// A line: name, start and end (seconds since the epoch), exit status, the
// caller's own CPU ticks (user + system, without its children) at start and
// end, the caller's peak resident memory in KiB at the end, and the arguments.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// utime + stime of a process, from /proc/<pid>/stat (fields 14 and 15).
static long long cpu_ticks_of(pid_t pid)
{
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE* file = fopen(path, "re");
    if (!file) return -1;
    const size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = 0;
    // The name in parentheses may hold blanks; the fields count from after it.
    const char* after = strrchr(text, ')');
    if (!after) return -1;
    long long utime = 0, stime = 0;
    if (sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return -1;
    return utime + stime;
}

static long peak_kib_of(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* file = fopen(path, "re");
    if (!file) return -1;
    long kib = -1;
    while (fgets(line, sizeof line, file)) {
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    fclose(file);
    return kib;
}

// The real command: the first of these directories that holds it. Our own
// directory is never among them, so we cannot call ourselves.
static const char* real_path_of(const char* name, char* path, size_t size)
{
    const char* directories[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    for (size_t i = 0; i < sizeof directories / sizeof directories[0]; ++i) {
        snprintf(path, size, "%s/%s", directories[i], name);
        if (access(path, X_OK) == 0) return path;
    }
    return NULL;
}

int main(int argc, char** argv)
{
    (void)argc;
    const pid_t caller = getppid();
    const double start = now();
    const long long ticks_before = cpu_ticks_of(caller);

    char name_copy[PATH_MAX];
    snprintf(name_copy, sizeof name_copy, "%s", argv[0]);
    const char* name = basename(name_copy);
    char real[PATH_MAX];
    if (!real_path_of(name, real, sizeof real)) {
        fprintf(stderr, "record_command: no real %s\n", name);
        return 127;
    }

    const pid_t child = fork();
    if (child < 0) return 126;
    if (child == 0) {
        execv(real, argv);
        _exit(127);
    }
    // Like a shell running a command: the caller's ctrl-c reaches the child.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double end = now();
    const long long ticks_after = cpu_ticks_of(caller);
    const long peak = peak_kib_of(caller);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    char self[PATH_MAX], log_path[PATH_MAX + 32];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        snprintf(log_path, sizeof log_path, "%s/../commands.log", dirname(self));
        char line[8192];
        int used = snprintf(line, sizeof line, "%s %.6f %.6f %d %lld %lld %ld", name, start, end, code, ticks_before,
                            ticks_after, peak);
        for (int i = 1; argv[i] && used < (int)sizeof line - 2; ++i) {
            used += snprintf(line + used, sizeof line - (size_t)used, " %s", argv[i]);
        }
        if (used > (int)sizeof line - 2) used = (int)sizeof line - 2;
        line[used++] = '\n';
        // One write with O_APPEND: lines of calls that overlap never mix.
        const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (write(fd, line, (size_t)used) < 0) {
            }
            close(fd);
        }
    }
    return code;
}
