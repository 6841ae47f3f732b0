// The whole chain of card operations on a real loop device, with the real
// sudo, parted, mkfs, mount and tar: the card must come out with the right
// table, filesystems and files, and a busy card must be left alone.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "linux/archive/archive_kind.h"
#include "linux/archive/archive_listing.h"
#include "linux/card/card_commands.h"
#include "linux/disk/card_layout.h"
#include "linux/process/command_runner.h"
#include "linux/disk/mount_table.h"
#include "linux/card/root_uuid.h"
#include "support/card_loop_device.h"
#include "support/leftovers.h"
#include "support/files.h"
#include "support/installation_commands.h"
#include "support/machine.h"
#include "support/temp_dir.h"
#include "support/listing_shortcuts.h"

namespace fs = std::filesystem;
using test_kit::unpack_archive;

using test_kit::CheckMount;
using test_kit::LeftoverCleanup;
using test_kit::LoopCard;
using test_kit::output_of;
using test_kit::read_file;
using test_kit::TempDir;
using test_kit::write_file;

namespace {

// The real sudo never asks root for a password; any text will do.
const SudoPassword password{"any password"};

const std::string odd_name = "a name with 'quotes' and \"double\"";

// A small root filesystem: boot files, modes, owners, a set-uid program, a
// symbolic link and a name with blanks and quotes.
void make_tree(const std::string& root)
{
    const auto file = [&](const std::string& path, const std::string& text, fs::perms mode) {
        write_file(root + "/" + path, text);
        fs::permissions(root + "/" + path, mode);
    };
    for (const char* dir : {"boot/overlays", "etc", "home/pi", "usr/bin", "usr/lib", "var/log"}) {
        fs::create_directories(root + "/" + dir);
    }
    fs::create_directory(root + "/home/pi/" + odd_name);
    fs::permissions(root, fs::perms(0755));
    file("boot/config.txt", "dtoverlay=vc4-kms-v3d\n", fs::perms(0755));
    const char blob[] = "\xd0\r\xfe\xed\0\0binary";
    file("boot/overlays/vc4.dtbo", std::string(blob, sizeof blob - 1), fs::perms(0755));
    file("etc/hostname", "raspberrypi\n", fs::perms(0600));
    file("home/pi/" + odd_name + "/file one.txt", "hello\n", fs::perms(0640));
    file("usr/bin/tool", "#!/bin/sh\necho tool\n", fs::perms(04755));
    file("usr/lib/libx.so.1", "library", fs::perms(0644));
    fs::create_symlink("libx.so.1", root + "/usr/lib/libx.so");
    fs::permissions(root + "/home/pi", fs::perms(0750));
    for (const std::string& path :
         std::vector<std::string>{"/home/pi", "/home/pi/" + odd_name, "/home/pi/" + odd_name + "/file one.txt"}) {
        EXPECT_EQ(::lchown((root + path).c_str(), 1000, 1000), 0) << path;
    }
}

// What a path in a tree is: kind, mode, owner and contents or link target.
struct Node {
    char kind = '?';  // d, f or l
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string data;
    bool operator==(const Node&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Node& node)
{
    return out << node.kind << " " << std::oct << node.mode << std::dec << " " << node.uid << ":" << node.gid << " "
               << node.data;
}

// Every path below `root`, relative to it.
std::map<std::string, Node> snapshot(const std::string& root)
{
    std::map<std::string, Node> nodes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        Node node;
        node.mode = info.st_mode & 07777;
        node.uid = info.st_uid;
        node.gid = info.st_gid;
        if (S_ISDIR(info.st_mode)) {
            node.kind = 'd';
        } else if (S_ISLNK(info.st_mode)) {
            node.kind = 'l';
            node.data = fs::read_symlink(entry.path()).string();
        } else {
            node.kind = 'f';
            node.data = read_file(entry.path().string());
        }
        // lexically: fs::relative would follow the symbolic links.
        nodes[entry.path().lexically_relative(root).string()] = node;
    }
    return nodes;
}

bool is_boot_file(const std::string& path) { return path.rfind("boot/", 0) == 0; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Sectors {
    long long start = 0;
    long long end = 0;
};

// `parted -m unit s print`: the disk's line, then one line per partition.
void expect_layout(const std::string& disk)
{
    const auto lines = lines_of(output_of("parted", {"-m", disk, "unit", "s", "print"}));
    ASSERT_EQ(lines.size(), 5u) << output_of("parted", {"-m", disk, "unit", "s", "print"});
    const auto fields = [](const std::string& line) {
        std::vector<std::string> parts;
        std::istringstream in(line);
        for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
        return parts;
    };
    const auto disk_fields = fields(lines[1]);
    ASSERT_GE(disk_fields.size(), 6u);
    EXPECT_EQ(disk_fields[5], "msdos");
    const long long total = std::stoll(disk_fields[1]);
    std::vector<Sectors> parts;
    for (int i = 0; i < 3; ++i) {
        const auto part = fields(lines[2 + i]);
        ASSERT_GE(part.size(), 3u);
        EXPECT_EQ(part[0], std::to_string(i + 1));
        parts.push_back({std::stoll(part[1]), std::stoll(part[2])});
    }
    // parted puts each boundary on the nearest MiB: 2048 sectors of 512 bytes.
    const long long mib = 2048;
    const auto near = [&](long long sector, double target) {
        return std::llabs(sector - static_cast<long long>(target)) <= mib;
    };
    EXPECT_LE(parts[0].start, mib);
    EXPECT_TRUE(near(parts[0].end + 1, 306e6 / 512)) << parts[0].end;
    EXPECT_EQ(parts[1].start, parts[0].end + 1);
    EXPECT_TRUE(near(parts[1].end + 1, 0.88 * static_cast<double>(total))) << parts[1].end;
    EXPECT_EQ(parts[2].start, parts[1].end + 1);
    EXPECT_LT(parts[2].end, total);
    EXPECT_TRUE(near(parts[2].end + 1, static_cast<double>(total))) << parts[2].end;
}

void expect_filesystem(const std::string& partition, const std::vector<std::string>& properties)
{
    const auto found = lines_of(output_of("blkid", {"-p", "-o", "export", partition}));
    for (const std::string& property : properties) {
        EXPECT_NE(std::find(found.begin(), found.end(), property), found.end()) << partition << " " << property;
    }
}

// Compares the card's partitions with the tree the archive was made from.
void expect_card_holds(const std::string& disk, const std::map<std::string, Node>& tree)
{
    const TempDir check;
    fs::create_directories(check.path + "/root");
    fs::create_directories(check.path + "/boot");
    const CheckMount root(disk + "p2", check.path + "/root");
    const CheckMount boot(disk + "p1", check.path + "/boot");
    ASSERT_TRUE(root.mounted() && boot.mounted());

    std::map<std::string, Node> root_side = snapshot(check.path + "/root");
    root_side.erase("lost+found");
    // The boot directory on root is only the mount point: it stays empty.
    ASSERT_TRUE(root_side.count("boot"));
    root_side.erase("boot");
    std::map<std::string, Node> expected_root;
    for (const auto& [path, node] : tree) {
        if (path != "boot" && !is_boot_file(path)) expected_root[path] = node;
    }
    EXPECT_EQ(root_side, expected_root);

    // FAT holds names and contents only.
    std::map<std::string, std::string> boot_side;
    for (const auto& [path, node] : snapshot(check.path + "/boot")) boot_side[path] = node.kind + node.data;
    std::map<std::string, std::string> expected_boot;
    for (const auto& [path, node] : tree) {
        if (is_boot_file(path)) expected_boot[path.substr(5)] = node.kind + node.data;
    }
    EXPECT_EQ(boot_side, expected_boot);
}

// tar's own comparison of the archive with the card's root partition, where
// owners, modes, times and contents are all kept: it finds no difference.
// The boot partition is FAT, which keeps none of those but the contents.
void expect_root_side_compares_clean(const std::string& disk, const std::string& archive,
                                     const std::vector<std::string>& filter)
{
    const TempDir check;
    const CheckMount root(disk + "p2", check.path);
    ASSERT_TRUE(root.mounted());
    std::vector<std::string> args{"--compare", "--numeric-owner", "--exclude=./boot", "-C", check.path};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {"-f", archive});
    const CommandOutcome outcome = run_command("tar", args, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->exit_code, 0);
    EXPECT_EQ(result->stdout_text + result->stderr_text, "");
}

// The operations in the order of an installation, up to the unpacking.
std::string install_up_to_unpacking(const std::string& disk, const std::string& archive, LeftoverCleanup& leftovers)
{
    const CardOutcome unmounted = unmount_card(password, disk);
    // Nothing was mounted, so umount complains; that is only information.
    if (unmounted) {
        EXPECT_EQ(unmounted->command, "umount " + disk + "p1");
    } else {
        ADD_FAILURE() << "umount of a partition that is not mounted should have failed";
    }

    const CardOutcome partitioned = make_partitions(password, disk);
    EXPECT_FALSE(partitioned) << describe_failure(*partitioned);
    const CardOutcome formatted = format_partitions(password, disk);
    EXPECT_FALSE(formatted) << describe_failure(*formatted);

    const std::string uuid = read_root_uuid(disk);
    leftovers.uuid = uuid;
    EXPECT_EQ(uuid + "\n", output_of("blkid", {"-s", "UUID", "-o", "value", disk + "p2"}));
    if (!is_valid_root_uuid(uuid)) {
        ADD_FAILURE() << "no root UUID for " << disk;
        return uuid;
    }
    const std::optional<std::string> unkept = refuse_unkept_root_filesystem(password, disk, uuid);
    EXPECT_FALSE(unkept) << *unkept;

    const CardOutcome mounted = mount_partitions(password, disk, uuid);
    EXPECT_FALSE(mounted) << describe_failure(*mounted);
    const CardOutcome unpacked = unpack_archive(password, uuid, archive);
    EXPECT_FALSE(unpacked) << describe_failure(*unpacked);
    return uuid;
}

class CardOnLoopDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
        // A directory with a blank in its name, so the archive's path needs to
        // reach tar as one argument.
        archives_dir = scratch.path + "/my images";
        fs::create_directories(scratch.path + "/tree");
        fs::create_directories(archives_dir);
        make_tree(scratch.path + "/tree");
        tree = snapshot(scratch.path + "/tree");
    }

    std::string make_archive(const std::string& name, const std::vector<std::string>& filter)
    {
        const std::string archive = archives_dir + "/" + name;
        std::vector<std::string> args{"-C", scratch.path + "/tree"};
        args.insert(args.end(), filter.begin(), filter.end());
        args.insert(args.end(), {"-cf", archive, "."});
        output_of("tar", args);
        return archive;
    }

    TempDir scratch;
    std::string archives_dir;
    std::map<std::string, Node> tree;
};

}  // namespace

TEST_F(CardOnLoopDevice, PreparesTheCardFromEachKindOfArchive)
{
    struct Archive {
        std::string name;
        std::vector<std::string> filter;
        bool dated_ahead;  // made on a board whose clock ran ahead: tar warns, and installs every member
        bool users_top;    // its top folder a user's: the boot mount below it is still the card's to unmount
    };
    // One of each kind in the program's table, packed as it says the tests pack one.
    std::vector<Archive> archives;
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        archives.push_back({"rootfs.tar." + kind.extension, kind.pack_arguments, false, false});
    }
    const ArchiveKind& gz = archive_kind_of(Compression::gzip);
    archives.push_back({"dated ahead by a user.tar." + gz.extension, gz.pack_arguments, true, true});
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.name);
        if (archive.dated_ahead) {
            const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24 * 365 * 10);
            for (const char* path : {"etc/hostname", "boot/config.txt"}) {
                fs::last_write_time(scratch.path + "/tree/" + path, ahead);
            }
        }
        const uid_t top_owner = archive.users_top ? 1000 : 0;
        ASSERT_EQ(::chown((scratch.path + "/tree").c_str(), top_owner, top_owner), 0);
        const std::string archive_path = make_archive(archive.name, archive.filter);
        LeftoverCleanup leftovers;
        const LoopCard card;
        ASSERT_NE(card.device(), "") << card.problem();
        const std::string& disk = card.device();

        const std::string uuid = install_up_to_unpacking(disk, archive_path, leftovers);
        ASSERT_TRUE(is_valid_root_uuid(uuid));
        const CardOutcome finished = finish_setup(password, disk, uuid, test_kit::read_back_archive(archive_path));
        EXPECT_FALSE(finished) << describe_failure(*finished);
        EXPECT_FALSE(fs::exists(mount_directory_of(uuid)));

        // tar listed every member in the log, which stays.
        const auto logged = lines_of(read_file(log_path_of(uuid)));
        for (const auto& [path, node] : tree) {
            const std::string member = "./" + path + (node.kind == 'd' ? "/" : "");
            EXPECT_NE(std::find(logged.begin(), logged.end(), member), logged.end()) << member;
        }

        expect_layout(disk);
        expect_filesystem(disk + "p1", {"TYPE=vfat", "VERSION=FAT32"});
        expect_filesystem(disk + "p2", {"TYPE=ext4"});
        expect_filesystem(disk + "p3", {"TYPE=swap"});
        expect_card_holds(disk, tree);
        expect_root_side_compares_clean(disk, archive_path, archive.filter);
    }
}

TEST_F(CardOnLoopDevice, LeavesABusyCardAndItsFilesInPlace)
{
    const std::string archive = make_archive("rootfs.tar.gz", {"-z"});
    LeftoverCleanup leftovers;
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string uuid = install_up_to_unpacking(card.device(), archive, leftovers);
    ASSERT_TRUE(is_valid_root_uuid(uuid));
    const std::string u = mount_directory_of(uuid);

    {
        // An open file keeps the root filesystem busy, as a file manager would.
        std::ifstream held(u + "/etc/hostname");
        ASSERT_TRUE(held.is_open());

        const CardOutcome finished = finish_setup(password, card.device(), uuid, test_kit::read_back_archive(archive));
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->command, "umount " + u);
        EXPECT_EQ(finished->reason, "exited with status 32");
        EXPECT_NE(finished->error_tail.find("busy"), std::string::npos) << finished->error_tail;
        EXPECT_TRUE(has_mount_at_or_below(u));
        EXPECT_EQ(read_file(u + "/etc/hostname"), "raspberrypi\n");
        EXPECT_TRUE(fs::exists(u + "/home/pi/" + odd_name + "/file one.txt"));
    }

    // Once the file is closed the same step finishes the job: the boot
    // partition, unmounted the first time, is no card mount any more and is
    // left alone, so nothing fails.
    const CardOutcome again = finish_setup(password, card.device(), uuid, test_kit::read_back_archive(archive));
    EXPECT_FALSE(again) << describe_failure(*again);
    EXPECT_FALSE(fs::exists(u));
    expect_card_holds(card.device(), tree);
}

// A stand-in for a desktop's volume monitor: as soon as a partition of the
// card carries a new filesystem (a UUID it has not seen), it mounts it once
// under `media`, as udisks mounts a fresh card under /media.
struct StandInAutomounter {
    pid_t pid = -1;
    StandInAutomounter(const std::string& disk, const std::string& media)
    {
        const char* script = R"(seen=
while :; do
  for p in "$1"p1 "$1"p2; do
    u=$(blkid -s UUID -o value "$p" 2>/dev/null) || continue
    case " $seen " in *" $u "*) continue ;; esac
    mkdir -p "$2/$u" && mount "$p" "$2/$u" 2>/dev/null && seen="$seen $u"
  done
  sleep 0.1
done)";
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/bash", "bash", "-c", script, "automounter", disk.c_str(), media.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~StandInAutomounter()
    {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Waits until `partition` is mounted somewhere below `media`; that place.
std::string wait_for_mount_below(const std::string& partition, const std::string& media)
{
    for (int tries = 0; tries < 300; ++tries) {
        for (const std::string& point : mount_points_of_device(partition).value_or(std::vector<std::string>{})) {
            if (is_at_or_below(point, media)) return point;
        }
        ::usleep(100000);
    }
    return {};
}

// A desktop that mounted the fresh root filesystem while the run worked: the
// finish unmounts it before the checks and says so, and the card passes. One
// that cannot be unmounted (a file open in it) fails the run with where it
// is mounted, not with the card's verdict.
TEST_F(CardOnLoopDevice, UnmountsWhatADesktopMountedAndNamesWhereOneStays)
{
    const std::string archive = make_archive("rootfs.tar.gz", {"-z"});
    for (const bool held_open : {false, true}) {
        SCOPED_TRACE(held_open ? "a file open in it" : "nothing open in it");
        LeftoverCleanup leftovers;
        const LoopCard card;
        ASSERT_NE(card.device(), "") << card.problem();
        const TempDir media;
        const std::string root = partition_node(card.device(), PartitionRole::root);
        const StandInAutomounter automounter(card.device(), media.path);
        const std::string uuid = install_up_to_unpacking(card.device(), archive, leftovers);
        ASSERT_TRUE(is_valid_root_uuid(uuid));
        const std::string desktops = wait_for_mount_below(root, media.path);
        ASSERT_NE(desktops, "") << "the stand-in automounter never mounted " << root;

        std::optional<std::ifstream> held;
        if (held_open) held.emplace(desktops + "/etc/hostname");
        testing::internal::CaptureStderr();
        const CardOutcome finished = finish_setup(password, card.device(), uuid, test_kit::read_back_archive(archive));
        const std::string said = testing::internal::GetCapturedStderr();
        if (!held_open) {
            EXPECT_FALSE(finished) << describe_failure(*finished);
            EXPECT_NE(said.find("quorvane: unmounted " + root + " from " + desktops +
                                ", where this run had not mounted it; it held only what this run wrote\n"),
                      std::string::npos)
                << said;
            expect_card_holds(card.device(), tree);
        } else {
            ASSERT_TRUE(finished);
            EXPECT_EQ(finished->verdict, root + " is mounted at " + desktops +
                                             ", where this run did not mount it, and it could not be unmounted, so "
                                             "the card was not checked. Close what uses " +
                                             desktops +
                                             " (a file manager window, a terminal), unmount or eject it, and write "
                                             "the card again.");
            EXPECT_EQ(finished->command, "umount " + root);
            held.reset();
            output_of("umount", {desktops});
        }
        for (const std::string& partition : {root, partition_node(card.device(), PartitionRole::boot)}) {
            for (const std::string& point : mount_points_of_device(partition).value_or(std::vector<std::string>{})) {
                if (!is_at_or_below(point, media.path)) continue;
                ADD_FAILURE() << partition << " is still mounted at " << point;
                output_of("umount", {point});
            }
        }
    }
}

// The program runs as the user, and the card's root directory takes the
// archive's mode: closed to the user, the boot mount below it must still be
// known as the card's own, or the finish would leave it mounted.
TEST_F(CardOnLoopDevice, TheCardsMountsAreKnownToAUserWhoCannotLookInside)
{
    const std::string archive = make_archive("rootfs.tar.gz", {"-z"});
    LeftoverCleanup leftovers;
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string uuid = install_up_to_unpacking(card.device(), archive, leftovers);
    ASSERT_TRUE(is_valid_root_uuid(uuid));
    const std::string u = mount_directory_of(uuid);
    struct stat unpacked {};
    ASSERT_EQ(::stat(u.c_str(), &unpacked), 0);
    ASSERT_EQ(::chmod(u.c_str(), 0700), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const bool boot = is_root_held_mount_of(u + "/boot", partition_node(card.device(), PartitionRole::boot));
        const bool root = is_root_held_mount_of(u, partition_node(card.device(), PartitionRole::root));
        ::_exit(boot && root ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // The mode the archive gave, back again: the read-back would tell the change.
    ASSERT_EQ(::chmod(u.c_str(), unpacked.st_mode & 07777), 0);
    const CardOutcome finished = finish_setup(password, card.device(), uuid, test_kit::read_back_archive(archive));
    EXPECT_FALSE(finished) << describe_failure(*finished);
}

// A card that did not keep its new root filesystem and shows another
// signature instead (here mkswap's, with a UUID chosen to name a folder of
// another user's in /tmp): the run stops, names the card, and that folder
// stays, even where mounting and cleaning up were to run all the same.
TEST_F(CardOnLoopDevice, RefusesARootFilesystemTheCardDidNotKeep)
{
    LeftoverCleanup leftovers;
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string& disk = card.device();
    const std::string root = partition_node(disk, PartitionRole::root);
    (void)unmount_card(password, disk);
    ASSERT_FALSE(make_partitions(password, disk));
    ASSERT_FALSE(format_partitions(password, disk));

    const std::string foreign = "3f1e2d3c-4b5a-4697-8877-" + test_kit::own_root_uuid().substr(24);
    output_of("mkswap", {"-U", foreign, root});
    const std::string theirs = mount_directory_of(foreign);
    fs::create_directory(theirs);
    write_file(theirs + "/keep", "another user's\n");
    ASSERT_EQ(::chown(theirs.c_str(), 4321, 4321), 0);
    struct Unplant {
        std::string path;
        ~Unplant()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } unplant{theirs};

    // As the run reads it: the device manager names the swap signature now.
    const std::string uuid = read_root_uuid(disk);
    EXPECT_EQ(uuid, foreign);
    std::optional<std::string> refusal = refuse_unusable_root_uuid(disk, uuid);
    if (!refusal) refusal = refuse_unkept_root_filesystem(password, disk, uuid);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("did not keep the filesystem just made on it"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find(root + " shows a filesystem of type \"swap\""), std::string::npos) << *refusal;

    // Had the run gone on, root would still neither clear nor remove the folder.
    const CardOutcome mounted = mount_partitions(password, disk, foreign);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(describe_failure(*mounted), "rm -rf " + theirs + " was not run, because " + theirs +
                                              " is another user's directory, which someone else may have put there; "
                                              "it was left as it is and nothing was mounted.");
    EXPECT_TRUE(clean_up_mount(password, disk, foreign));
    EXPECT_EQ(read_file(theirs + "/keep"), "another user's\n");
    EXPECT_FALSE(has_mount_at_or_below(theirs));
}

// A root filesystem whose superblock is gone from the card seconds after
// mkfs wrote it: mount says "bad superblock" among other causes, blkid's
// probe finds no filesystem there, and the card is blamed, whatever the
// kernel's log holds from the cards before.
TEST_F(CardOnLoopDevice, BlamesTheCardWhenItsNewFilesystemIsGoneAtTheMount)
{
    LeftoverCleanup leftovers;
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string& disk = card.device();
    const std::string root = partition_node(disk, PartitionRole::root);
    (void)unmount_card(password, disk);
    ASSERT_FALSE(make_partitions(password, disk));
    ASSERT_FALSE(format_partitions(password, disk));
    const std::string uuid = read_root_uuid(disk);
    ASSERT_TRUE(is_valid_root_uuid(uuid)) << uuid;
    output_of("dd",
              {"if=/dev/zero", "of=" + root, "bs=1024", "seek=1", "count=1", "conv=notrunc,fsync", "status=none"});
    output_of("blockdev", {"--flushbufs", root});

    const CardOutcome mounted = mount_partitions(password, disk, uuid);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->command, "mount " + root + " " + mount_directory_of(uuid));
    EXPECT_EQ(mounted->verdict,
              "The card could not be written: it may be failing, or be a fake card that holds less than it claims.");
    EXPECT_NE(mounted->error_tail.find("bad superblock"), std::string::npos) << mounted->error_tail;
    EXPECT_FALSE(clean_up_mount(password, disk, uuid));
    EXPECT_FALSE(has_mount_at_or_below(mount_directory_of(uuid)));
}

// Damage that the root filesystem's superblock does not record: after the
// card is put away, its block bitmap is wiped on the card itself. The full
// check finds it and the finish fails with the card's verdict.
TEST_F(CardOnLoopDevice, FindsDamageThatTheSuperblockDoesNotShow)
{
    const std::string archive = make_archive("rootfs.tar.gz", {"-z"});
    LeftoverCleanup leftovers;
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const std::string& disk = card.device();
    const std::string root = partition_node(disk, PartitionRole::root);
    const std::string uuid = install_up_to_unpacking(disk, archive, leftovers);
    ASSERT_TRUE(is_valid_root_uuid(uuid));
    const CardOutcome put_away = clean_up_mount(password, disk, uuid);
    ASSERT_FALSE(put_away) << describe_failure(*put_away);

    std::string block_size, bitmap;
    for (const std::string& line : lines_of(output_of("dumpe2fs", {root}))) {
        if (line.rfind("Block size:", 0) == 0) block_size = line.substr(line.find_last_of(' ') + 1);
        const std::size_t at = line.find("Block bitmap at ");
        if (bitmap.empty() && at != std::string::npos) {
            bitmap = line.substr(at + 16, line.find_first_not_of("0123456789", at + 16) - at - 16);
        }
    }
    ASSERT_FALSE(block_size.empty() || bitmap.empty());
    output_of("dd", {"if=/dev/zero", "of=" + root, "bs=" + block_size, "seek=" + bitmap, "count=1",
                     "conv=notrunc,fsync", "status=none"});
    // The superblock still says all is well: only a full check can tell.
    EXPECT_NE(output_of("dumpe2fs", {"-h", root}).find("Filesystem state:         clean\n"), std::string::npos);

    const CardOutcome finished = finish_setup(password, disk, uuid, test_kit::read_back_archive(archive));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->command, "e2fsck -fn " + root);
    EXPECT_EQ(finished->reason, "found errors in the root filesystem");
    EXPECT_EQ(finished->verdict,
              "The card could not be written: it may be failing, or be a fake card that holds less than it claims.");
    EXPECT_NE(finished->error_tail.find("differences"), std::string::npos) << finished->error_tail;
}
