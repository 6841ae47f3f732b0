#pragma once
// A real disk for the card tests: a loop device made from a fresh sparse
// image by tests/loop/card.sh, detached and its image removed when dropped,
// whatever the test did in between; when the test failed, what udev made of
// the card is printed first. It holds the machine lock. A FakeCard is the
// same over a counterfeit card's store (tests/loop/fake_card.py).
#include <cstdint>
#include <string>
#include <vector>

namespace test_kit {

class LoopCard {
public:
    LoopCard();
    // The image in `work` instead, `size` as card.sh takes it ("1G"): a test
    // that puts it on a small filesystem of its own, to make the card fail.
    LoopCard(const std::string& work, const std::string& size);
    ~LoopCard();
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;

    // "/dev/loop0"; empty when the set-up failed, and then `problem` says why.
    const std::string& device() const { return device_; }
    const std::string& problem() const { return problem_; }

private:
    friend class FakeCard;
    // card.sh's action and what follows the work directory: {"setup", "1G"}.
    LoopCard(const std::string& work, const std::vector<std::string>& setup);

    // Where card.sh keeps the image and its notes: unless a test says
    // otherwise one fixed place, so that a test run that crashed before it
    // could tear down is cleaned up by the next one.
    std::string work_;
    bool locked_ = false;
    std::string device_;
    std::string problem_;
};

// A byte range that was written to a fake card, as the card was asked.
struct WrittenRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A card that claims `claimed` ("4G") and keeps `real` ("1G"): "wrap" puts
// what lies past the real size at its offset modulo the real size, "drop"
// loses it and reads zeros there, "good" keeps everything.
class FakeCard {
public:
    FakeCard(const std::string& claimed, const std::string& real, const std::string& mode);

    const std::string& device() const { return card_.device(); }
    const std::string& problem() const { return card_.problem(); }
    // From the next write or read on, the card behaves as `mode` says.
    void switch_to(const std::string& mode) const;
    // Every write the card was given so far, in order.
    std::vector<WrittenRange> writes() const;

private:
    LoopCard card_;
};

// Mounts `node` on `directory` for a check and unmounts it when dropped.
class CheckMount {
public:
    CheckMount(const std::string& node, const std::string& directory);
    ~CheckMount();
    CheckMount(const CheckMount&) = delete;
    CheckMount& operator=(const CheckMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string directory_;
    bool mounted_ = false;
};

}  // namespace test_kit
