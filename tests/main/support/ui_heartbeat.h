#pragma once
// A timer that beats while the toolkit's loop runs: work that holds up the UI
// thread shows as a stretch of time without beats.
#include <chrono>
#include <vector>

// Beats every twentieth of a second from construction until it is dropped,
// and notes when each beat came.
class Heartbeat {
public:
    using Clock = std::chrono::steady_clock;

    Heartbeat();
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // How many beats came between `from` and `to`.
    int beats_between(Clock::time_point from, Clock::time_point to) const;
    // The longest stretch without a beat between `from` and `to`.
    Clock::duration longest_pause(Clock::time_point from, Clock::time_point to) const;

private:
    static void beat(void* data);

    std::vector<Clock::time_point> beats_;
};
