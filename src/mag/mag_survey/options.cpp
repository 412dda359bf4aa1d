/*
 * Turns survey settings into what a run works with or reports: numbers are limited when asked for
 * rather than when stored, so MagOptions keeps the value it was given.
 */
#include "mag/mag_survey/options.hpp"

#include "model/number_text.hpp"

#include <algorithm>

namespace kestrune {

std::string_view background_text(Background value) {
    // Tests for one enumerator, so a value outside the enumeration gives the first word instead of
    // indexing past the array.
    return kBackgroundNames[value == Background::surface ? 1 : 0];
}

std::string_view position_source_text(PositionSource value) {
    return kPositionSourceNames[value == PositionSource::computed ? 1 : 0];
}

std::uint64_t effective_surface_order(const MagOptions& options) {
    return std::clamp<std::uint64_t>(options.surface_order, 1, 3);
}

double effective_tie_distance_m(const MagOptions& options) {
    return std::max(options.tie_distance_m, 1.0);
}

std::string spike_rule_text(const MagOptions& options) {
    if (!options.spike_removal) {
        return "";
    }
    return "drop a reading when it differs from the median of the readings within " +
           fixed_text(options.spike_window_s, 1) + " s by more than " + plain_f64(options.spike_k) +
           " x max(robust spread, " + fixed_text(options.spike_floor_nt, 2) + " nT)";
}

} // namespace kestrune
