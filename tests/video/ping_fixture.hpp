#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace kestrune::test {

// One ping of a channel with the given samples.
inline SonarPing ping_of(std::uint32_t channel, std::vector<std::uint16_t> samples) {
    SonarPing ping;
    ping.channel_id = channel;
    ping.samples = std::move(samples);
    ping.sample_count = ping.samples.size();
    return ping;
}

} // namespace kestrune::test
