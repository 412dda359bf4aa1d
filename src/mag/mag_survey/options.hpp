#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The settings of one magnetometer survey run.
namespace kestrune {

enum class Background : std::uint8_t { running_median = 0, surface = 1 };
enum class PositionSource : std::uint8_t { file = 0, computed = 1 };

// The words of each enumeration, in declaration order.
inline constexpr std::array<std::string_view, 2> kBackgroundNames = {"running_median", "surface"};
inline constexpr std::array<std::string_view, 2> kPositionSourceNames = {"file", "computed"};

std::string_view background_text(Background value);
std::string_view position_source_text(PositionSource value);

struct MagOptions {
    Background background = Background::running_median;
    std::uint64_t surface_order = 2;
    bool drop_flagged = true;
    bool drop_gradient = false;
    bool spike_removal = true;
    double spike_window_s = 3.0;
    double spike_k = 7.0;
    double spike_floor_nt = 0.5;
    double plausible_min_nt = 20000.0;
    double plausible_max_nt = 100000.0;
    double max_dev_from_median_nt = 5000.0;
    PositionSource position = PositionSource::file;
    double smooth_track_s = 10.0;
    double line_gap_s = 15.0;
    double heading_window_s = 12.0;
    double turn_deg = 15.0;
    double min_speed_mps = 0.3;
    double min_line_m = 150.0;
    double slow_window_s = 120.0;
    bool heading_correction = false;
    double tie_distance_m = 15.0;
    double grid_cell_m = 0.0;
    double grid_max_gap_m = 0.0;
    double pick_min_pp_nt = 3.0;
    double pick_k_noise = 8.0;
    double pick_window_m = 25.0;
    double pick_match_m = 0.0;
    std::uint64_t max_profile_sheets = 40;

    friend bool operator==(const MagOptions&, const MagOptions&) = default;
};

// The surface order used by the fit: 0 counts as 1, above 3 as 3.
std::uint64_t effective_surface_order(const MagOptions& options);
// Lines tie within at least 1 m.
double effective_tie_distance_m(const MagOptions& options);
// "drop a reading when it differs from the median of the readings within 3.0 s by more than
// 7 x max(robust spread, 0.50 nT)", or "" without spike removal.
std::string spike_rule_text(const MagOptions& options);

} // namespace kestrune
