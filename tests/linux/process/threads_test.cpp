// The program's threads: work runs on a thread of its own, nothing it throws
// leaves it, and where no thread can be made the helper says so and the work
// is still the caller's to run.
#include "linux/process/threads.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// A sanitizer maps terabytes of shadow memory up front: under a limit on the
// address space it cannot start at all, let alone make a thread.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The address space this process has mapped, in bytes; 0 when unknown.
rlim_t mapped_bytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// What the child found, as bits of its exit status.
constexpr int thread_made = 1;
constexpr int work_ran = 2;
constexpr int work_ran_too_soon = 4;
constexpr int limit_not_set = 64;

// The C library keeps the stacks of ended threads for the next ones, and a
// child inherits them: threads that wait for good take them all, until one
// had to have a stack mapped anew. At most 64 (the cache holds 40 MiB by default).
void hold_kept_stacks()
{
    int never_written[2];
    if (pipe(never_written) != 0) return;
    for (int held = 0; held < 64; ++held) {
        const rlim_t before = mapped_bytes();
        std::thread([end = never_written[0]] {
            char byte;
            while (read(end, &byte, 1) != 0) {
            }
        }).detach();
        if (mapped_bytes() >= before + 1024 * 1024) return;
    }
}

// Runs `attempt` in a child whose address space has room for a little more
// heap but not for a thread's stack (8 MiB by default, and never below
// 1 MiB), and returns the child's exit status.
int exit_status_without_room_for_threads(const std::function<int()>& attempt)
{
    const pid_t child = fork();
    if (child == 0) {
        hold_kept_stacks();
        const rlim_t mapped = mapped_bytes();
        const rlimit limit{mapped + 512 * 1024, mapped + 512 * 1024};
        if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(limit_not_set);
        _exit(attempt());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StartThread, RunsTheWorkOnAThreadOfItsOwnAndKeepsWhatItThrowsThere)
{
    for (const bool joinable : {false, true}) {
        SCOPED_TRACE(joinable ? "joinable" : "detached");
        auto ran_on = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> ran = ran_on->get_future();
        const std::function<void()> work = [ran_on] {
            ran_on->set_value(std::this_thread::get_id());
            throw std::runtime_error("must not end the program");
        };
        std::jthread thread;
        ASSERT_TRUE(joinable ? start_joinable_thread(thread, work) : start_detached_thread(work));
        EXPECT_EQ(thread.joinable(), joinable);
        EXPECT_NE(ran.get(), std::this_thread::get_id());
    }
}

TEST(StartThread, SaysWhenNoThreadCanBeMadeAndLeavesTheWorkToTheCaller)
{
    if (sanitized)
        GTEST_SKIP() << "skipped: a sanitizer's shadow memory does not fit under a limit on the address space";
    const struct {
        const char* name;
        std::function<bool(const std::function<void()>&)> start;
    } cases[] = {
        {"detached", [](const std::function<void()>& work) { return start_detached_thread(work); }},
        {"joinable",
         [](const std::function<void()>& work) {
             std::jthread thread;
             const bool made = start_joinable_thread(thread, work);
             // Left as it was: nothing to join.
             return made || thread.joinable();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = exit_status_without_room_for_threads([&c] {
            static std::atomic<bool> ran{false};
            const std::function<void()> work = [] { ran = true; };
            if (c.start(work)) return thread_made;
            if (ran) return work_ran_too_soon;
            // The caller's fallback: the work, still whole, runs here.
            work();
            return ran ? work_ran : 0;
        });
        ASSERT_NE(status, limit_not_set) << "the child could not lower its address space";
        EXPECT_EQ(status, work_ran) << "1: a thread was made; 4: the work ran though no thread was made; 0: "
                                       "the caller's work was lost";
    }
}

}  // namespace
