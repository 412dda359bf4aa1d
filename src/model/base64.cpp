#include "model/base64.hpp"

#include <array>
#include <string_view>

namespace kestrune {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

int sextet(char c) {
    return kDecodeTable[static_cast<unsigned char>(c)];
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        o[0] = kBase64Alphabet[(v >> 18) & 63];
        o[1] = kBase64Alphabet[(v >> 12) & 63];
        o[2] = kBase64Alphabet[(v >> 6) & 63];
        o[3] = kBase64Alphabet[v & 63];
        o += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            v |= std::uint32_t{bytes[i + 1]} << 8;
        }
        o[0] = kBase64Alphabet[(v >> 18) & 63];
        o[1] = kBase64Alphabet[(v >> 12) & 63];
        o[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::string base64_encode_bytes(std::string_view bytes) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64_decode_canonical(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int a = sextet(text[i]);
        const int b = sextet(text[i + 1]);
        if (a < 0 || b < 0) {
            return std::nullopt;
        }
        if (last && text[i + 2] == '=' && text[i + 3] == '=') {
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
