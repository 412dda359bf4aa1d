#pragma once

#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"
#include "readers/first_return.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The stitched picture of side-scan pings with the water column removed, and the wings as the
// removal and the downscan fill (imaging/water_column_fill.hpp) receive them.
namespace kestrune {

// The largest sample count held by the pings, or `start` when that is larger.
std::uint64_t widest_ping_samples(std::span<const SonarPing> pings, std::uint64_t start);

// One wing of a stitched picture as the removal and the fill receive it.
struct WaterColumnSide {
    std::vector<const SonarPing*> tracked_pings; // time order; tracked for the first return
    std::vector<const SonarPing*> drawn_pings;   // one per tracked ping (gain-corrected copies)
    bool far_range_first = false;     // rows stored far range first: the last sample is nearest
    bool port = false;                // drawn in the left half
    bool near_range_at_centre = true; // false mirrors the wing inside its half
};

// A copy whose samples start at the near range and stop at the recorded range.
SonarPing prepare_side_ping(const SonarPing& ping, bool far_range_first);

// One side prepared for the removal: its pings near range first, first returns in metres and
// in samples, and the column gains (indexed past the first return) and display levels.
struct SideProfile {
    std::vector<SonarPing> pings;
    std::vector<double> distances;
    std::vector<std::uint64_t> first_return_samples;
    std::vector<float> gains;
    float low = 0.0F;
    float high = 1.0F;
};

SideProfile build_side_profile(const WaterColumnSide& side, const FirstReturnTrack& track,
                               double spacing_m, const ImageTuning& tuning);

// The stitched picture with the water column removed, and its report.
struct RemovedWaterColumn {
    RgbPicture picture;
    WaterColumnReport report;
};

// What the last removal worked out before the tone (first returns, side profiles, the rows in
// ground range), kept for the next picture of the same sides: a brightness, contrast or gamma
// move then only draws again. Whoever passes it keeps the sides' pings alive and unchanged
// while it holds the cache. Safe to use from several threads.
class RemovalCache {
  public:
    struct Prepared;
    std::shared_ptr<const Prepared> last() const;
    void keep(std::shared_ptr<const Prepared> prepared);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Prepared> last_;
};

// Cuts every used side (one with drawn pings) at its first return and redraws it in ground
// range with the colour map, port left of the centre line, within max_width x max_rows. The
// error texts say why it cannot be done; nothing is drawn then.
Result<RemovedWaterColumn> remove_water_column(std::span<const WaterColumnSide> sides,
                                               std::string_view colormap, std::uint32_t max_width,
                                               std::uint32_t max_rows, const ImageTuning& tuning,
                                               RemovalCache* cache = nullptr);

} // namespace kestrune
