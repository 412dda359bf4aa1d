/*
 * Picks the samples, anomalies, ties and lines that maps and summaries show. Many results are
 * pointers into the caller's data, so that data must outlive them and must not be reallocated
 * meanwhile. The two map selections share one filter on line membership and window, and their
 * output feeds the functions that return absolute values. The layback history is read through a
 * cursor held by the caller, and a few functions simply forward to the shared row builders.
 */
#include "mag/mag_survey/selections.hpp"

#include "model/invariant.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr double kSummaryAnomalyNt = 10.0;

// Without a window everything is inside, even a sample with NaN coordinates; with one, NaN fails
// the comparisons and the sample is left out.
bool inside(const MagSample& s, const std::optional<MapWindow>& window) {
    return !window || (s.x_m >= window->east_min && s.x_m <= window->east_max &&
                       s.y_m >= window->north_min && s.y_m <= window->north_max);
}

// Samples that belong to no line are rejected before the caller's predicate or the window is
// looked at.
template <class Keep>
std::vector<const MagSample*> map_samples(std::span<const MagSample> samples,
                                          const std::optional<MapWindow>& window, Keep keep) {
    std::vector<const MagSample*> chosen;
    for (const MagSample& s : samples) {
        if (s.line && keep(s) && inside(s, window)) {
            chosen.push_back(&s);
        }
    }
    return chosen;
}

// A missing value becomes JSON null, so the key stays present in the entry.
nlohmann::json optional_number(const std::optional<double>& value) {
    return value ? json_number_or_null(*value) : nlohmann::json(nullptr);
}

} // namespace

std::vector<const MagSample*> residual_map_samples(std::span<const MagSample> samples,
                                                   const std::optional<MapWindow>& window) {
    // Infinite and NaN residuals are both rejected, so abs_residuals on this selection yields
    // finite values.
    return map_samples(samples, window,
                       [](const MagSample& s) { return std::isfinite(s.residual_nt); });
}

std::vector<const MagSample*> analytic_map_samples(std::span<const MagSample> samples,
                                                   const std::optional<MapWindow>& window) {
    // Tests the analytic signal instead of the residual, so the two maps can hold different
    // samples of the same line.
    return map_samples(samples, window,
                       [](const MagSample& s) { return std::isfinite(s.analytic_signal_nt); });
}

// Length and order match the input, so value i belongs to sample i. The pointers are dereferenced
// unchecked and must not be null.
std::vector<double> abs_residuals(std::span<const MagSample* const> samples) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const MagSample* s : samples) {
        values.push_back(std::abs(s->residual_nt));
    }
    return values;
}

std::vector<double> abs_analytic_values(std::span<const MagSample* const> samples) {
    std::vector<double> values;
    values.reserve(samples.size());
    for (const MagSample* s : samples) {
        values.push_back(std::abs(s->analytic_signal_nt));
    }
    return values;
}

// Line membership is the sole filter here: unlike the map selections, samples with a non-finite
// residual stay in.
std::vector<double> abs_line_residuals(std::span<const MagSample> samples) {
    std::vector<double> values;
    for (const MagSample& s : samples) {
        if (s.line) {
            values.push_back(std::abs(s.residual_nt));
        }
    }
    return values;
}

std::vector<const MagAnomaly*> anomalies_at_least_10nt(std::span<const MagAnomaly> anomalies) {
    std::vector<const MagAnomaly*> chosen;
    for (const MagAnomaly& a : anomalies) {
        // The limit is inclusive: 10.0 is chosen and 9.9 is not. A NaN peak-to-peak value fails
        // the comparison and is left out.
        if (a.peak_to_peak_nt >= kSummaryAnomalyNt) {
            chosen.push_back(&a);
        }
    }
    return chosen;
}

std::optional<nlohmann::json> layback_history_entry(std::span<const MagMarker> markers,
                                                    std::size_t& position) {
    while (position < markers.size()) {
        // The cursor moves on before the kind is tested, so skipped markers are not visited again
        // and the loop must end. If only markers 1 and 3 of four are laybacks, the first call
        // leaves the cursor at 2, the second at 4, and the third returns nullopt.
        const MagMarker& marker = markers[position++];
        if (marker.kind != MagMarkerKind::layback) {
            continue;
        }
        nlohmann::json entry = nlohmann::json::object();
        entry["laybackM"] = optional_number(marker.layback_in_force);
        entry["offsetM"] = optional_number(marker.offset_in_force);
        entry["t"] = format_utc_millis(marker.time);
        return entry;
    }
    return std::nullopt;
}

// Drains the cursor function from the start of the list. Without a layback marker the result is an
// empty array, not null.
nlohmann::json layback_history(std::span<const MagMarker> markers) {
    nlohmann::json history = nlohmann::json::array();
    std::size_t position = 0;
    while (std::optional<nlohmann::json> entry = layback_history_entry(markers, position)) {
        history.push_back(std::move(*entry));
    }
    return history;
}

nlohmann::json first_anomalies_summary(std::span<const MagAnomaly> anomalies, std::size_t limit) {
    return mag_pick_objects(anomalies, limit);
}

nlohmann::json first_line_anomalies_summary(std::span<const MagAnomaly> anomalies,
                                            std::size_t limit, const MagLineNames& names) {
    return mag_pick_objects_full(anomalies, limit, names);
}

std::vector<const LineTie*> ties_of_kind(std::span<const LineTie> ties, std::string_view kind) {
    std::vector<const LineTie*> chosen;
    for (const LineTie& tie : ties) {
        if (tie.kind == kind) {
            chosen.push_back(&tie);
        }
    }
    return chosen;
}

std::vector<const MagLine*> lines_of_direction_class(std::span<const MagLine> lines,
                                                     std::uint32_t octant) {
    std::vector<const MagLine*> chosen;
    for (const MagLine& line : lines) {
        if (line.direction_octant == octant) {
            chosen.push_back(&line);
        }
    }
    return chosen;
}

std::vector<std::uint32_t> used_direction_classes(std::span<const std::uint64_t, 8> line_counts,
                                                  std::uint32_t begin, std::uint32_t end) {
    std::vector<std::uint32_t> used;
    // The end is capped at the eight counts the span holds. Counts of 3, 0, 0, 0, 2, 0, 0, 0 with
    // begin 0 and end 12 give octants 0 and 4; a begin of 8 or more gives an empty list.
    for (std::uint32_t o = begin; o < std::min<std::uint32_t>(end, 8); ++o) {
        if (line_counts[o] > 0) {
            used.push_back(o);
        }
    }
    return used;
}

std::vector<std::string> anomaly_line_names(std::span<const std::uint64_t> lines,
                                            const MagLineNames& names) {
    return mag_line_lookup(lines, names);
}

// Adds one mark for each anomaly that lists this line's number, in anomaly order. The result can
// be shorter than `anomalies`, so its positions do not match anomaly indices.
std::vector<double> nearest_line_samples(const MagLine& line, std::span<const MagSample> samples,
                                         std::span<const MagAnomaly> anomalies) {
    std::vector<double> marks;
    // Must come before the range check: last_sample is inclusive, so a first and last index cannot
    // express an empty line.
    if (line.sample_count == 0) {
        return marks;
    }
    check_invariant(line.first_sample <= line.last_sample && line.last_sample < samples.size(),
                    "line outside the sample list");
    for (const MagAnomaly& anomaly : anomalies) {
        if (std::find(anomaly.lines.begin(), anomaly.lines.end(), line.number) ==
            anomaly.lines.end()) {
            continue;
        }
        std::size_t best = line.first_sample;
        double best_distance = std::numeric_limits<double>::infinity();
        for (std::size_t k = line.first_sample; k <= line.last_sample; ++k) {
            const double dlat = samples[k].lat - anomaly.lat;
            const double dlon = samples[k].lon - anomaly.lon;
            const double d = std::sqrt(dlat * dlat + dlon * dlon);
            // A NaN distance would lose each comparison below and could leave the line's first
            // sample standing as the nearest without notice.
            check_invariant(!std::isnan(d), "NaN distance to an anomaly");
            // The strict comparison gives a tie to the earlier sample on the line.
            if (d < best_distance) {
                best_distance = d;
                best = k;
            }
        }
        marks.push_back(samples[best].along_m);
    }
    return marks;
}

std::vector<double> positive_values(std::span<const double> values) {
    std::vector<double> kept;
    std::copy_if(values.begin(), values.end(), std::back_inserter(kept),
                 [](double v) { return v > 0.0; });
    return kept;
}

} // namespace kestrune
