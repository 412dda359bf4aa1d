#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/intensity.hpp"
#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The side-scan record draped over the map as a chain of strips, one per straight run of the
// track: how finely to cut the track, where the strip corners lie on the ground, the strip
// pictures and their transparent overlays. The swath half-width of a run is `segment_median`
// (export/echo_measures).
namespace kestrune {

// Course from one ping to a later one in radians clockwise from north: the mean of the two
// headings when both carry a finite one, else the bearing between their positions.
double swath_heading(const SonarPing& from, const SonarPing& to);

struct SwathSegmentParams {
    std::size_t max_pings = 0; // longest run of pings in one segment
    double turn_rad = 0.0;     // a turn beyond this ends a segment early

    friend bool operator==(const SwathSegmentParams&, const SwathSegmentParams&) = default;
};

// Shorter segments and a tighter turn limit the more the track turns (the 90th percentile of
// its turns over about 400 steps).
SwathSegmentParams swath_segment_params(std::span<const SonarPing* const> pings);

// The two ends of one boundary across the track, in degrees.
struct SwathEdgePair {
    double port_longitude = 0.0;
    double port_latitude = 0.0;
    double starboard_longitude = 0.0;
    double starboard_latitude = 0.0;

    friend bool operator==(const SwathEdgePair&, const SwathEdgePair&) = default;
};

// Boundaries before the first segment, between consecutive segments and after the last
// (segments + 1 pairs, none for no segment). Half-widths are clamped to 10..300 m, 30 m where
// the list is short; a junction narrows with the turn it makes. Segments must not be empty.
std::vector<SwathEdgePair>
swath_edge_points(std::span<const std::span<const SonarPing* const>> segments,
                  std::span<const double> half_widths);

// Column gains and display levels of one wing, shared by every strip of a channel so that the
// strips draw on one scale.
struct WingLevels {
    std::vector<float> gains{1.0F};
    DisplayLevels levels;
};

// The wing's levels from its own pings with adaptive start offsets.
WingLevels wing_levels(std::span<const SonarPing* const> pings,
                       std::optional<std::uint64_t> nadir_gap, const ImageTuning& tuning);

// The nadir gap of the channel's first discovery profile; none without discovery, channel or
// profile.
std::optional<std::uint64_t> channel_nadir_gap(const ChannelDiscovery* discovery,
                                               std::optional<std::uint32_t> channel);

// One wing of a strip: its pings (may be empty), its channel when known and, optionally, the
// levels computed once for its channel.
struct StripWing {
    std::span<const SonarPing* const> pings;
    std::optional<std::uint32_t> channel;
    const WingLevels* levels = nullptr;
};

// What every strip of a run is drawn with.
struct StripContext {
    const SonarLog& log;
    const ChannelDiscovery* discovery = nullptr; // none when discovery did not run
    std::span<const ChannelAlignment> alignments;
    std::string_view colormap;
    const ImageTuning& tuning;
};

// Background of a strip where no wing draws.
inline constexpr std::uint8_t kStripBackground[3] = {5, 10, 20};

// Port wing on the left and starboard wing on the right (or one wing over the whole width),
// one row per ping sampled down to `height` rows, near range at the nadir unless the channel
// is drawn flipped.
RgbPicture render_strip_picture(const StripWing& port, const StripWing& starboard,
                                std::uint32_t width, std::uint32_t height,
                                const StripContext& context);

// RGBA copy whose alpha fades near-black pixels (luma under 6) to transparent and, with a
// feather fraction above 0, the outer columns and the first and last rows.
RgbaPicture overlay_rgba_from_luma(const RgbPicture& picture, double feather);

} // namespace kestrune
