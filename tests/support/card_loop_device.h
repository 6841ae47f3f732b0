#pragma once
// A real disk for the card tests: a loop device made from a fresh sparse
// image by tests/loop/card.sh, detached and its image removed when dropped,
// whatever the test did in between; when the test failed, what udev made of
// the card is printed first. It holds the machine lock.
#include <string>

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
    // Where card.sh keeps the image and its notes: unless a test says
    // otherwise one fixed place, so that a test run that crashed before it
    // could tear down is cleaned up by the next one.
    std::string work_;
    bool locked_ = false;
    std::string device_;
    std::string problem_;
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
