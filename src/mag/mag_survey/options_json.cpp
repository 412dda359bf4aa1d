#include "mag/mag_survey/options_json.hpp"

namespace kestrune {

void serialize_mag_options(const MagOptions& m, JsonWriter& out) {
    out.begin_object();
    out.key("background").string(background_text(m.background));
    out.key("surfaceOrder").integer(m.surface_order);
    out.key("dropFlagged").boolean(m.drop_flagged);
    out.key("dropGradient").boolean(m.drop_gradient);
    out.key("spikeRemoval").boolean(m.spike_removal);
    out.key("spikeWindowS").f64(m.spike_window_s);
    out.key("spikeK").f64(m.spike_k);
    out.key("spikeFloorNt").f64(m.spike_floor_nt);
    out.key("plausibleMinNt").f64(m.plausible_min_nt);
    out.key("plausibleMaxNt").f64(m.plausible_max_nt);
    out.key("maxDevFromMedianNt").f64(m.max_dev_from_median_nt);
    out.key("position").string(position_source_text(m.position));
    out.key("smoothTrackS").f64(m.smooth_track_s);
    out.key("lineGapS").f64(m.line_gap_s);
    out.key("headingWindowS").f64(m.heading_window_s);
    out.key("turnDeg").f64(m.turn_deg);
    out.key("minSpeedMps").f64(m.min_speed_mps);
    out.key("minLineM").f64(m.min_line_m);
    out.key("slowWindowS").f64(m.slow_window_s);
    out.key("headingCorrection").boolean(m.heading_correction);
    out.key("tieDistanceM").f64(m.tie_distance_m);
    out.key("gridCellM").f64(m.grid_cell_m);
    out.key("gridMaxGapM").f64(m.grid_max_gap_m);
    out.key("pickMinPpNt").f64(m.pick_min_pp_nt);
    out.key("pickKNoise").f64(m.pick_k_noise);
    out.key("pickWindowM").f64(m.pick_window_m);
    out.key("pickMatchM").f64(m.pick_match_m);
    out.key("maxProfileSheets").integer(m.max_profile_sheets);
    out.end_object();
}

std::string mag_options_to_json(const MagOptions& options) {
    JsonWriter out;
    serialize_mag_options(options, out);
    return out.take();
}

} // namespace kestrune
