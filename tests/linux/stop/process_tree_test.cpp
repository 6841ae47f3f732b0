// Reading /proc/<pid>/stat and walking the processes below a few: fixtures
// for the odd names, this very process and a real child of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "linux/stop/process_tree.h"

namespace {

// The fields after the name up to the start time, which is the 22nd field.
const std::string after_state = " 1 4242 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10 1";

TEST(ParseProcessStat, ReadsPidParentGroupStartAndName)
{
    const struct {
        std::string line;
        std::optional<std::string> name;  // nothing when the line must be refused
    } cases[] = {
        {"4243 (tar) S" + after_state, "tar"}, {"4243 (a (b) c) S" + after_state, "a (b) c"},
        {"4243 () Z" + after_state, ""},       {"4243 (tar) S 1 4242", std::nullopt},
        {"tar S" + after_state, std::nullopt}, {"x4243 (tar) S" + after_state, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ProcessEntry> entry = parse_process_stat(c.line);
        ASSERT_EQ(entry.has_value(), c.name.has_value());
        if (!entry) continue;
        EXPECT_EQ(entry->pid, 4243);
        EXPECT_EQ(entry->parent, 1);
        EXPECT_EQ(entry->group, 4242);
        EXPECT_EQ(entry->started, 987654u);
        EXPECT_EQ(entry->name, *c.name);
    }
}

TEST(DescendantsOf, FindsEveryGenerationWhateverTheOrderOfTheList)
{
    const auto entry = [](pid_t pid, pid_t parent) { return ProcessEntry{pid, parent, pid, 'S', 0, "p"}; };
    // 40's grandchild 43 is listed before its parent 42; 50 is no kin.
    const std::vector<ProcessEntry> all = {entry(43, 42), entry(41, 40), entry(42, 41),
                                           entry(50, 1),  entry(40, 1),  entry(44, 40)};
    std::vector<pid_t> found;
    for (const ProcessEntry& process : descendants_of(all, {40})) found.push_back(process.pid);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<pid_t>{41, 42, 43, 44}));
    EXPECT_TRUE(descendants_of(all, {43}).empty());
    EXPECT_EQ(describe_processes({entry(41, 40), entry(43, 42)}), "41 (p), 43 (p)");
}

// This very process, its start time, and a child that has ended.
TEST(ReadProcess, SeesTheLivingAndNotTheGone)
{
    const std::optional<ProcessEntry> me = read_process(::getpid());
    ASSERT_TRUE(me.has_value());
    EXPECT_EQ(me->parent, ::getppid());
    EXPECT_TRUE(still_runs(*me));
    ProcessEntry other_start = *me;
    other_start.started += 1;
    EXPECT_FALSE(still_runs(other_start)) << "a pid taken again must not count as the same process";

    bool listed = false;
    for (const ProcessEntry& entry : list_processes()) listed = listed || entry.pid == ::getpid();
    EXPECT_TRUE(listed);

    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(read_process(child).has_value());
}

}  // namespace
