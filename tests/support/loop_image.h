#pragma once
// An image file of the test's own, attached to a loop device and detached
// again, for tests that watch disks come and go. Unlike LoopCard it carries
// no partitions and needs none of card.sh's arrangements.
#include <string>

namespace test_kit {

class LoopImage {
public:
    // Makes a sparse image of `mebibytes` MiB at `path`, not yet attached.
    // Holds the machine lock.
    LoopImage(std::string path, int mebibytes);
    ~LoopImage() { detach(); }
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    // On the first free loop device, or on `device` when given.
    bool attach(const std::string& device = "");
    // Checks first that the device still shows this very image, so a test
    // never detaches a device that someone else attached.
    void detach();

    const std::string& device() const { return device_; }
    // What the disk list makes of it: "/dev/loop3: 8 MB".
    std::string entry() const;

private:
    std::string path_;
    int mebibytes_;
    std::string device_;
    std::string lock_problem_;
};

}  // namespace test_kit
