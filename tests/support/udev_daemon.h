#pragma once
// udev running for the length of a test: started by tests/loop/udevd.sh when
// it does not answer, and stopped again when dropped only if it was started
// here, so a machine's own udevd is left alone. It holds the machine lock.
#include <string>

namespace test_kit {

class RunningUdev {
public:
    RunningUdev();
    ~RunningUdev();
    RunningUdev(const RunningUdev&) = delete;
    RunningUdev& operator=(const RunningUdev&) = delete;

    bool running() const { return problem_.empty(); }
    // Why udev is not running; empty when it is.
    const std::string& problem() const { return problem_; }

private:
    // One fixed place, so that a run that crashed leaves a note the next
    // one finds and stops the udevd it started.
    std::string work_ = "/tmp/quorvane-udevd";
    bool locked_ = false;
    std::string problem_;
};

}  // namespace test_kit
