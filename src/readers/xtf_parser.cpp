#include "readers/xtf_parser.hpp"

#include "model/text_utf8.hpp"

#include <string_view>

namespace kestrune {
namespace {

constexpr std::uint64_t kChanInfoStart = 256;
constexpr std::uint64_t kChanInfoSize = 128;
constexpr std::uint32_t kChanInfoCount = 6;

std::uint64_t chaninfo_offset(std::uint32_t channel) {
    return kChanInfoStart + kChanInfoSize * channel;
}

// TypeOfChannel of block k, none when the file does not reach it.
std::optional<std::uint8_t> channel_type(ByteSpan file, std::uint32_t k) {
    const std::uint64_t at = chaninfo_offset(k);
    if (at >= file.size()) {
        return std::nullopt;
    }
    return file[static_cast<std::size_t>(at)];
}

std::string trim_white_space(std::string text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_space(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

} // namespace

XtfChannelInfo read_xtf_chaninfo(ByteSpan file, std::uint32_t channel) {
    XtfChannelInfo info;
    if (channel >= kChanInfoCount) {
        return info;
    }
    const std::uint64_t block = chaninfo_offset(channel);
    if (fits(file.size(), block + 12, 16)) {
        const auto* p = reinterpret_cast<const char*>(file.data() + block + 12);
        std::string_view raw(p, 16);
        raw = raw.substr(0, raw.find('\0'));
        info.name = trim_white_space(utf8_lossy(raw));
    }
    if (const auto frequency = read_le<float>(file, block + 32)) {
        info.frequency_khz = *frequency;
    }
    return info;
}

XtfSide xtf_channel_side(ByteSpan file, std::uint32_t channel) {
    bool typed = false;
    for (std::uint32_t k = 0; k < kChanInfoCount; ++k) {
        const auto type = channel_type(file, k);
        typed = typed || (type && (*type == 1 || *type == 2));
    }
    if (typed) {
        if (channel >= kChanInfoCount) {
            return XtfSide::none;
        }
        const auto type = channel_type(file, channel);
        if (type == 1) {
            return XtfSide::port;
        }
        if (type == 2) {
            return XtfSide::starboard;
        }
        return XtfSide::none;
    }
    if (channel == 0) {
        return XtfSide::port;
    }
    if (channel == 1) {
        return XtfSide::starboard;
    }
    return XtfSide::none;
}

} // namespace kestrune
