/*
 * Turns the decoded observations of a text feed into time-sorted lists and derives figures from
 * them. build_nmea_series takes a stable time order from observation_time_order, drops the second
 * of two depth reports of one moment and hands the rest to add_observation, which files them by
 * kind and merges fixes of one instant. The later functions rely on that order: position_at_time
 * searches it by halving, and running_median_difference slides a window along it. Readings without
 * a time carry NaN and stand at the front, so several steps have to allow for NaN.
 * build_nmea_summary joins the decoder's counters with figures from the series.
 */
#include "nav/nmea_file/nmea_series.hpp"

#include "model/geodesy.hpp"
#include "model/text_utf8.hpp"
#include "nav/feed_routines.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kSameInstantS = 0.01;          // a GGA and an RMC of one second are one fix
constexpr double kAtFixS = 0.005;               // a time this close before a fix is that fix
constexpr double kSegmentGapS = 120.0;          // a longer silence cuts the track
constexpr double kDateKnownAfterS = 31536000.0; // one year after 1970-01-01

constexpr std::string_view kLimitsText =
    "An NMEA feed carries position, time, heading, speed, depth, water temperature and (from "
    "many towed magnetometers) field strength as text lines. It does not carry side scan "
    "imagery or multibeam swaths; those still come from the instrument's own recording.";
constexpr std::string_view kResidualMeaning =
    "difference from the running median (30 s window); not a detection";

// Expects calls in ascending time, since a new fix is compared with the last stored one alone. A
// fix lacking latitude or longitude is left out, whatever else it carries.
void add_fix(NmeaSeries& series, double time, const obs::Fix& fix) {
    if (!fix.lat || !fix.lon) {
        return;
    }
    // The stored time stays that of the first fix, so merging does not creep along: fixes at
    // 10.000, 10.008 and 10.016 s give two points, as the third is 16 ms from the first. A NaN
    // time makes the comparison false, so such a fix gets a point of its own.
    if (!series.fixes.empty() && std::fabs(time - series.fixes.back().time) < kSameInstantS) {
        // The first sentence of the instant keeps its position; the others fill what it lacks.
        FixPoint& last = series.fixes.back();
        last.quality = last.quality ? last.quality : fix.quality;
        last.satellites = last.satellites ? last.satellites : fix.satellites;
        last.hdop = last.hdop ? last.hdop : std::optional<float>(fix.hdop);
        return;
    }
    series.fixes.push_back({time, *fix.lat, *fix.lon, fix.quality, fix.satellites, fix.hdop});
}

// A kind not named here adds nothing to the lists, though build_nmea_series still counts it.
void add_observation(NmeaSeries& series, const FeedObservation& o) {
    const double t = o.time;
    if (const auto* fix = std::get_if<obs::Fix>(&o.kind)) {
        add_fix(series, t, *fix);
    } else if (const auto* heading = std::get_if<obs::HeadingTrue>(&o.kind)) {
        series.heading_true.push_back({t, heading->heading_deg});
    } else if (const auto* magnetic = std::get_if<obs::HeadingMagnetic>(&o.kind)) {
        series.heading_magnetic.push_back({t, magnetic->heading_deg});
    } else if (const auto* motion = std::get_if<obs::Motion>(&o.kind)) {
        series.motion.push_back({t, motion->speed_kn, motion->course_deg});
    } else if (const auto* depth = std::get_if<obs::Depth>(&o.kind)) {
        series.depth.push_back({t, depth->depth_m});
    } else if (const auto* temp = std::get_if<obs::WaterTemp>(&o.kind)) {
        series.water_temp.push_back({t, temp->temp_c});
    } else if (const auto* mag = std::get_if<obs::Mag>(&o.kind)) {
        series.mag.push_back(
            {t, mag->field_nt, mag->signal, mag->depth, mag->altitude, mag->auto_detected});
    }
}

// A total order on field values (NaN after every number, equal to itself), so the sorted
// window stays sorted whatever the readings hold.
bool value_before(double a, double b) {
    // With a plain a < b, NaN would be equivalent to every number and the binary searches below
    // would go astray. Here 5 comes before NaN, and NaN comes before nothing.
    return std::isnan(b) ? !std::isnan(a) : a < b;
}

// Equal readings stand in the window as often as they occur, so that window_erase can take them
// out one at a time.
void window_insert(std::vector<double>& window, double value) {
    window.insert(std::lower_bound(window.begin(), window.end(), value, value_before), value);
}

void window_erase(std::vector<double>& window, double value) {
    const auto at = std::lower_bound(window.begin(), window.end(), value, value_before);
    // lower_bound gives the first element that is not before value; it is equal to value if value
    // is not before it either. A test with == would never match NaN and would leave it in the
    // window for good.
    if (at != window.end() && !value_before(value, *at)) {
        window.erase(at);
    }
}

// Needs a window sorted by value_before. For {48000, 48010, 48030, 48100}, n is 4 and the result
// is (48010 + 48030) / 2 = 48020.
double window_median(const std::vector<double>& window) {
    const std::size_t n = window.size();
    if (n == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (n % 2 == 1) {
        return window[n / 2];
    }
    return (window[n / 2 - 1] + window[n / 2]) / 2.0;
}

// Count, smallest and largest value of a list, NaN skipped; null when the list is empty.
nlohmann::json value_range(const std::vector<TimedValue>& values) {
    if (values.empty()) {
        return nullptr;
    }
    // NaN stands for "no number seen yet". The first number has to replace it outright, because
    // std::min and std::max return their first argument when a comparison with NaN fails.
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    for (const TimedValue& v : values) {
        if (std::isnan(v.value)) {
            continue;
        }
        lo = std::isnan(lo) ? v.value : std::min(lo, v.value);
        hi = std::isnan(hi) ? v.value : std::max(hi, v.value);
    }
    return {{"count", values.size()}, {"max", hi}, {"min", lo}};
}

nlohmann::json magnetometer_summary(const NmeaSeries& series, const nlohmann::json& rule) {
    if (series.mag.empty()) {
        return nullptr;
    }
    bool auto_detected = false;
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    for (const MagPoint& m : series.mag) {
        // One reading taken through a self-found rule is enough to mark the whole feed.
        auto_detected = auto_detected || m.auto_detected;
        if (std::isnan(m.field_nt)) {
            continue;
        }
        lo = std::isnan(lo) ? m.field_nt : std::min(lo, m.field_nt);
        hi = std::isnan(hi) ? m.field_nt : std::max(hi, m.field_nt);
    }
    return {{"autoDetected", auto_detected},
            {"count", series.mag.size()},
            {"maxNt", hi},
            {"minNt", lo},
            {"residualMeaning", kResidualMeaning},
            {"rule", rule}};
}

nlohmann::json time_summary(const NmeaSeries& series) {
    // Only timed observations make the span: one read before the log's first time has NaN.
    const SeriesTimeSpan span = series_min_max(series);
    if (!span.seen || std::isnan(span.min)) {
        return nullptr;
    }
    // A start of 43200 (noon on 1970-01-01) gives dateKnown false; a start of 1700000000 gives
    // true.
    return {{"dateKnown", span.min > kDateKnownAfterS},
            {"durationS", span.max - span.min},
            {"end", format_utc_millis(span.max)},
            {"start", format_utc_millis(span.min)}};
}

nlohmann::json input_file_name(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path that ends in a slash has an empty file name, and the two dot names stand for
    // directories, so none of them can name an input file.
    if (name.empty() || name == "." || name == "..") {
        return nullptr;
    }
    // A native name may hold bytes that are not UTF-8, and the JSON library's dump throws on those
    // by default.
    return utf8_lossy(name.native());
}

} // namespace

std::vector<std::size_t> observation_time_order(std::span<const FeedObservation> observations) {
    std::vector<std::size_t> order(observations.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // NaN breaks the strict weak ordering that a sort requires, so it is keyed as minus infinity.
    // The stable sort then settles ties by input order, which decides whose position a merged fix
    // keeps and which of two depth reports survives.
    const auto key = [&](std::size_t i) {
        const double t = observations[i].time;
        return std::isnan(t) ? -std::numeric_limits<double>::infinity() : t;
    };
    std::ranges::stable_sort(order, {}, key);
    return order;
}

NmeaSeries build_nmea_series(std::span<const FeedObservation> observations, double max_gap_s) {
    NmeaSeries series;
    // A sounder that sends both DBT and DPT reports each sounding twice at one moment: the
    // first of the two stands for it.
    std::optional<std::pair<double, bool>> last_depth;
    for (const std::size_t i : observation_time_order(observations)) {
        const FeedObservation& o = observations[i];
        if (const auto* depth = std::get_if<obs::Depth>(&o.kind)) {
            // The times must be exactly equal and the two sentence types must differ. DBT, DPT,
            // DBT, DPT at one time keeps both DBT readings: a skipped report leaves last_depth
            // alone, so the third is compared with the first. NaN never equals NaN, so depths
            // without a time are all kept.
            if (last_depth && last_depth->first == o.time &&
                last_depth->second != depth->from_dpt) {
                continue;
            }
            last_depth = std::pair(o.time, depth->from_dpt);
        }
        add_observation(series, o);
    }
    series.max_interpolation_gap_s = max_gap_s;
    // Counts the input, including skipped depths, merged fixes and fixes without a position.
    series.observation_count = observations.size();
    return series;
}

std::string_view position_basis_text(PositionBasis basis) {
    return basis == PositionBasis::Fix ? "fix" : "interpolated";
}

// The binary search needs the fixes in ascending time. A t that is NaN finds no fix at or after it
// and gives nothing.
std::optional<PositionAtTime> position_at_time(const NmeaSeries& series, double t) {
    const std::vector<FixPoint>& fixes = series.fixes;
    // A fix time that is not a number counts as earlier than every t, as it sorts first.
    const auto next =
        std::ranges::partition_point(fixes, [t](const FixPoint& f) { return !(f.time >= t); });
    if (next == fixes.end()) {
        return std::nullopt;
    }
    const FixPoint& q = *next;
    // Tested before the check for the first fix, so that a t just ahead of the whole track still
    // gets a position.
    if (std::fabs(q.time - t) < kAtFixS) {
        return PositionAtTime{q.lat, q.lon, PositionBasis::Fix};
    }
    if (next == fixes.begin()) {
        return std::nullopt;
    }
    const FixPoint& p = *(next - 1);
    const double gap = q.time - p.time;
    // Negated so that a NaN gap, which comes from an earlier fix without a time, is refused too.
    // Past this point p.time < t < q.time holds, so gap is above zero and f lies between 0 and 1.
    if (!(gap <= series.max_interpolation_gap_s)) {
        return std::nullopt;
    }
    const double f = (t - p.time) / gap;
    const double lat = p.lat + f * (q.lat - p.lat);
    // From 179 to -179 the plain step is -358, which becomes 2. At f = 0.75 the longitude is then
    // 180.5, which the second correction brings back to -179.5.
    double step = q.lon - p.lon;
    if (step > 180.0) {
        step -= 360.0;
    } else if (step < -180.0) {
        step += 360.0;
    }
    double lon = p.lon + f * step;
    if (lon > 180.0) {
        lon -= 360.0;
    } else if (lon < -180.0) {
        lon += 360.0;
    }
    return PositionAtTime{lat, lon, PositionBasis::Interpolated};
}

// Both indexes only move forward, so a reading is inserted once and erased at most once. This
// works because mag is in ascending time.
std::vector<double> running_median_difference(const NmeaSeries& series, double window_s) {
    const std::vector<MagPoint>& mag = series.mag;
    const double half = window_s / 2.0;
    // Untimed readings keep this NaN, so the result has one entry for each reading of mag, at the
    // same index.
    std::vector<double> differences(mag.size(), std::numeric_limits<double>::quiet_NaN());
    // Readings without a time (sorted first) have no window.
    std::size_t first_timed = 0;
    while (first_timed < mag.size() && std::isnan(mag[first_timed].time)) {
        ++first_timed;
    }
    std::vector<double> window;
    std::size_t enter = first_timed;
    std::size_t leave = first_timed;
    for (std::size_t i = first_timed; i < mag.size(); ++i) {
        const double t = mag[i].time;
        // With window_s = 30 and t = 100, readings from 85 to 115 s are in the window. Reading i
        // itself is among them for any window_s of zero or more, so the median is not taken of an
        // empty window.
        while (enter < mag.size() && mag[enter].time <= t + half) {
            window_insert(window, mag[enter].field_nt);
            ++enter;
        }
        while (leave < enter && mag[leave].time < t - half) {
            window_erase(window, mag[leave].field_nt);
            ++leave;
        }
        differences[i] = mag[i].field_nt - window_median(window);
    }
    return differences;
}

std::vector<TrackSegment> split_track_segments(std::span<const FixPoint> fixes) {
    std::vector<TrackSegment> segments;
    TrackSegment current;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        // A silence of exactly 120 s does not cut the track.
        if (i > 0 && fixes[i].time - fixes[i - 1].time > kSegmentGapS) {
            if (current.size() >= 2) {
                segments.push_back(std::move(current));
            }
            // Needed in both cases: it discards a lone point, and it gives a moved-from vector,
            // whose contents are unspecified, a known empty state.
            current.clear();
        }
        current.push_back({fixes[i].lon, fixes[i].lat});
    }
    if (current.size() >= 2) {
        segments.push_back(std::move(current));
    }
    return segments;
}

// Starting at 1 means that an empty list or a single fix never enters the loop.
double track_length_m(std::span<const FixPoint> fixes) {
    double length = 0.0;
    for (std::size_t i = 1; i < fixes.size(); ++i) {
        length += haversine_m(fixes[i - 1].lat, fixes[i - 1].lon, fixes[i].lat, fixes[i].lon);
    }
    return length;
}

nlohmann::json build_nmea_summary(const std::filesystem::path& input_path,
                                  const FeedDecoder& decoder, const NmeaSeries& series) {
    const nlohmann::json counters = feed_decoder_summary(decoder);
    // A counter missing from the decoder's summary becomes null in the record, so the member is
    // still there for whoever reads it.
    const auto copied = [&](const char* key) {
        const auto at = counters.find(key);
        return at != counters.end() ? *at : nlohmann::json(nullptr);
    };
    nlohmann::json summary = nlohmann::json::object();
    summary["binaryFrames"] = copied("binaryFrames");
    summary["checksum"] = {{"bad", copied("checksumBad")},
                           {"missing", copied("checksumMissing")},
                           {"ok", copied("checksumOk")}};
    summary["depthM"] = value_range(series.depth);
    summary["fixes"] = series.fixes.size();
    summary["headingSamples"] = {{"magnetic", series.heading_magnetic.size()},
                                 {"true", series.heading_true.size()}};
    summary["inputFile"] = input_file_name(input_path);
    summary["limits"] = kLimitsText;
    summary["lines"] = copied("lines");
    summary["magnetometer"] = magnetometer_summary(series, copied("magRule"));
    summary["motionSamples"] = series.motion.size();
    // Taken from the line splitter itself, not from the decoder's summary.
    summary["overflowLines"] = decoder.reader.splitter.overlong_lines;
    summary["rejectedLines"] = {{"badChecksum", copied("checksumBad")},
                                {"cutOffOrUnreadable", copied("partial")},
                                {"notNmeaNotMagnetometer", copied("otherLines")},
                                {"samples", copied("rejectedSamples")},
                                {"total", copied("rejected")}};
    summary["sentencesByType"] = copied("sentences");
    summary["sentencesWithoutValue"] = copied("withoutValue");
    summary["time"] = time_summary(series);
    summary["trackLengthM"] = track_length_m(series.fixes);
    summary["waterTempC"] = value_range(series.water_temp);
    return summary;
}

} // namespace kestrune
