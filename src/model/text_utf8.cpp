/*
 * Checks UTF-8 and turns bytes of doubtful or Latin-1 encoding into UTF-8. One helper measures the
 * sequence at a position; the validity check stops at its first failure, while the lossy
 * conversion writes a replacement and goes on after the bad bytes. The Latin-1 conversion needs no
 * such check, since each byte maps to one character.
 */
#include "model/text_utf8.hpp"

#include <cstdint>

namespace kestrune {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at i, or 0 with `bad` set to the length of the
// maximal ill-formed subpart (at least 1).
std::size_t well_formed_length(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    // C0 and C1 could begin only overlong forms, so they fall to the last branch along with stray
    // continuation bytes and F5 and above. The narrowed second-byte limits keep out overlong forms
    // after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (b0 >= 0xE1 && b0 <= 0xEC) {
        need = 2;
    } else if (b0 == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (b0 >= 0xEE && b0 <= 0xEF) {
        need = 2;
    } else if (b0 == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (b0 >= 0xF1 && b0 <= 0xF3) {
        need = 3;
    } else if (b0 == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const std::uint8_t b = byte(i + k);
        const std::uint8_t l = k == 1 ? lo : 0x80;
        const std::uint8_t h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            // The offending byte is left out of the count because it may start a character of its
            // own: E2 82 41 gives 2, so the lossy text is one replacement followed by A.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

} // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = well_formed_length(bytes, i, bad);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t n = well_formed_length(bytes, i, bad);
        if (n == 0) {
            out += kReplacement;
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string path_display_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

namespace {

void append_latin1(std::string& out, std::uint8_t b) {
    if (b < 0x80) {
        out.push_back(static_cast<char>(b));
    } else {
        // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
        // continuation byte.
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

} // namespace

std::string latin1_to_string(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        append_latin1(out, b);
    }
    return out;
}

std::string latin1_to_string(std::string_view bytes) {
    return latin1_to_string(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace kestrune
