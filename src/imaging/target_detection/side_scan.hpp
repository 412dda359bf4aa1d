#pragma once

#include "imaging/target_detection.hpp"
#include "imaging/target_detection/grids.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The pieces of side-scan detection: a slant-range grid that starts just below the bottom,
// blobs with the acoustic shadow behind them, blobs grouped into targets with the long
// shadows they cast, and the class, size and place of each target.
namespace kestrune {

inline constexpr std::size_t kSlantColumns = 384;

// What one wing's grid is measured in.
struct SlantGridFrame {
    double spacing_m = 0.01;           // metres per sample
    std::vector<double> depths;        // bottom depth a ping (first returns when corrected)
    std::vector<double> first_returns; // one a ping when given
    bool corrected = false;            // the depths came from the first returns
    std::vector<double> distances;     // metres along the track a ping
    double metres_per_ping = 0.01;
    double bin_m = 0.0; // metres of slant range a column
};

// The spacing, depths, distances, metres per ping and column length of a wing; none when no
// depth exceeds 0.2 m.
std::optional<SlantGridFrame> slant_grid_frame(const SideScanWing& wing,
                                               const std::vector<double>* first_returns);

// One grid row: column j averages the raw samples of slant range from just below the bottom
// plus j bins; cells before the corrected first return or past the usable samples stay 0. A
// depth that is not finite leaves the whole row at 0.
void fill_slant_row(const SonarPing& ping, double depth, std::optional<double> first_return,
                    bool corrected, double spacing_m, double bin_m, std::span<float> row);

struct SideScanThresholds {
    float target = 0.0F; // T: contrast a blob's cells need
    float shadow = 0.0F; // Ts: contrast below which a cell is shadow
    float weak = 0.0F;   // Tw: peak a blob without shadow needs
};

SideScanThresholds side_scan_thresholds(float sigma, float threshold_factor);

struct ShadowMeasure {
    bool measured = false;
    double length_m = 0.0;
    double height_m = 0.0;
};

// The shadow at higher columns behind a blob and the height it gives, over a bottom of
// `depth_m`; not measured (both 0) when too few rows show a long enough shadow.
ShadowMeasure measure_blob_shadow(const EchoGrid& contrast, const EchoBlob& blob,
                                  float shadow_threshold, double bin_m, double depth_m);

struct SideScanCandidate {
    std::uint64_t first_row = 0;
    std::uint64_t last_row = 0;
    std::uint64_t first_column = 0;
    std::uint64_t last_column = 0;
    std::uint64_t cells = 0;
    double contrast_sum = 0.0;
    float peak = 0.0F;
    double along_start = 0.0; // metres along the track
    double along_end = 0.0;
    double across_near = 0.0; // metres of ground range from the track
    double across_far = 0.0;
    double shadow_length = 0.0;
    double height = 0.0;
};

// A blob that is neither a streak along the track nor a weak blob without shadow, with its
// extent on the ground.
std::optional<SideScanCandidate> accept_side_scan_blob(const EchoBlob& blob,
                                                       const EchoGrid& contrast,
                                                       const SlantGridFrame& frame,
                                                       const SideScanThresholds& thresholds);

struct CandidateGroup {
    std::vector<std::size_t> members; // ascending candidate index
    double long_shadow_span_m = 0.0;
};

// Sorts the candidates largest first and keeps the first 2500, then groups those lying
// within 2 m of each other or casting one long shadow region; groups in ascending order of
// their root.
std::vector<CandidateGroup> group_side_scan_candidates(std::vector<SideScanCandidate>& candidates,
                                                       const EchoGrid& contrast,
                                                       float shadow_threshold,
                                                       std::span<const double> distances,
                                                       double metres_per_ping);

struct TargetShape {
    std::string classification;
    std::string behavior;
    std::string note;
};

// The first class rule that applies to a group of this size, shadow and height.
TargetShape classify_side_scan_target(double length_m, double width_m, double shadow_m,
                                      double height_m);
std::string side_scan_size_class(double length_m);

// The target of one group; none when it is longer than 150 m.
std::optional<TargetDetection> side_scan_group_target(std::span<const SideScanCandidate> candidates,
                                                      const CandidateGroup& group,
                                                      const SideScanWing& wing,
                                                      const SlantGridFrame& frame,
                                                      float target_threshold);

} // namespace kestrune
