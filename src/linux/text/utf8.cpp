// Turns outside bytes into valid UTF-8, so a stray Latin-1 file name or a
// tool's binary noise can still be shown instead of breaking the text.
#include "linux/text/utf8.h"

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD

// What a lead byte promises: the length of its sequence and the range its
// second byte must lie in. The narrowed ranges after E0, ED, F0 and F4 are
// what rules out overlong forms, UTF-16 surrogates and code points above
// U+10FFFF. A length of 0 marks a byte that can never start a sequence.
struct LeadByte {
    std::size_t length;
    unsigned char second_min;
    unsigned char second_max;
};

LeadByte read_lead_byte(unsigned char byte)
{
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++at;
            continue;
        }
        const LeadByte expected = read_lead_byte(lead);
        // Count how far the sequence is well formed. A broken sequence is
        // replaced by one U+FFFD as far as it went (its "maximal subpart"), and
        // reading resumes at the byte that broke it, so a valid character
        // right after a truncated one is kept.
        std::size_t length = 1;
        while (length < expected.length && at + length < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[at + length]);
            const unsigned char low = length == 1 ? expected.second_min : 0x80;
            const unsigned char high = length == 1 ? expected.second_max : 0xBF;
            if (next < low || next > high) break;
            ++length;
        }
        if (expected.length != 0 && length == expected.length) {
            text.append(bytes.substr(at, length));
        } else {
            text.append(replacement_character);
        }
        at += length;
    }
    return text;
}
