#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Small builders of pings and channels for the export tests.
namespace kestrune::test {

inline SonarPing ping_with(std::vector<std::uint16_t> samples, std::uint32_t channel = 4) {
    SonarPing ping;
    ping.sample_count = samples.size();
    ping.sample_bytes = samples.size() * 2;
    ping.samples = std::move(samples);
    ping.channel_id = channel;
    return ping;
}

inline SonarPing constant_ping(std::size_t count, std::uint16_t value, std::uint32_t channel = 4) {
    return ping_with(std::vector<std::uint16_t>(count, value), channel);
}

// `zeros` dark samples, a return of `level` up to 70 % of the ping, then a dim far range
// (level / 90): a ping whose first bottom return starts at index `zeros`.
inline SonarPing step_ping(std::size_t count, std::size_t zeros, std::uint16_t level) {
    std::vector<std::uint16_t> samples(count, level);
    const auto dim = static_cast<std::uint16_t>(level / 90 > 0 ? level / 90 : 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < zeros) {
            samples[i] = 0;
        } else if (i >= count * 7 / 10) {
            samples[i] = dim;
        }
    }
    return ping_with(std::move(samples));
}

inline std::vector<const SonarPing*> refs(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    out.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        out.push_back(&ping);
    }
    return out;
}

inline ChannelInfo channel_info(std::uint32_t id, std::optional<std::string> key) {
    ChannelInfo info;
    info.channel_id = id;
    info.key = std::move(key);
    info.name = "ch" + std::to_string(id);
    return info;
}

} // namespace kestrune::test
