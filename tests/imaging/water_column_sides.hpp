#pragma once

#include "fixtures/ping_helpers.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "imaging/water_column_picture.hpp"

#include <cstdint>
#include <vector>

// Wings of synthetic side-scan pings as the water-column removal and fill receive them.
namespace kestrune::test {

// `count` pings from `spec`, 100 ms apart from 1000 ms plus `offset_ms`.
inline std::vector<SonarPing> timed_pings(fixtures::SidescanPingSpec spec, std::size_t count,
                                          std::int64_t offset_ms = 0) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < count; ++i) {
        spec.time_ms =
            static_cast<std::uint64_t>(1000 + static_cast<std::int64_t>(i) * 100 + offset_ms);
        pings.push_back(fixtures::sidescan_ping(spec));
    }
    return pings;
}

// A wing drawn from the pings it is tracked on.
inline WaterColumnSide side_of(const std::vector<SonarPing>& pings, bool port) {
    WaterColumnSide side;
    side.tracked_pings = refs(pings);
    side.drawn_pings = refs(pings);
    side.port = port;
    return side;
}

} // namespace kestrune::test
