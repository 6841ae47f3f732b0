// A realistic root filesystem archive, packed on "another system", installed
// on a real loop device through the card operations: the card must hold what
// the archive holds, owners by number, capabilities, extended attributes,
// ACLs and every kind of member, as tar's own compare mode sees it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <variant>
#include <vector>

#include "linux/archive/archive_kind.h"
#include "linux/archive/archive_listing.h"
#include "linux/card/card_commands.h"
#include "linux/card/card_read_back.h"
#include "linux/disk/mount_table.h"
#include "linux/card/root_uuid.h"
#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "support/card_loop_device.h"
#include "support/leftovers.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"
#include "support/listing_shortcuts.h"

namespace fs = std::filesystem;
using test_kit::unpack_archive;

using test_kit::LeftoverCleanup;
using test_kit::LoopCard;
using test_kit::output_of;
using test_kit::TempDir;

namespace {

// The real sudo never asks root for a password; any text will do.
const SudoPassword password{"any password"};

const std::string archive_script = std::string(QUORVANE_TESTS_DIR) + "/loop/make_rootfs_archive.sh";

// The script's arguments: each kind of the program's table, "gz=-z", packed
// as the table says the tests pack it.
std::vector<std::string> archive_script_arguments(const std::string& directory)
{
    std::vector<std::string> args{archive_script, directory};
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        std::string words;
        for (const std::string& word : kind.pack_arguments) words += (words.empty() ? "" : " ") + word;
        args.push_back(kind.extension + "=" + words);
    }
    return args;
}

const ArchiveKind& gz = archive_kind_of(Compression::gzip);
const ArchiveKind& lz4 = archive_kind_of(Compression::lz4);

// What the script names the archive of `kind`: "rootfs.tar.gz".
std::string name_of(const ArchiveKind& kind) { return "rootfs.tar." + kind.extension; }

CommandResult result_of(const std::string& program, const std::vector<std::string>& args)
{
    const CommandOutcome outcome = run_command(program, args, InheritInput{}, CaptureOutput{});
    if (const auto* result = std::get_if<CommandResult>(&outcome)) return *result;
    ADD_FAILURE() << describe_command(program, args) << " " << describe_end(outcome, program);
    return CommandResult{-1, {}, {}};
}

// Mounts a partition read-only for a check and unmounts it when dropped.
// Without vfat in the kernel FAT is read through fusefat.
class ReadOnlyMount {
public:
    ReadOnlyMount(const std::string& node, const std::string& directory, bool fat) : directory_(directory)
    {
        std::ifstream filesystems("/proc/filesystems");
        const std::string known{std::istreambuf_iterator<char>(filesystems), std::istreambuf_iterator<char>()};
        const CommandResult result = fat && known.find("\tvfat\n") == std::string::npos
                                         ? result_of("fusefat", {"-o", "ro", node, directory})
                                         : result_of("mount", {"-o", "ro", node, directory});
        mounted_ = result.exit_code == 0;
        if (!mounted_) ADD_FAILURE() << "could not mount " << node << " on " << directory << ": " << result.stderr_text;
    }
    ~ReadOnlyMount()
    {
        if (mounted_) run_command("umount", {directory_}, InheritInput{}, CaptureOutput{});
    }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

// Names and contents of the regular files below `root`, and its directories.
std::map<std::string, std::string> names_and_contents(const std::string& root)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        found[name] = entry.is_directory() ? std::string("(directory)") : test_kit::read_file(entry.path().string());
    }
    return found;
}

class CardHoldsArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
        const CommandResult made = result_of("bash", archive_script_arguments(scratch.path));
        ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    }

    // Every card operation in the order of an installation; each must succeed
    // but the first, which unmounts partitions that are not mounted.
    void install(const LoopCard& card, const std::string& archive)
    {
        unpack_onto(card.device(), archive);
        const CardOutcome finished = finish_setup(password, card.device(), uuid, test_kit::read_back_archive(archive));
        ASSERT_FALSE(finished) << describe_failure(*finished);
    }

    // The same up to the unpacking: the card stays mounted.
    void unpack_onto(const std::string& disk, const std::string& archive)
    {
        (void)unmount_card(password, disk);
        const CardOutcome steps[] = {make_partitions(password, disk), format_partitions(password, disk)};
        for (const CardOutcome& step : steps) ASSERT_FALSE(step) << describe_failure(*step);
        uuid = read_root_uuid(disk);
        leftovers.uuid = uuid;
        ASSERT_TRUE(is_valid_root_uuid(uuid)) << "no root UUID for " << disk;
        const CardOutcome mounted = mount_partitions(password, disk, uuid);
        ASSERT_FALSE(mounted) << describe_failure(*mounted);
        const CardOutcome unpacked = unpack_archive(password, uuid, archive);
        EXPECT_FALSE(unpacked) << describe_failure(*unpacked);
    }

    // The installed card mounted read-only: root, and boot at its boot/.
    struct CardView {
        TempDir place;
        std::string root = place.path + "/root";
        std::unique_ptr<ReadOnlyMount> root_mount;
        std::unique_ptr<ReadOnlyMount> boot_mount;
        CardView(const std::string& disk)
        {
            fs::create_directories(root);
            root_mount = std::make_unique<ReadOnlyMount>(disk + "p2", root, false);
            if (root_mount->mounted()) boot_mount = std::make_unique<ReadOnlyMount>(disk + "p1", root + "/boot", true);
        }
        ~CardView()
        {
            boot_mount.reset();
            root_mount.reset();
        }
        bool mounted() const { return boot_mount && boot_mount->mounted(); }
    };

    std::string archive_of(const ArchiveKind& kind) const { return scratch.path + "/" + name_of(kind); }

    TempDir scratch;
    std::string uuid;
    LeftoverCleanup leftovers;
};

}  // namespace

TEST_F(CardHoldsArchive, TarFindsNoDifferenceOnTheCardForEachKindOfArchive)
{
    for (const ArchiveKind& kind : compressed_archive_kinds()) {
        SCOPED_TRACE(name_of(kind));
        const LoopCard card;
        ASSERT_NE(card.device(), "") << card.problem();
        install(card, archive_of(kind));
        const CardView view(card.device());
        ASSERT_TRUE(view.mounted());

        // The root filesystem, member by member: kind, contents, mode, owner
        // and group by number, times, link targets, device numbers.
        std::vector<std::string> args{"-C", view.root, "--compare", "--numeric-owner", "--xattrs", "--exclude=./boot"};
        args.insert(args.end(), kind.pack_arguments.begin(), kind.pack_arguments.end());
        args.insert(args.end(), {"-f", archive_of(kind)});
        const CommandResult compared = result_of("tar", args);
        EXPECT_EQ(compared.exit_code, 0);
        EXPECT_EQ(compared.stdout_text + compared.stderr_text, "");

        // tar's compare mode does not look at extended attributes or ACLs.
        const struct {
            std::string program;
            std::vector<std::string> args;
            std::string shows;
        } attributes[] = {
            {"getfattr", {"-n", "user.comment", "--only-values", view.root + "/etc/motd"}, "shown at login"},
            {"getfacl", {"-cn", view.root + "/etc/shared.conf"}, "user:4322:rw-\ngroup::r--\ngroup:4333:r--\n"},
        };
        for (const auto& attribute : attributes) {
            EXPECT_NE(output_of(attribute.program, attribute.args).find(attribute.shows), std::string::npos)
                << attribute.program << " should show " << attribute.shows;
        }

        // FAT holds names and contents only: those of the archive's boot/.
        const std::string unpacked = scratch.path + "/boot-of-" + name_of(kind);
        fs::create_directories(unpacked);
        std::vector<std::string> boot_args{"-C", unpacked, "-x"};
        boot_args.insert(boot_args.end(), kind.pack_arguments.begin(), kind.pack_arguments.end());
        boot_args.insert(boot_args.end(), {"-f", archive_of(kind), "./boot"});
        output_of("tar", boot_args);
        EXPECT_EQ(names_and_contents(view.root + "/boot"), names_and_contents(unpacked + "/boot"));
    }
}

TEST_F(CardHoldsArchive, DaemonWithUid4321InTheArchiveKeeps4321OnTheCard)
{
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    install(card, archive_of(gz));
    const CardView view(card.device());
    ASSERT_TRUE(view.mounted());

    // Named "daemon" in the archive; this machine's daemon is uid 1.
    struct stat info {};
    ASSERT_EQ(::stat((view.root + "/var/lib/daemon/sparse.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4321u);
}

TEST_F(CardHoldsArchive, PingKeepsItsCapabilityOnTheCard)
{
    const LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    install(card, archive_of(lz4));
    const CardView view(card.device());
    ASSERT_TRUE(view.mounted());

    // getcap names it "cap_net_raw=ep", the same set as setcap's cap_net_raw+ep.
    EXPECT_EQ(output_of("getcap", {view.root + "/usr/bin/ping"}), view.root + "/usr/bin/ping cap_net_raw=ep\n");
}

// The card read back after the unpacking: one whose reads of some blocks come
// back altered, with no I/O error, and a file changed on a good card between
// the unpacking and the read-back (as a card that loses a write after it was
// taken would show). Each fails the run naming the path, and leaves nothing
// mounted and nothing in /tmp but tar's log.
TEST_F(CardHoldsArchive, ACardThatGivesBackOtherDataFailsTheRunNamingThePath)
{
    const struct {
        const char* what;
        const char* mode;      // the fake card's, or nullptr for a good loop card
        const char* changed;   // the file changed on the mounted card, or nullptr
        const char* sentence;  // what the difference is said to be
    } cases[] = {
        {"reads altered by the card", "alter", nullptr, "usr/lib/libmarked.so.1: its content differs"},
        {"a boot file changed on FAT", nullptr, "boot/kernel8.img", "boot/kernel8.img: its content differs"},
        {"a root file changed on ext4", nullptr, "usr/lib/libc.so.6", "usr/lib/libc.so.6: its "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<test_kit::FakeCard> fake =
            c.mode != nullptr ? std::make_unique<test_kit::FakeCard>("2G", "2G", c.mode) : nullptr;
        const std::unique_ptr<LoopCard> loop = c.mode == nullptr ? std::make_unique<LoopCard>() : nullptr;
        const std::string& disk = fake ? fake->device() : loop->device();
        ASSERT_NE(disk, "") << (fake ? fake->problem() : loop->problem());
        unpack_onto(disk, archive_of(lz4));
        const std::string u = mount_directory_of(uuid);
        if (c.changed != nullptr) {
            // One byte, in place: the same size, another content.
            std::fstream file(u + "/" + c.changed, std::ios::in | std::ios::out | std::ios::binary);
            ASSERT_TRUE(file.is_open());
            const char first = static_cast<char>(file.get());
            file.seekp(0);
            file.put(static_cast<char>(first ^ 1));
        }

        const CardOutcome finished = finish_setup(password, disk, uuid, test_kit::read_back_archive(archive_of(lz4)));
        ASSERT_TRUE(finished);
        const std::string message = describe_failure(*finished);
        EXPECT_EQ(
            message.rfind("The card gave back different data than was written to it (" + std::string(c.sentence), 0),
            0u)
            << message;
        EXPECT_NE(message.find("). The card is failing or counterfeit: use another card."), std::string::npos)
            << message;
        for (const std::string& place : {u, read_back_directory_of(uuid)}) {
            EXPECT_FALSE(has_mount_at_or_below(place)) << place;
            EXPECT_FALSE(fs::exists(place)) << place;
        }
        EXPECT_TRUE(fs::exists(log_path_of(uuid)));
    }
}
