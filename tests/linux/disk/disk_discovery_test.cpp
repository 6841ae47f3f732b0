// The disk list: which lines of an fdisk report become entries, what an entry
// looks like, and the commands list_disks runs to get the report.
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "linux/disk/disk_discovery.h"
#include "support/env_setting.h"
#include "support/files.h"
#include "support/sigpipe_ignored.h"
#include "support/sudo_stand_in.h"

using test_kit::EnvSetting;
using test_kit::read_file;
using test_kit::SudoAbsence;
using test_kit::SudoStandIn;

namespace {

const std::string english_report_path = QUORVANE_TESTS_DIR "/linux/fixtures/fdisk/english_four_disks.txt";
const std::vector<std::string> english_report_disks = {
    "/dev/sda: 500.1 GB",
    "/dev/nvme0n1: 1024.2 GB",
    "/dev/sdb: 15.9 GB",
    "/dev/mapper/cryptroot: 499.6 GB",
};

TEST(ParseDiskReport, KeepsOneEntryPerWholeDisk)
{
    // Sizes are worked out from the byte count in decimal units: 8053063680 bytes give 8.1 GB
    // although fdisk prints 7.5 GiB. Without a comma there is no byte count, and the printed size
    // stays as it is. Reports in other languages give no entries, so fdisk has to answer in
    // English; the command runner's tests check that run_sudo passes on the C locale.
    const struct {
        const char* name;
        std::string report;
        std::vector<std::string> entries;
    } cases[] = {
        {"english report with models, labels and partitions", read_file(english_report_path), english_report_disks},
        {"leading and trailing blanks",
         "  \tDisk /dev/sdc: 7.5 GiB, 8053063680 bytes, 15728640 sectors \t\n",
         {"/dev/sdc: 8.1 GB"}},
        {"no comma", "Disk /dev/sdd: 1 GiB \n", {"/dev/sdd: 1 GiB"}},
        {"no final line feed", "Disk /dev/sde: 2 GiB, 2147483648 bytes", {"/dev/sde: 2.1 GB"}},
        {"loop and ram disks are disks too",
         "Disk /dev/loop0: 4 KiB, 4096 bytes, 8 sectors\n"
         "Units: sectors of 1 * 512 = 512 bytes\n\n\n"
         "Disk /dev/ram0: 64 MiB, 67108864 bytes, 131072 sectors\n",
         {"/dev/loop0: less than 1 MB", "/dev/ram0: 67 MB"}},
        {"other languages name the disk with a longer word",
         "Festplatte /dev/sda: 465,76 GiB, 500107862016 Bytes, 976773168 Sektoren\n"
         "Festplattenmodell: Example SSD\n"
         "/dev/sda1  *  2048 1050623 1048576 512M  b W95 FAT32\n"
         "Disque /dev/sdb : 14,84 GiB, 15931539456 octets, 31116288 secteurs\n"
         "Disco /dev/sdc: 7,5 GiB, 8053063680 bytes, 15728640 sectores\n",
         {}},
        {"empty report", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_disk_report(c.report), c.entries);
    }
}

// An entry without a colon comes back whole, and an empty one stays empty.
TEST(DeviceOf, CutsTheEntryAtItsFirstColon)
{
    const struct {
        const char* entry;
        const char* device;
    } cases[] = {
        {"/dev/sdb: 15.9 GB", "/dev/sdb"},
        {"/dev/mapper/cryptroot: 499.6 GB", "/dev/mapper/cryptroot"},
        {"/dev/sdb: odd: size", "/dev/sdb"},
        {"/dev/loop0", "/dev/loop0"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(device_of(c.entry), c.device);
    }
}

// The stand-in answers as sudo (running fdisk) and as rm, so that neither
// the machine's disks nor its /tmp are touched.
const std::vector<std::string> beside_sudo = {"rm"};

// The password goes in on standard input, which -S makes sudo read, and never appears among the
// arguments; -k makes sudo ignore cached credentials. The doubled backslash is a literal backslash
// and n in the record, standing for the line feed that ends the password.
const std::string expected_record =
    "call sudo\n"
    "arg -k\n"
    "arg -S\n"
    "arg fdisk\n"
    "arg -l\n"
    "stdin $'my pw\\n'\n"
    "call rm\n"
    "arg -rf\n"
    "arg /tmp/ReadDisk\n";

TEST(ListDisks, RunsFdiskThroughSudoThenClearsReadDisk)
{
    const SudoStandIn sudo(beside_sudo);
    sudo.stand_ins.set_output("fdisk", read_file(english_report_path));
    EXPECT_EQ(list_disks(SudoPassword{"my pw"}), english_report_disks);
    EXPECT_EQ(sudo.stand_ins.record(), expected_record);
}

// The same record as after a success is expected, so /tmp/ReadDisk is cleared after a failure too.
// The empty list does not tell a failure from a machine without disks; read_disk_list does.
TEST(ListDisks, IsEmptyWhenFdiskFailsWithoutAReport)
{
    const SudoStandIn sudo(beside_sudo);
    const EnvSetting fail("STAND_IN_FAIL", "fdisk");
    EXPECT_EQ(list_disks(SudoPassword{"my pw"}), std::vector<std::string>{});
    EXPECT_EQ(sudo.stand_ins.record(), expected_record);
}

// A refresh must keep the list when fdisk gave none, yet empty it when fdisk
// ran and found no disk; sudo refusing the password looks like the former.
TEST(ReadDiskList, TellsAFailedListingFromAMachineWithoutDisks)
{
    const std::vector<std::string> one_disk = {"/dev/sdb: 15.9 GB"};
    const struct {
        const char* name;
        const char* report;
        const char* failing;
        bool sudo_missing;
        // No value means that there is no listing to go by, an empty list that fdisk found no
        // disk. A failed fdisk that still named a disk counts as a listing.
        std::optional<std::vector<std::string>> entries;
    } cases[] = {
        {"disks listed", "Disk /dev/sdb: 14.84 GiB, 15931539456 bytes\n", nullptr, false, one_disk},
        {"fdisk ran and found no disk", "", nullptr, false, std::vector<std::string>{}},
        {"fdisk failed without naming a disk", "", "fdisk", false, std::nullopt},
        {"fdisk failed on one disk and listed another", "Disk /dev/sdb: 14.84 GiB, 15931539456 bytes\n", "fdisk", false,
         one_disk},
        {"sudo could not be started", "", nullptr, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SudoStandIn sudo(beside_sudo);
        const EnvSetting fail("STAND_IN_FAIL", c.failing);
        sudo.stand_ins.set_output("fdisk", c.report);
        // Here sudo does not start at all, unlike the rows where it runs and fdisk fails; both
        // have to end without a value.
        if (c.sudo_missing) sudo.keep_from_starting(SudoAbsence::missing);
        EXPECT_EQ(read_disk_list(SudoPassword{"my pw"}), c.entries);
    }
}

}  // namespace
