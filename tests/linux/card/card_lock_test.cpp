// The lock that keeps two copies of the program off one card: its folder and
// file are root's, made on first use; a holder of any user is seen, named
// and refuses; the look before the question never disturbs a take; and
// anything planted where the lock lives refuses the run, never unlocks it.
#include "linux/card/card_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/card_lock_folder.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"

using test_kit::TempDir;

namespace {

const std::string device = "/dev/sdz";
// Another user, for what is planted and for a holder: nobody.
constexpr uid_t other_user = 65534;
const SudoPassword password{"any password"};

constexpr const char* needs_root = "skipped: needs root, for sudo to make the lock folder and to act as another user";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Shape {
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const Shape&) const = default;
};

Shape shape_of(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {info.st_ino, info.st_mode, info.st_uid};
}

// A process of another user holding a lock on `path` with `operation` until
// it is dropped; its pid, or -1 when it could not take the lock.
struct Holder {
    pid_t pid = -1;
    int release = -1;  // closing it ends the holder
    Holder(const std::string& path, int operation)
    {
        int ready[2];
        int hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        const pid_t child = ::fork();
        if (child == 0) {
            // Its own copy of the test's end would keep the read below from ever seeing the end.
            ::close(hold[1]);
            if (::setgid(other_user) != 0 || ::setuid(other_user) != 0) ::_exit(2);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, operation | LOCK_NB) != 0) ::_exit(3);
            char byte = 'x';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
            // Until the test closes its end.
            ::_exit(::read(hold[0], &byte, 1) < 0 ? 5 : 0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        release = hold[1];
        char byte = 0;
        if (child > 0 && ::read(ready[0], &byte, 1) == 1) pid = child;
        ::close(ready[0]);
    }
    ~Holder()
    {
        ::close(release);
        int status = 0;
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
};

// What the look before the question tells another user's copy, run as that user.
std::optional<std::string> refusal_seen_by_other_user(const std::string& lock_directory)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(other_user) != 0 || ::setuid(other_user) != 0) ::_exit(2);
        const std::optional<std::string> refusal = refuse_card_in_use(device, lock_directory);
        if (refusal && ::write(out[1], refusal->data(), refusal->size()) < 0) ::_exit(3);
        ::_exit(refusal ? 1 : 0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return "the child could not become another user";
    return WEXITSTATUS(status) == 1 ? std::optional<std::string>(text) : std::nullopt;
}

std::string name_of(uid_t uid)
{
    const struct passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string in_use_by(pid_t pid, uid_t uid)
{
    return "Another Quorvane window (of this or another user) is installing on /dev/sdz right now (process " +
           std::to_string(pid) + " of user " + name_of(uid) +
           " holds its lock). Wait until it has finished, or pick another card.";
}

TEST(CardLock, LivesInAFolderOfItsOwnNamedAfterTheDisksKernelName)
{
    EXPECT_EQ(card_lock_path("/dev/mmcblk0", "/run/lock"), "/run/lock/quorvane/mmcblk0.lock");
    EXPECT_EQ(card_lock_folder("/tmp"), "/tmp/quorvane");
    // Not in /run/lock, where any user could plant the folder first.
    EXPECT_EQ(card_lock_folder(), "/run/quorvane");
    EXPECT_EQ(card_lock_path("/dev/sdb"), "/run/quorvane/sdb.lock");
}

TEST(CardLock, TheFolderAndFileAreMadeByRootOnFirstUseAndAHolderRefusesOthers)
{
    if (!test_kit::is_root()) GTEST_SKIP() << needs_root;
    const TempDir locks;
    const std::string folder = card_lock_folder(locks.path);
    const std::string path = card_lock_path(device, locks.path);
    // The look before the question makes nothing.
    EXPECT_FALSE(refuse_card_in_use(device, locks.path));
    EXPECT_EQ(shape_of(folder), Shape{});

    // Made 0755 and 0644 whatever the umask, so every other user's copy can open the file.
    const mode_t old_mask = ::umask(077);
    CardLockAttempt first = take_card_lock(password, device, locks.path);
    ::umask(old_mask);
    ASSERT_FALSE(first.refusal) << *first.refusal;
    ASSERT_GE(first.lock.file.fd, 0);
    EXPECT_EQ(shape_of(folder).mode, S_IFDIR | 0755U);
    EXPECT_EQ(shape_of(folder).owner, 0U);
    const Shape made = shape_of(path);
    EXPECT_EQ(made.mode, S_IFREG | 0644U);
    EXPECT_EQ(made.owner, 0U);

    // Another open of the file stands for another copy of the program.
    const std::optional<std::string> seen = refuse_card_in_use(device, locks.path);
    EXPECT_EQ(seen, in_use_by(::getpid(), 0));
    const CardLockAttempt second = take_card_lock(password, device, locks.path);
    EXPECT_EQ(second.refusal, seen);
    EXPECT_LT(second.lock.file.fd, 0);
    // Another card is free all the while.
    EXPECT_FALSE(take_card_lock(password, "/dev/sdy", locks.path).refusal);

    first.lock.file.reset();
    EXPECT_FALSE(refuse_card_in_use(device, locks.path));
    const CardLockAttempt third = take_card_lock(password, device, locks.path);
    EXPECT_FALSE(third.refusal);
    EXPECT_GE(third.lock.file.fd, 0);
    // The file a holder has open is never replaced.
    EXPECT_EQ(shape_of(path), made);
}

// Any user can open the root's lock file and lock it: such a holder is seen
// before the question, shared or not, and named.
TEST(CardLock, AnotherUsersHolderIsNamedBeforeTheQuestionAndAtTheTake)
{
    if (!test_kit::is_root()) GTEST_SKIP() << needs_root;
    const test_kit::CardLockFolder locks({device});
    ASSERT_TRUE(locks.ready);
    ASSERT_EQ(::chmod(locks.directory.path.c_str(), 0755), 0);
    for (const int operation : {LOCK_EX, LOCK_SH}) {
        SCOPED_TRACE(operation == LOCK_EX ? "exclusive" : "shared");
        const Holder holder(card_lock_path(device, locks.directory.path), operation);
        ASSERT_GT(holder.pid, 0);
        EXPECT_EQ(refuse_card_in_use(device, locks.directory.path), in_use_by(holder.pid, other_user));
        EXPECT_EQ(refusal_seen_by_other_user(locks.directory.path), in_use_by(holder.pid, other_user));
        const CardLockAttempt attempt = take_card_lock(password, device, locks.directory.path);
        EXPECT_EQ(attempt.refusal, in_use_by(holder.pid, other_user));
        EXPECT_LT(attempt.lock.file.fd, 0);
    }
}

// Another window looks again and again while this one takes and lets go:
// no take may fail for it.
TEST(CardLock, ALookBeforeTheQuestionNeverMakesATakeFail)
{
    if (!test_kit::is_root()) GTEST_SKIP() << needs_root;
    const test_kit::CardLockFolder locks({device});
    ASSERT_TRUE(locks.ready);
    const pid_t looker = ::fork();
    if (looker == 0) {
        for (int look = 0; look < 20000; ++look) refuse_card_in_use(device, locks.directory.path);
        ::_exit(0);
    }
    ASSERT_GT(looker, 0);
    int takes = 0;
    int failed = 0;
    int status = 0;
    while (::waitpid(looker, &status, WNOHANG) == 0 && takes < 200000) {
        ++takes;
        if (take_card_lock(password, device, locks.directory.path).refusal) ++failed;
    }
    EXPECT_EQ(failed, 0) << "of " << takes << " takes";
}

// Whatever another user planted where the lock lives, a run is refused
// with the path, or locks safely where the plant does not matter; the plant
// stays as it was, and a refused run holds nothing.
TEST(CardLock, WhatIsPlantedWhereTheLockLivesRefusesTheRunOrDoesNotMatter)
{
    if (!test_kit::is_root()) GTEST_SKIP() << needs_root;
    const struct {
        const char* what;
        const char* planted;  // in the folder that stands for /run/lock
        void (*plant)(const std::string& directory, const std::string& path);
        const char* named;  // in the refusal; null: the run locks its card
    } cases[] = {
        {"another user's 0600 file at the old name", "quorvane-sdz.lock",
         [](const std::string&, const std::string& path) {
             test_kit::write_file(path, "", 0600);
             ASSERT_EQ(::chown(path.c_str(), other_user, other_user), 0);
         },
         nullptr},
        {"another user's folder at the folder's name", "quorvane",
         [](const std::string&, const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
             ASSERT_EQ(::chown(path.c_str(), other_user, other_user), 0);
         },
         "quorvane"},
        {"a link to a folder of root's at the folder's name", "quorvane",
         [](const std::string& directory, const std::string& path) {
             ASSERT_EQ(::mkdir((directory + "/elsewhere").c_str(), 0755), 0);
             ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
             ASSERT_EQ(::lchown(path.c_str(), other_user, other_user), 0);
         },
         "quorvane"},
        {"a folder of root's that others can write", "quorvane",
         [](const std::string&, const std::string& path) {
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
             ASSERT_EQ(::chmod(path.c_str(), 01777), 0);
         },
         "quorvane"},
        {"a pipe at the folder's name", "quorvane",
         [](const std::string&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "quorvane"},
        {"another user's 0600 file at the folder's name", "quorvane",
         [](const std::string&, const std::string& path) {
             test_kit::write_file(path, "", 0600);
             ASSERT_EQ(::chown(path.c_str(), other_user, other_user), 0);
         },
         "quorvane"},
        {"a link at the lock file's name", "quorvane/sdz.lock",
         [](const std::string& directory, const std::string& path) {
             ASSERT_EQ(::mkdir((directory + "/quorvane").c_str(), 0755), 0);
             ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
         },
         "quorvane/sdz.lock"},
        {"a pipe at the lock file's name", "quorvane/sdz.lock",
         [](const std::string& directory, const std::string& path) {
             ASSERT_EQ(::mkdir((directory + "/quorvane").c_str(), 0755), 0);
             ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
         },
         "quorvane/sdz.lock"},
        {"another user's file at the lock file's name", "quorvane/sdz.lock",
         [](const std::string& directory, const std::string& path) {
             ASSERT_EQ(::mkdir((directory + "/quorvane").c_str(), 0755), 0);
             test_kit::write_file(path, "", 0644);
             ASSERT_EQ(::chown(path.c_str(), other_user, other_user), 0);
         },
         "quorvane/sdz.lock"},
        {"a folder at the lock file's name", "quorvane/sdz.lock",
         [](const std::string& directory, const std::string& path) {
             ASSERT_EQ(::mkdir((directory + "/quorvane").c_str(), 0755), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
         },
         "quorvane/sdz.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TempDir locks;
        const std::string planted = locks.file(c.planted);
        c.plant(locks.path, planted);
        const Shape before = shape_of(planted);

        const std::optional<std::string> seen = refuse_card_in_use(device, locks.path);
        const CardLockAttempt attempt = take_card_lock(password, device, locks.path);
        if (c.named == nullptr) {
            EXPECT_FALSE(seen) << *seen;
            ASSERT_FALSE(attempt.refusal) << *attempt.refusal;
            EXPECT_GE(attempt.lock.file.fd, 0);
            EXPECT_EQ(shape_of(card_lock_path(device, locks.path)).owner, 0U);
        } else {
            const std::string start =
                "Could not make sure that no other Quorvane window is installing on /dev/sdz: " + locks.file(c.named);
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->substr(0, start.size()), start) << *seen;
            EXPECT_TRUE(contains(*seen, ". Nothing was changed.")) << *seen;
            // The way out is named: what root must remove.
            EXPECT_TRUE(contains(*seen, " To go on, remove " + locks.file(c.named) + " as root (sudo rm -r " +
                                            locks.file(c.named) + "), then press Start again."))
                << *seen;
            ASSERT_TRUE(attempt.refusal);
            EXPECT_EQ(attempt.refusal, seen);
            EXPECT_LT(attempt.lock.file.fd, 0);
        }
        EXPECT_EQ(shape_of(planted), before);
    }
}

// Root's file that the user's copy cannot open (a mode a hand made): the
// user reads which file, not a run without a lock.
TEST(CardLock, ALockFileTheUserCannotOpenRefusesWithItsPath)
{
    if (!test_kit::is_root()) GTEST_SKIP() << needs_root;
    const test_kit::CardLockFolder locks({device});
    ASSERT_TRUE(locks.ready);
    ASSERT_EQ(::chmod(locks.directory.path.c_str(), 0755), 0);
    const std::string path = card_lock_path(device, locks.directory.path);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(refusal_seen_by_other_user(locks.directory.path),
              "Could not make sure that no other Quorvane window is installing on /dev/sdz: " + path +
                  " could not be opened (Permission denied). Nothing was changed. To go on, remove " + path +
                  " as root (sudo rm -r " + path + "), then press Start again.");
}

}  // namespace
