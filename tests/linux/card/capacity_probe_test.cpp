// The capacity probe on real loop devices: counterfeit cards from the fake
// card store are refused with both sizes, a normal card passes, and the probe
// writes nothing but its own blocks and its filler. Its report and exit
// statuses become the sentences the user reads.
#include "linux/card/capacity_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"
#include "linux/process/unique_fd.h"
#include "support/card_loop_device.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/temp_dir.h"

namespace {

// root: sudo asks for no password.
const SudoPassword password{"any password"};
const std::string probe = QUORVANE_PROBE;
constexpr std::uint64_t gib = 1ull << 30;
constexpr std::uint64_t filler_bytes = 64ull << 20;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string skip_reason()
{
    if (!test_kit::is_root()) return "skipped: needs root for loop devices";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "skipped: needs /dev/fuse for the fake card";
    return {};
}

}  // namespace

TEST(ProbeReport, IsReadOnlyWhenWhole)
{
    const struct {
        const char* text;
        std::optional<std::uint64_t> claimed;  // empty: not a report
        std::optional<std::uint64_t> first_bad;
    } cases[] = {
        {"size 4294967296\ngood\n", 4294967296u, std::nullopt},
        {"size 4294967296\nfirst-bad 1073741824\n", 4294967296u, 1073741824u},
        {"size 4294967296\nfirst-bad 0", 4294967296u, 0u},
        {"size 4294967296\n", std::nullopt, std::nullopt},
        {"good\n", std::nullopt, std::nullopt},
        {"size 4294967296\ngood\nfirst-bad 4096\n", std::nullopt, std::nullopt},
        {"size 4G\ngood\n", std::nullopt, std::nullopt},
        {"size 4294967296\nfirst-bad -1\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ProbeReport> report = parse_probe_report(c.text);
        ASSERT_EQ(report.has_value(), c.claimed.has_value());
        if (!report) continue;
        EXPECT_EQ(report->claimed_bytes, *c.claimed);
        EXPECT_EQ(report->first_bad, c.first_bad);
    }
}

TEST(ProbeReport, NamesWhatTheCardClaimsAndWhatItKeeps)
{
    EXPECT_EQ(refuse_counterfeit_card({4 * gib, 1 * gib}),
              "This card says it holds 4.3 GB, but it keeps only about 1.1 GB: it is counterfeit or failing. "
              "Nothing was installed; use another card.");
    EXPECT_EQ(refuse_counterfeit_card({32 * gib, 0}),
              "This card says it holds 34.4 GB, but it does not keep what is written to its start: it is "
              "counterfeit or failing. Nothing was installed; use another card.");
}

// Stand-in probes run through the real sudo: how each way of ending reads.
TEST(ProbeCardCapacity, SaysHowTheProbeEnded)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root, for whom sudo asks no password";
    const test_kit::TempDir scratch;
    const struct {
        const char* script;               // the stand-in probe's body
        std::optional<std::string> told;  // empty: the card passes
    } cases[] = {
        {"echo size 4294967296; echo good", std::nullopt},
        {"echo size 4294967296; echo first-bad 1073741824; exit 1",
         "This card says it holds 4.3 GB, but it keeps only about 1.1 GB: it is counterfeit or failing. Nothing was "
         "installed; use another card."},
        // A loss without a readable report keeps the command's own words.
        {"echo garbled; echo lost >&2; exit 1", "/dev/loop99 exited with status 1.\nlost"},
        {"echo 'quorvane-probe: /dev/loop99: cannot be opened for the probe (Device or resource busy)' >&2; exit 2",
         "/dev/loop99 exited with status 2.\nquorvane-probe: /dev/loop99: cannot be opened for the probe (Device or "
         "resource busy)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string program = scratch.file("probe");
        test_kit::write_file(program, std::string("#!/bin/sh\n") + c.script + "\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        const CardOutcome outcome = probe_card_capacity(password, "/dev/loop99", program);
        ASSERT_EQ(outcome.has_value(), c.told.has_value());
        if (outcome) {
            EXPECT_TRUE(contains(describe_failure(*outcome), *c.told)) << describe_failure(*outcome);
        }
    }
}

TEST(ProbeCardCapacity, RefusesFakeCardsByTheirRealSizeAndWritesOnlyItsOwnBlocks)
{
    if (const std::string reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    const struct {
        const char* mode;
        bool refused;
    } cases[] = {{"wrap", true}, {"drop", true}, {"good", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const test_kit::FakeCard card("4G", "1G", c.mode);
        ASSERT_NE(card.device(), "") << card.problem();

        const CardOutcome outcome = probe_card_capacity(password, card.device(), probe);

        ASSERT_EQ(outcome.has_value(), c.refused) << (outcome ? describe_failure(*outcome) : "");
        if (outcome) {
            EXPECT_EQ(describe_failure(*outcome),
                      "This card says it holds 4.3 GB, but it keeps only about 1.1 GB: it is counterfeit or failing. "
                      "Nothing was installed; use another card.");
        }
        // Past the filler, only single blocks, each once: the card holds
        // nothing else of the probe's.
        std::set<std::uint64_t> blocks;
        for (const test_kit::WrittenRange& range : card.writes()) {
            if (range.offset + range.length <= filler_bytes) continue;
            EXPECT_LE(range.length, 4096u) << "at " << range.offset;
            EXPECT_TRUE(blocks.insert(range.offset).second) << "written twice at " << range.offset;
        }
        EXPECT_GE(blocks.size(), 20u);
        EXPECT_LE(blocks.size(), 64u);
        EXPECT_TRUE(blocks.count(4 * gib - 4096)) << "the last block was not probed";
    }
}

TEST(ProbeCardCapacity, PassesANormalCard)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
    const test_kit::LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const CardOutcome outcome = probe_card_capacity(password, card.device(), probe);
    EXPECT_FALSE(outcome) << describe_failure(*outcome);
}

// The probe itself, run directly: what it cannot probe it leaves alone.
TEST(CapacityProbe, RefusesWhatItCannotProbe)
{
    if (!test_kit::is_root()) GTEST_SKIP() << "skipped: needs root for loop devices";
    const test_kit::LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const test_kit::TempDir scratch;
    test_kit::write_file(scratch.file("file"), "not a disk");
    // Held as a mount holds it: the kernel refuses a second exclusive opener.
    const UniqueFd held(::open(card.device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    ASSERT_GE(held.fd, 0);
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{scratch.file("file")}, "is not a block device"},
        {{scratch.file("absent")}, "cannot be looked at (No such file or directory)"},
        {{card.device()}, "cannot be opened for the probe (Device or resource busy)"},
        {{}, "usage: quorvane-probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const CommandOutcome outcome = run_command(probe, c.args, InheritInput{}, CaptureOutput{});
        const auto& result = std::get<CommandResult>(outcome);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_TRUE(contains(result.stderr_text, c.said)) << result.stderr_text;
    }
}

// A card that turns bad while in use: the store's mode is switched between
// two probes, as a later run's card might lose data after it was probed.
TEST(ProbeCardCapacity, SeesACardThatStartsLosingData)
{
    if (const std::string reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    const test_kit::FakeCard card("4G", "1G", "good");
    ASSERT_NE(card.device(), "") << card.problem();
    EXPECT_FALSE(probe_card_capacity(password, card.device(), probe));
    card.switch_to("drop");
    const CardOutcome outcome = probe_card_capacity(password, card.device(), probe);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(contains(describe_failure(*outcome), "keeps only about 1.1 GB")) << describe_failure(*outcome);
}

// A counterfeit whose own cache holds its last 96 MiB of writes, more than
// the filler: the probe reads its blocks back from that cache and passes it.
// Once more than the cache holds has been written at the card's start (as
// the installation writes), the second look finds the blocks kept in the
// swap area gone. A normal card passes both looks.
TEST(ProbeCardCapacity, ACardWhoseCacheServedTheProbeIsCaughtByTheSecondLook)
{
    if (const std::string reason = skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
    const auto write_over_the_start = [](const std::string& device) {
        test_kit::output_of(
            "dd", {"if=/dev/urandom", "of=" + device, "bs=1M", "seek=64", "count=160", "oflag=direct", "status=none"});
    };
    {
        const test_kit::FakeCard card("1G", "900M", "cache96");
        ASSERT_NE(card.device(), "") << card.problem();
        const CardProbe first = probe_card(password, card.device(), probe);
        EXPECT_FALSE(first.failure) << describe_failure(*first.failure);
        ASSERT_FALSE(first.kept.offsets.empty());
        // Not the card's last block: partitioning clears the last sectors.
        EXPECT_EQ(first.kept.offsets.front(), gib - 4096 - filler_bytes);
        for (const std::uint64_t offset : first.kept.offsets) EXPECT_GE(offset, gib * 88 / 100) << "not in swap";
        // Right after the probe the cache still answers.
        EXPECT_FALSE(check_probe_blocks_again(password, card.device(), first.kept, probe));

        write_over_the_start(card.device());
        const CardOutcome again = check_probe_blocks_again(password, card.device(), first.kept, probe);
        ASSERT_TRUE(again);
        EXPECT_EQ(describe_failure(*again),
                  "This card says it holds 1.1 GB, but it lost what was written at 1.0 GB once the installation had "
                  "written more: it is counterfeit or failing, and what was installed on it cannot be trusted. Use "
                  "another card.");
    }
    const test_kit::LoopCard card;
    ASSERT_NE(card.device(), "") << card.problem();
    const CardProbe first = probe_card(password, card.device(), probe);
    ASSERT_FALSE(first.failure) << describe_failure(*first.failure);
    ASSERT_FALSE(first.kept.offsets.empty());
    write_over_the_start(card.device());
    const CardOutcome again = check_probe_blocks_again(password, card.device(), first.kept, probe);
    EXPECT_FALSE(again) << describe_failure(*again);
}

TEST(ProbeReport, KeepsForTheSecondLookOnlyBlocksInTheSwapAreaPastItsHeader)
{
    const std::uint64_t card = 4 * gib;
    const std::string run = "run 00112233445566778899aabbccddeeff\n";
    std::string blocks;
    for (std::uint64_t offset = card - 4096; offset >= card / 2; offset -= filler_bytes) {
        blocks += "block " + std::to_string(offset) + "\n";
    }
    const KeptProbeBlocks kept = kept_probe_blocks("size 4294967296\n" + run + blocks + "good\n", card);
    EXPECT_EQ(kept.run_id, "00112233445566778899aabbccddeeff");
    ASSERT_FALSE(kept.offsets.empty());
    EXPECT_LE(kept.offsets.size(), 8u);
    EXPECT_EQ(kept.offsets.front(), card - 4096 - filler_bytes);
    // The swap partition starts at 88 % of the card; mkswap's header and
    // parted's alignment stay clear.
    for (const std::uint64_t offset : kept.offsets) EXPECT_GE(offset, card * 88 / 100 + (16u << 20));
    // Without a usable run id there is nothing to look at again.
    EXPECT_TRUE(kept_probe_blocks("run 0011\n" + blocks, card).offsets.empty());
    EXPECT_TRUE(kept_probe_blocks(blocks, card).offsets.empty());
    // Blocks below the swap area are never kept.
    EXPECT_TRUE(kept_probe_blocks(run + "block " + std::to_string(card / 2) + "\n", card).offsets.empty());
}
