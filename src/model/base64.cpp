/*
 * Encodes bytes to padded Base64 and decodes only the exact text the encoder would produce. All
 * encoding ends in prefixed_base64, which sizes the result once and lets encode_into write
 * straight into it, in parallel blocks for large input. Decoding runs on one thread, four
 * characters at a time, and gives up at the first character or bit that breaks the canonical form.
 */
#include "model/base64.hpp"

#include "model/parallel.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrune {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet, built at compile time: 'A' gives 0, '/' gives 63, and characters
// outside it, '=' included, give -1.
constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

// The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
int sextet(char c) {
    return kDecodeTable[static_cast<unsigned char>(c)];
}

// Whole groups of three bytes, four characters each.
void encode_groups(const std::uint8_t* bytes, std::size_t groups, char* o) {
    for (std::size_t g = 0; g < groups; ++g, bytes += 3, o += 4) {
        // Three bytes form one 24-bit number, cut into four 6-bit indices from the top: "Man" is
        // 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
        const std::uint32_t v =
            (std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2];
        o[0] = kBase64Alphabet[(v >> 18) & 63];
        o[1] = kBase64Alphabet[(v >> 12) & 63];
        o[2] = kBase64Alphabet[(v >> 6) & 63];
        o[3] = kBase64Alphabet[v & 63];
    }
}

// Groups of three bytes encode on their own, so a large picture's text is written in blocks
// side by side; below this many groups one thread is quicker.
constexpr std::size_t kGroupsPerBlock = std::size_t{1} << 16;

// `o` must have room for four characters per started group of three bytes.
void encode_into(std::span<const std::uint8_t> bytes, char* o) {
    const std::size_t groups = bytes.size() / 3;
    if (groups < 2 * kGroupsPerBlock) {
        encode_groups(bytes.data(), groups, o);
    } else {
        // Rounded up, so 131,073 groups make three blocks, the last holding a single group.
        const std::size_t blocks = (groups + kGroupsPerBlock - 1) / kGroupsPerBlock;
        parallel_for_blocks(blocks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t b = begin; b < end; ++b) {
                // Input and output positions both follow from the block number, so blocks write to
                // separate ranges and need no locking.
                const std::size_t first = b * kGroupsPerBlock;
                encode_groups(bytes.data() + first * 3, std::min(kGroupsPerBlock, groups - first),
                              o + first * 4);
            }
        });
    }
    const std::size_t i = groups * 3;
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        o += groups * 4;
        // One left-over byte 0x4D becomes "TQ==", and the two bytes "Ma" become "TWE=".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{bytes[i + 1]} << 8;
        }
        o[0] = kBase64Alphabet[(v >> 18) & 63];
        o[1] = kBase64Alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return prefixed_base64("", bytes);
}

std::string prefixed_base64(std::string_view prefix, std::span<const std::uint8_t> bytes) {
    // The division rounds up to whole groups: 4 bytes need 8 characters. Empty input leaves just
    // the prefix.
    std::string out(prefix.size() + (bytes.size() + 2) / 3 * 4, '\0');
    std::copy(prefix.begin(), prefix.end(), out.begin());
    encode_into(bytes, out.data() + prefix.size());
    return out;
}

std::string base64_encode_bytes(std::string_view bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode_canonical(std::string_view text) {
    // Empty text passes this test and decodes to an empty string, not to nullopt.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is accepted in the final group only; earlier, '=' fails as a non-alphabet
        // character.
        const bool last = i + 4 == text.size();
        const int a = sextet(text[i]);
        const int b = sextet(text[i + 1]);
        if (a < 0 || b < 0) {
            return std::nullopt;
        }
        if (last && text[i + 2] == '=' && text[i + 3] == '=') {
            // "TQ==" and "TR==" would both yield 0x4D; only the first has its four unused bits at
            // zero.
            if ((b & 0x0F) != 0) {
                return std::nullopt; // stray bits: not the canonical form
            }
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            break;
        }
        const int c = sextet(text[i + 2]);
        if (c < 0) {
            return std::nullopt;
        }
        if (last && text[i + 3] == '=') {
            // Two bits are unused here: "TWE=" passes, "TWF=" doesn't.
            if ((c & 0x03) != 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>((a << 2) | (b >> 4)));
            out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
            break;
        }
        const int d = sextet(text[i + 3]);
        if (d < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
        out.push_back(static_cast<char>(((c & 0x03) << 6) | d));
    }
    return out;
}

} // namespace kestrune
