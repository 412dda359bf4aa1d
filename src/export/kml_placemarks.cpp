/*
 * Turns pings into KML text: one function formats a single coordinate tuple, and the other two use
 * it for the placemark blocks and for the points of the track line. Both list builders drop pings
 * without a fix, so their results can be shorter than their input.
 */
#include "export/kml_placemarks.hpp"

#include "model/number_text.hpp"
#include "model/sonar_log.hpp"

#include <algorithm>

namespace kestrune {

std::string kml_coordinate_tuple(const SonarPing& ping) {
    // A depth that is not a number counts as 0, so it too gives negative zero.
    const float depth = ping.depth_m > 0.0F ? ping.depth_m : 0.0F;
    // Depth is written as height below zero: 12.34 m gives "-12.3".
    const float altitude = -depth;
    return fixed_text(ping.longitude, 7) + "," + fixed_text(ping.latitude, 7) + "," +
           fixed_text(static_cast<double>(altitude), 1);
}

std::vector<std::string> kml_ping_placemarks(std::span<const SonarPing> pings, std::size_t stride,
                                             std::size_t cap) {
    const std::size_t step = std::max<std::size_t>(stride, 1);
    std::vector<std::string> blocks;
    // The counter rises in the loop header, so a ping skipped for want of a fix still uses up the
    // cap. With stride 3 and cap 2, only pings 0 and 3 are looked at.
    for (std::size_t i = 0, taken = 0; i < pings.size() && taken < cap; ++taken) {
        // The ping is taken before the index moves on, and the index moves before the fix test, so
        // skipping a ping cannot stall the loop.
        const SonarPing& ping = pings[i];
        // The step may be larger than what is left: never let the index wrap around.
        i = pings.size() - i > step ? i + step : pings.size();
        if (!ping_has_fix(ping)) {
            continue;
        }
        std::string block = "    <Placemark>\n"
                            "      <styleUrl>#pingStyle</styleUrl>\n"
                            "      <ExtendedData>\n";
        // The Data names are the ones the balloon text of pingStyle refers to.
        block += "        <Data name=\"depth_ft\"><value>" +
                 fixed_text(static_cast<double>(ping.depth_ft), 1) + "</value></Data>\n";
        block += "        <Data name=\"depth_m\"><value>" +
                 fixed_text(static_cast<double>(ping.depth_m), 2) + "</value></Data>\n";
        block += "        <Data name=\"channel\"><value>" + uint_text(ping.channel_id) +
                 "</value></Data>\n";
        block += "        <Data name=\"sample_count\"><value>" + uint_text(ping.sample_count) +
                 "</value></Data>\n";
        block += "        <Data name=\"timestamp_ms\"><value>" + uint_text(ping.time_ms) +
                 "</value></Data>\n";
        block += "      </ExtendedData>\n"
                 "      <Point>\n"
                 "        <altitudeMode>clampToGround</altitudeMode>\n";
        block += "        <coordinates>" + kml_coordinate_tuple(ping) + "</coordinates>\n";
        block += "      </Point>\n"
                 "    </Placemark>";
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::string> kml_track_coordinates(std::span<const SonarPing* const> pings) {
    std::vector<std::string> tuples;
    // An upper bound, reached when each ping has a fix.
    tuples.reserve(pings.size());
    for (const SonarPing* ping : pings) {
        if (ping_has_fix(*ping)) {
            tuples.push_back(kml_coordinate_tuple(*ping));
        }
    }
    return tuples;
}

} // namespace kestrune
