/*
 * Decides where each reading was taken and turns the kept readings into samples in metres.
 * choose_sample_positions sets the reference point, builds one position list from the file and one
 * by trailing the sensor behind the smoothed GPS track, records how far they differ and picks one.
 * build_survey_samples then places samples against that same reference point, so it must run
 * after. Position lists run parallel to the readings, with empty entries where nothing is known.
 * Latitude comes first and longitude second in a MagLatLon.
 */
#include "mag/mag_survey/positions.hpp"

#include "mag/mag_survey/column_texts.hpp"
#include "mag/product_rows.hpp"
#include "model/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kMinTrackMoveM = 0.5;
constexpr std::string_view kPositionDifferenceNote =
    "file layback position against the layback applied along the smoothed GPS track here; a "
    "few metres is the GPS update rate and the smoothing, tens of metres would mean a different "
    "layback or heading source";

std::optional<MagPosition> file_position_as_read(const MagReading& reading) {
    return reading.layback_position ? reading.layback_position : reading.position;
}

std::optional<MagLatLon> as_lat_lon(const std::optional<MagPosition>& p) {
    if (!p) {
        return std::nullopt;
    }
    return MagLatLon{p->latitude, p->longitude};
}

std::vector<double> reading_times(std::span<const MagReading> readings) {
    std::vector<double> times;
    times.reserve(readings.size());
    for (const MagReading& r : readings) {
        times.push_back(r.time);
    }
    return times;
}

bool any_position(std::span<const std::optional<MagLatLon>> positions) {
    return std::any_of(positions.begin(), positions.end(),
                       [](const auto& p) { return p.has_value(); });
}

// Computed positions of one run of GPS readings (indices into the readings).
void layback_run(std::span<const MagReading> readings, std::span<const std::size_t> run,
                 const LocalFrame& frame, const MagOptions& options,
                 std::vector<std::optional<MagLatLon>>& computed) {
    const SurveyOrigin origin{frame.lat0, frame.lon0, frame.metres_per_degree_lon};
    const EastNorthMetres en = mag_reading_offsets(run, readings, origin);
    std::vector<double> times;
    times.reserve(run.size());
    for (const std::size_t i : run) {
        times.push_back(readings[i].time);
    }
    const double window = options.smooth_track_s;
    const std::vector<double> sx = time_window_mean(times, en.east_m, window);
    const std::vector<double> sy = time_window_mean(times, en.north_m, window);
    for (std::size_t k = 0; k < run.size(); ++k) {
        const MagReading& reading = readings[run[k]];
        // Readings without a usable layback still shape the smoothed track; they only get no
        // computed position of their own here.
        if (!reading.layback_in_force || !std::isfinite(*reading.layback_in_force)) {
            continue;
        }
        // The course is taken between the first and last smoothed points within half a window of
        // this reading: with a 10 s window, 5 s either side. The binary searches rely on times
        // ascending within the run.
        const auto lo = static_cast<std::size_t>(
            std::lower_bound(times.begin(), times.end(), times[k] - window / 2.0) - times.begin());
        const auto past = static_cast<std::size_t>(
            std::upper_bound(times.begin(), times.end(), times[k] + window / 2.0) - times.begin());
        const std::size_t hi = past == 0 ? lo : std::max(past - 1, lo);
        // A negative window can put lo past the end of the run; the check keeps the indexing below
        // in bounds.
        if (hi >= run.size()) {
            continue;
        }
        const double dx = sx[hi] - sx[lo];
        const double dy = sy[hi] - sy[lo];
        const double length = std::hypot(dx, dy);
        // Too little movement gives no dependable course, and a NaN length fails this test as
        // well. A run of one reading has length zero and ends here.
        if (!(length >= kMinTrackMoveM)) {
            continue;
        }
        const double ux = dx / length;
        const double uy = dy / length;
        const double b = *reading.layback_in_force;
        const double o = reading.offset_in_force.value_or(0.0);
        // Moves back along the course by b and to its right by o. Heading north, (ux, uy) = (0,
        // 1), b = 20 and o = 3 give a point 20 m south and 3 m east of the track.
        const double x = sx[k] - b * ux + o * uy;
        const double y = sy[k] - b * uy - o * ux;
        computed[run[k]] = frame.position(x, y);
    }
}

std::optional<nlohmann::json>
position_difference(std::span<const MagReading> readings, const LocalFrame& frame,
                    std::span<const std::optional<MagLatLon>> computed) {
    std::vector<double> distances;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // The file side is taken as read, so gaps filled in the file positions do not count,
        // whereas the computed list arrives already filled. The origin cancels out in the
        // subtractions below.
        const std::optional<MagPosition> own = file_position_as_read(readings[i]);
        if (!own || !computed[i]) {
            continue;
        }
        const double dx = frame.x(own->longitude) - frame.x(computed[i]->second);
        const double dy = frame.y(own->latitude) - frame.y(computed[i]->first);
        distances.push_back(std::hypot(dx, dy));
    }
    if (distances.empty()) {
        return std::nullopt;
    }
    nlohmann::json object = nlohmann::json::object();
    object["comparedRows"] = distances.size();
    object["maxM"] = json_number_or_null(percentile_of(distances, 1.0));
    object["medianM"] = json_number_or_null(median_of(distances));
    object["note"] = kPositionDifferenceNote;
    object["p95M"] = json_number_or_null(percentile_of(distances, 0.95));
    return object;
}

} // namespace

double LocalFrame::y(double lat) const {
    return (lat - lat0) * kSphereMetresPerDegree;
}

MagLatLon LocalFrame::position(double x_m, double y_m) const {
    return MagLatLon{lat0 + y_m / kSphereMetresPerDegree, lon0 + x_m / metres_per_degree_lon};
}

LocalFrame survey_local_frame(std::span<const MagReading> readings) {
    std::vector<double> lats;
    std::vector<double> lons;
    for (const MagReading& r : readings) {
        const std::optional<MagPosition>& p =
            r.layback_position ? r.layback_position : (r.position ? r.position : r.gps_position);
        if (p) {
            lats.push_back(p->latitude);
            lons.push_back(p->longitude);
        }
    }
    LocalFrame frame;
    // Medians keep a few stray fixes from pulling the reference point away. Without any position
    // the frame keeps its default origin.
    if (!lats.empty()) {
        frame.lat0 = median_of(lats);
        frame.lon0 = median_of(lons);
    }
    // Degrees of longitude shrink with the cosine of latitude: at 60 degrees one is half as long
    // as at the equator. A single factor is used for the whole survey area.
    frame.metres_per_degree_lon = kSphereMetresPerDegree * std::cos(degrees_to_radians(frame.lat0));
    return frame;
}

std::vector<std::optional<MagLatLon>> file_positions(std::span<const MagReading> readings) {
    std::vector<std::optional<MagLatLon>> positions;
    positions.reserve(readings.size());
    for (const MagReading& r : readings) {
        positions.push_back(as_lat_lon(file_position_as_read(r)));
    }
    fill_position_gaps(reading_times(readings), positions);
    return positions;
}

std::vector<std::optional<MagLatLon>>
computed_layback_positions(std::span<const MagReading> readings, const LocalFrame& frame,
                           const MagOptions& options) {
    std::vector<std::optional<MagLatLon>> computed(readings.size());
    std::vector<std::size_t> run;
    const auto flush = [&] {
        if (!run.empty()) {
            layback_run(readings, run, frame, options, computed);
            run.clear();
        }
    };
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (!readings[i].gps_position) {
            continue;
        }
        // A time gap between GPS readings closes the run, so smoothing and course never reach
        // across it: with a 15 s limit, fixes at 100 s and 116 s fall in separate runs. Readings
        // without a fix are passed over and do not split a run themselves.
        if (!run.empty() && !(readings[i].time - readings[run.back()].time <= options.line_gap_s)) {
            flush();
        }
        run.push_back(i);
    }
    flush();
    fill_position_gaps(reading_times(readings), computed);
    return computed;
}

std::vector<std::optional<MagLatLon>> choose_sample_positions(std::span<const MagReading> readings,
                                                              const MagOptions& options,
                                                              MagSurvey& survey) {
    const LocalFrame frame = survey_local_frame(readings);
    survey.reference_lat = frame.lat0;
    survey.reference_lon = frame.lon0;
    std::vector<std::optional<MagLatLon>> from_file = file_positions(readings);
    // Built even when file positions are wanted, because the difference report needs both lists.
    std::vector<std::optional<MagLatLon>> computed =
        computed_layback_positions(readings, frame, options);
    const bool file_has = any_position(from_file);
    const bool computed_has = any_position(computed);
    if (file_has && computed_has) {
        survey.position_difference = position_difference(readings, frame, computed);
    }
    // File positions win only when asked for and present. The fallback goes one way: a request for
    // computed positions is not replaced by file positions, and the result may then be wholly
    // empty.
    if (options.position == PositionSource::file && file_has) {
        const bool from_layback = std::ranges::any_of(
            readings, [](const MagReading& r) { return r.layback_position.has_value(); });
        const bool from_reported = std::ranges::any_of(readings, [](const MagReading& r) {
            return !r.layback_position && r.position.has_value();
        });
        survey.position_source_used =
            file_position_source_text(survey.columns, from_layback, from_reported);
        return from_file;
    }
    survey.position_source_used = computed_has ? kPositionSourceComputed : kPositionSourceNone;
    return computed;
}

void build_survey_samples(std::span<const MagReading> readings, std::span<const std::size_t> kept,
                          std::span<const std::optional<MagLatLon>> positions, MagSurvey& survey) {
    // Must match the formula in survey_local_frame, or the samples' metres would disagree with
    // positions computed earlier.
    const double m_lon =
        kSphereMetresPerDegree * std::cos(degrees_to_radians(survey.reference_lat));
    const LocalFrame frame{survey.reference_lat, survey.reference_lon, m_lon};
    for (const std::size_t index : kept) {
        const std::optional<MagLatLon>& position = positions[index];
        if (!position) {
            ++survey.quality.dropped_no_position;
            continue;
        }
        const MagReading& reading = readings[index];
        MagSample sample;
        sample.signal_strength = reading.signal_strength;
        sample.sensor_depth_or_altitude = reading.depth;
        sample.sensor_altitude = reading.altitude;
        sample.reading_index = index;
        sample.unix_s = reading.time;
        // A missing field value does not drop the sample; it is carried on as NaN.
        sample.field_nt = reading.field.value_or(kSurveyNaN);
        sample.lat = position->first;
        sample.lon = position->second;
        sample.x_m = frame.x(sample.lon);
        sample.y_m = frame.y(sample.lat);
        survey.samples.push_back(sample);
        if (!survey.options.drop_gradient && reading.gradient_condition) {
            ++survey.quality.flagged_but_kept_gradient;
        }
    }
    // Set after the loop so readings dropped for want of a position are not counted.
    survey.quality.kept = survey.samples.size();
}

} // namespace kestrune
