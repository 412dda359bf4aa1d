#pragma once

#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Spreading one pair of neighbouring pings of a channel over the mosaic grid: steps along the
// track between the two pings and, at each step, across the swath of the wing.
namespace kestrune {

// A ping's rendered row: the intensities (0..1) of the samples from `start` on.
struct RowView {
    std::uint64_t start = 0;
    std::span<const float> values;
};

// The intensity at sample position p (samples from the transducer) of a row of n samples: the
// mean over a window of half-width h when h > 0.75, else linear interpolation between the two
// neighbouring samples. A reversed row is stored far range first. None when nothing is there.
std::optional<float> sample_row_at(std::uint64_t n, const RowView& row, double p, double h,
                                   bool reversed);

// Ground range of n samples at spacing s over depth m: the linear rule with the percentage
// when one is given below 100, else the flat-seabed rule. 0 for n = 0.
double slant_to_ground(std::uint64_t n, double spacing_m, double depth_m,
                       std::optional<std::uint32_t> ground_range_percent);

enum class SwathSide : std::uint8_t { port = 0, starboard = 1, centre = 2 };

// Everything the splat reads of one channel's projection; shared read-only by all pairs.
struct SplatChannel {
    std::span<const SonarPing* const> pings;
    std::span<const RowView> rows;  // one a ping
    std::span<const double> depths; // depth track, metres, one a ping
    const MosaicSettings* settings = nullptr;
    SwathSide side = SwathSide::port;
    bool reversed = false;
    double spacing_m = 0.01;     // the build's sample spacing
    std::uint64_t nadir_gap = 0; // samples
    double wing_offset_m = 0.0;
    std::optional<std::uint32_t> ground_range_percent;
};

// What one point adds to one cell.
struct CellContribution {
    std::uint64_t cell = 0; // row * width + column
    float weight = 0.0F;
    float weighted_value = 0.0F;
};

// The geometry of one pair, fixed before its points are walked.
struct PairPlan {
    std::size_t first = 0; // ping i; the pair is (i, i + 1)
    double x_a = 0.0;
    double y_a = 0.0;
    double dx = 0.0;
    double dy = 0.0;
    double k = 1.0;
    double heading_a = 0.0;
    double heading_delta = 0.0; // hB - hA in [-180, 180]
    double depth_a = 0.0;
    double depth_b = 0.0;
    double ground_a = 0.0;
    double ground_b = 0.0;
    double sigma_a = 0.25;
    double sigma_b = 0.25;
    std::uint64_t along_steps = 1;      // nT; the points are walked for t = 0..nT
    std::uint64_t max_across_steps = 1; // the largest nJ of any step
};

// None when neither ping has usable samples.
std::optional<PairPlan> plan_ping_pair(const SplatChannel& channel, const MosaicGrid& grid,
                                       std::size_t first);

// Appends the contributions of the along-track steps t_begin..t_end - 1 of a pair, in the
// order a single walk over the pair would add them.
void splat_pair_steps(const SplatChannel& channel, const MosaicGrid& grid, const PairPlan& plan,
                      std::uint64_t t_begin, std::uint64_t t_end,
                      std::vector<CellContribution>& out);

void add_contributions(MosaicGrid& grid, std::span<const CellContribution> contributions);

// Adds one pair (i, i + 1) to the grid.
void splat_ping_pair(const SplatChannel& channel, MosaicGrid& grid, std::size_t first);

} // namespace kestrune
