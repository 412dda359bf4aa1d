/*
 * Maps MagOptions to and from JSON through a single table that pairs a key with a member and a
 * value kind. Reading, writing and the text form go through mag_table(), so a setting added there
 * appears in all three. The word lists from the options header serve as the JSON words of both
 * enumerations.
 */
#include "mag/mag_survey/options_json.hpp"

#include "model/json_table.hpp"

namespace kestrune {
namespace {

constexpr auto kBackground = kEnum<Background, kBackgroundNames>;
constexpr auto kPositionSource = kEnum<PositionSource, kPositionSourceNames>;

// Rows stand in the declaration order of MagOptions. That order carries meaning: it is the order
// of the keys on output and of the values in the positional array form, so moving a row or
// inserting one in the middle shifts what existing arrays mean.
const JsonTable<MagOptions>& mag_table() {
    using M = MagOptions;
    // Built once, on the first call, and then shared; being static also lets the function return a
    // reference to it.
    static const JsonTable<MagOptions> table(
        {
            row("background", &M::background, kBackground),
            row("surfaceOrder", &M::surface_order, kU64),
            row("dropFlagged", &M::drop_flagged, kBool),
            row("dropGradient", &M::drop_gradient, kBool),
            row("spikeRemoval", &M::spike_removal, kBool),
            row("spikeWindowS", &M::spike_window_s, kF64),
            row("spikeK", &M::spike_k, kF64),
            row("spikeFloorNt", &M::spike_floor_nt, kF64),
            row("plausibleMinNt", &M::plausible_min_nt, kF64),
            row("plausibleMaxNt", &M::plausible_max_nt, kF64),
            row("maxDevFromMedianNt", &M::max_dev_from_median_nt, kF64),
            row("position", &M::position, kPositionSource),
            row("smoothTrackS", &M::smooth_track_s, kF64),
            row("lineGapS", &M::line_gap_s, kF64),
            row("headingWindowS", &M::heading_window_s, kF64),
            row("turnDeg", &M::turn_deg, kF64),
            row("minSpeedMps", &M::min_speed_mps, kF64),
            row("minLineM", &M::min_line_m, kF64),
            row("slowWindowS", &M::slow_window_s, kF64),
            row("headingCorrection", &M::heading_correction, kBool),
            row("tieDistanceM", &M::tie_distance_m, kF64),
            row("gridCellM", &M::grid_cell_m, kF64),
            row("gridMaxGapM", &M::grid_max_gap_m, kF64),
            row("pickMinPpNt", &M::pick_min_pp_nt, kF64),
            row("pickKNoise", &M::pick_k_noise, kF64),
            row("pickWindowM", &M::pick_window_m, kF64),
            row("pickMatchM", &M::pick_match_m, kF64),
            row("maxProfileSheets", &M::max_profile_sheets, kU64),
        },
        MagOptions{});
    return table;
}

} // namespace

Result<MagOptions> mag_options_from_json(const nlohmann::json& value) {
    return mag_table().read(value, {"MagOptions", 0});
}

void serialize_mag_options(const MagOptions& options, JsonWriter& out) {
    mag_table().write(options, out);
}

std::string mag_options_to_json(const MagOptions& options) {
    return mag_table().text(options);
}

} // namespace kestrune
