// The heartbeat is an ordinary toolkit timeout, so it beats only when the UI
// thread runs the loop (Fl::wait or Fl::check).
#include "main/support/ui_heartbeat.h"

#include <FL/Fl.H>

#include <algorithm>

namespace {

constexpr double beat_seconds = 0.05;

}  // namespace

Heartbeat::Heartbeat() { Fl::add_timeout(beat_seconds, beat, this); }

Heartbeat::~Heartbeat() { Fl::remove_timeout(beat, this); }

int Heartbeat::beats_between(Clock::time_point from, Clock::time_point to) const
{
    return static_cast<int>(std::count_if(beats_.begin(), beats_.end(),
                                          [&](Clock::time_point beat) { return from <= beat && beat <= to; }));
}

Heartbeat::Clock::duration Heartbeat::longest_pause(Clock::time_point from, Clock::time_point to) const
{
    Clock::duration longest{0};
    Clock::time_point last = from;
    for (Clock::time_point beat : beats_) {
        if (beat < from || beat > to) continue;
        longest = std::max(longest, beat - last);
        last = beat;
    }
    return std::max(longest, to - last);
}

void Heartbeat::beat(void* data)
{
    static_cast<Heartbeat*>(data)->beats_.push_back(Clock::now());
    Fl::add_timeout(beat_seconds, beat, data);
}
