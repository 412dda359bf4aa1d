#include "readers/reader_support.hpp"

#include <cstring>

namespace kestrune {

std::optional<std::uint64_t> find_byte_pair(ByteSpan data, std::uint64_t from, std::uint8_t first,
                                            std::uint8_t second) {
    if (data.size() < 2 || from >= data.size() - 1) {
        return std::nullopt;
    }
    const std::uint8_t* begin = data.data();
    const std::uint8_t* end = begin + data.size() - 1; // one past the last pair start
    for (const std::uint8_t* p = begin + from; p < end;) {
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(end - p));
        if (hit == nullptr) {
            return std::nullopt;
        }
        p = static_cast<const std::uint8_t*>(hit);
        if (p[1] == second) {
            return static_cast<std::uint64_t>(p - begin);
        }
        ++p;
    }
    return std::nullopt;
}

SampleList widen_u8_samples(ByteSpan bytes) {
    SampleArena own; // lists of their own
    return widen_u8_samples(bytes, own);
}

SampleList widen_u8_samples(ByteSpan bytes, SampleArena& arena) {
    SampleList out = arena.take(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = static_cast<std::uint16_t>(bytes[i] * 257U);
    }
    return out;
}

SonarLog reader_error_log(std::string_view magic, std::string text) {
    SonarLog log;
    log.magic = std::string(magic);
    log.error = std::move(text);
    return log;
}

SonarLog reader_result_log(std::string_view magic, std::vector<ChannelInfo> channels,
                           std::vector<SonarPing> pings, std::uint64_t skipped_bytes,
                           std::map<std::uint32_t, std::uint64_t> pings_per_channel) {
    SonarLog log;
    log.magic = std::string(magic);
    log.channels = std::move(channels);
    log.records_parsed = pings.size();
    log.pings = std::move(pings);
    log.skipped_bytes = skipped_bytes;
    log.pings_per_channel = std::move(pings_per_channel);
    return log;
}

} // namespace kestrune
