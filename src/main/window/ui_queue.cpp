// A first-in first-out queue of texts shared by every thread that posts and
// the UI thread that takes; created on first use and never closed.
#include "main/window/ui_queue.h"

#include <FL/Fl.H>

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace {

struct UiQueue {
    std::mutex mutex;
    std::deque<std::string> messages;
};

UiQueue& the_queue()
{
    // A function-local static is built on first use, thread-safely, and so
    // cannot be used before it exists whatever thread posts first.
    static UiQueue queue;
    return queue;
}

}  // namespace

void post_ui_message(std::string_view message)
{
    UiQueue& queue = the_queue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.messages.emplace_back(message);
    }
    // The message is in place before the wake-up, so the woken loop finds it.
    Fl::awake();
}

std::optional<std::string> take_ui_message()
{
    UiQueue& queue = the_queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.messages.empty()) {
        return std::nullopt;
    }
    std::string message = std::move(queue.messages.front());
    queue.messages.pop_front();
    return message;
}

void drop_ui_messages(std::string_view message)
{
    UiQueue& queue = the_queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    std::erase(queue.messages, message);
}
