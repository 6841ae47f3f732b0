#pragma once
// The sudo password the user typed at start-up. It is only ever written, with
// one line feed after it, to the standard input of a `sudo -S` child: argv and
// the environment are visible to every user of the machine, files outlive us.
#include <string.h>

#include <string>
#include <utility>

// Overwrites every byte the string's buffer holds, not only those in use:
// a moved-from short string keeps its old bytes beyond its new length.
inline void wipe_text(std::string& text)
{
    explicit_bzero(text.data(), text.capacity());
    text.clear();
}

// Each copy wipes its bytes when it goes or is overwritten, so a freed
// buffer on the heap does not keep the password for whoever reads memory
// later (a core dump, a swap page).
struct SudoPassword {
    std::string text;

    SudoPassword() = default;
    explicit SudoPassword(std::string typed) : text(std::move(typed)) {}
    SudoPassword(const SudoPassword& other) = default;
    SudoPassword(SudoPassword&& other) noexcept : text(std::move(other.text)) { wipe_text(other.text); }
    SudoPassword& operator=(const SudoPassword& other)
    {
        if (this != &other) {
            wipe_text(text);
            text = other.text;
        }
        return *this;
    }
    SudoPassword& operator=(SudoPassword&& other) noexcept
    {
        if (this != &other) {
            wipe_text(text);
            text = std::move(other.text);
            wipe_text(other.text);
        }
        return *this;
    }
    ~SudoPassword() { wipe_text(text); }
};
