#include "nav/session_record.hpp"

#include "model/base64.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"

#include <array>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

int sextet(char c) {
    return kDecodeTable[static_cast<unsigned char>(c)];
}

bool is_record_time(std::string_view text) {
    if (text.size() < 12 || text.size() > 14) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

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

std::string format_session_record(double receive_time, std::string_view label,
                                  const LinePayload& payload) {
    const auto millis = saturating_cast<std::uint64_t>(std::round(receive_time * 1000.0));
    std::string out = uint_text(millis);
    out.push_back('\t');
    for (const char c : label) {
        out.push_back((c == '\t' || c == '\n' || c == '\r') ? ' ' : c);
    }
    out.push_back('\t');
    const std::string_view bytes = payload.bytes;
    if (payload.kind == LinePayload::Kind::Binary || bytes.starts_with(kBinaryPayloadPrefix)) {
        out.append(kBinaryPayloadPrefix);
        out.append(base64_encode_bytes(bytes));
    } else {
        out.append(bytes);
    }
    return out;
}

SessionLine split_session_line(std::string_view line, std::string_view default_label) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 =
        tab1 == std::string_view::npos ? std::string_view::npos : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos || !is_record_time(line.substr(0, tab1))) {
        return SessionLine{std::nullopt, false, std::string(line), std::string(default_label)};
    }
    std::uint64_t millis = 0;
    for (const char c : line.substr(0, tab1)) {
        millis = millis * 10 + static_cast<std::uint64_t>(c - '0');
    }
    SessionLine out;
    out.receive_time = static_cast<double>(millis) / 1000.0;
    out.label = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string_view payload = line.substr(tab2 + 1);
    if (payload.starts_with(kBinaryPayloadPrefix)) {
        if (auto decoded = base64_decode_canonical(
                trim_white_space(payload.substr(kBinaryPayloadPrefix.size())))) {
            // An escaped text line decodes back to text that begins with the prefix.
            const bool escaped_text =
                decoded->starts_with(kBinaryPayloadPrefix) && is_valid_utf8(*decoded);
            out.binary = !escaped_text;
            out.payload = std::move(*decoded);
            return out;
        }
    }
    out.payload = std::string(payload);
    return out;
}

} // namespace kestrune
