/*
 * Turns the pings' position fixes into a list of straight passes and turns. split_passes drives
 * the work: track_fixes orders the fixes and adds up their distance, turn_flags marks the fixes
 * where the heading changes, merged_runs joins equal flags into runs and absorbs the short ones,
 * and each remaining run becomes one turn or one or more pass pieces. Lookups by distance are
 * binary searches, so they need the non-decreasing distances that track_fixes produces. Nothing is
 * shared between calls; the fixes are passed along as spans.
 */
#include "imaging/passes.hpp"

#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/sonar_log.hpp"
#include "nav/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kTurnAngleDeg = 35.0;
constexpr std::size_t kMinimumFixes = 20;
constexpr double kMinimumTrackMetres = 5.0;

// First fix at or beyond distance d, at most the last fix.
std::size_t first_at_or_beyond(std::span<const TrackFix> fixes, double d) {
    // Needs at least one fix and distances in ascending order. A negative d gives fix 0, and a d
    // past the end of the track gives the last fix, which shortens the stretches near both ends.
    const auto found =
        std::lower_bound(fixes.begin(), fixes.end(), d,
                         [](const TrackFix& fix, double value) { return fix.distance_m < value; });
    const auto index = static_cast<std::size_t>(found - fixes.begin());
    return std::min(index, fixes.size() - 1);
}

double bearing_between(const TrackFix& a, const TrackFix& b) {
    return track_bearing_deg(a.longitude, a.latitude, b.longitude, b.latitude);
}

struct Run {
    std::size_t start = 0;
    std::size_t end = 0; // exclusive
    bool turning = false;
};

// Measured between the run's own first and last fix, so a run of one fix has length 0 and the gap
// to the next run counts for neither.
double run_length(std::span<const TrackFix> fixes, const Run& run) {
    return fixes[run.end - 1].distance_m - fixes[run.start].distance_m;
}

// Splits the flags into maximal runs of equal value, then joins them from left to right. There
// must be one flag per fix, since run indexes are used on both.
std::vector<Run> merged_runs(std::span<const TrackFix> fixes, const std::vector<bool>& flags,
                             double min_run_m) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < flags.size();) {
        std::size_t j = i + 1;
        while (j < flags.size() && flags[j] == flags[i]) {
            ++j;
        }
        runs.push_back({i, j, flags[i]});
        i = j;
    }
    std::vector<Run> merged;
    for (const Run& run : runs) {
        // A short run is absorbed by the one before it and takes over its kind, so the run that
        // follows often matches and joins too. With a minimum of 50 m, a pass of 400 m, a turn of
        // 30 m and a pass of 500 m end as a single pass.
        if (!merged.empty() &&
            (run_length(fixes, run) < min_run_m || run.turning == merged.back().turning)) {
            merged.back().end = run.end;
        } else {
            merged.push_back(run);
        }
    }
    // The first run had nothing before it to join, so it may still be short here; it is folded
    // into its successor, whose kind wins.
    if (merged.size() > 1 && run_length(fixes, merged.front()) < min_run_m) {
        merged[1].start = merged.front().start;
        merged.erase(merged.begin());
    }
    return merged;
}

// Both indexes are inclusive, unlike Run::end, so callers pass end - 1.
TrackSegment make_track_segment(std::span<const TrackFix> fixes, std::size_t first,
                                std::size_t last, std::string kind, std::string name) {
    const TrackFix& a = fixes[first];
    const TrackFix& b = fixes[last];
    TrackSegment segment;
    segment.kind = std::move(kind);
    segment.name = std::move(name);
    segment.start_ms = a.time_ms;
    segment.end_ms = b.time_ms;
    segment.length_m = b.distance_m - a.distance_m;
    segment.heading_deg = bearing_between(a, b);
    segment.start = {a.longitude, a.latitude};
    segment.end = {b.longitude, b.latitude};
    return segment;
}

// Pieces 0 to 25 get a to z; piece 26 gets "-27", as in "Pass 3-27".
std::string piece_suffix(std::size_t j) {
    if (j < 26) {
        return std::string(1, static_cast<char>('a' + j));
    }
    return fmt::format("-{}", j + 1);
}

// Pieces of about t / p metres; consecutive pieces share their boundary fix. A sparsely fixed
// run whose end is reached early simply ends with fewer pieces.
void append_pass_pieces(std::span<const TrackFix> fixes, const Run& run, std::size_t number,
                        double segment_length_m, std::vector<TrackSegment>& out) {
    const double t = run_length(fixes, run);
    // The negated tests also send a NaN to the uncut branch. The 1.25 keeps a pass slightly over
    // length whole: at 300 m, a pass of 375 m stays in one piece.
    if (!(segment_length_m > 0.0) || !(t > 1.25 * segment_length_m)) {
        out.push_back(make_track_segment(fixes, run.start, run.end - 1, "pass",
                                         fmt::format("Pass {}", number)));
        return;
    }
    // Rounding up keeps pieces no longer than asked on average: 1000 m at 300 m gives 4 pieces of
    // about 250 m.
    const auto pieces = static_cast<std::size_t>(std::ceil(t / segment_length_m));
    const double origin = fixes[run.start].distance_m;
    std::size_t c = run.start;
    for (std::size_t j = 0; j < pieces; ++j) {
        // The last piece runs to the end of the run, so rounding in the targets loses no fix.
        std::size_t d = run.end;
        if (j + 1 < pieces) {
            const double target =
                origin + static_cast<double>(j + 1) * t / static_cast<double>(pieces);
            const auto found = std::lower_bound(
                fixes.begin() + static_cast<std::ptrdiff_t>(run.start),
                fixes.begin() + static_cast<std::ptrdiff_t>(run.end), target,
                [](const TrackFix& fix, double value) { return fix.distance_m < value; });
            d = static_cast<std::size_t>(found - fixes.begin());
            // d is exclusive, so c + 2 gives the piece at least two fixes and makes the loop
            // advance even where several targets fall between two fixes.
            d = std::min(std::max(d, c + 2), run.end);
        }
        out.push_back(make_track_segment(fixes, c, d - 1, "pass",
                                         fmt::format("Pass {}{}", number, piece_suffix(j))));
        if (d >= run.end) {
            break;
        }
        // d is below run.end here, so the next piece again has at least two fixes to work with.
        c = d - 1;
    }
}

} // namespace

// Passing east before north to atan2 makes the angle run clockwise from north. Longitude is scaled
// by the cosine of the latitude of a alone, so swapping the points does not give exactly the
// opposite bearing.
double track_bearing_deg(double lon_a, double lat_a, double lon_b, double lat_b) {
    const double b =
        std::atan2(std::cos(degrees_to_radians(lat_a)) * (lon_b - lon_a), lat_b - lat_a);
    return normalise_degrees(radians_to_degrees(b));
}

std::vector<TrackFix> track_fixes(std::span<const SonarPing> pings) {
    std::vector<TrackFix> fixes;
    for (const SonarPing& ping : pings) {
        if (ping_has_fix(ping)) {
            fixes.push_back({ping.time_ms, ping.longitude, ping.latitude, 0.0});
        }
    }
    // unique drops only neighbours, so the sort must come first, and it must be stable for the
    // first ping in the file to survive.
    std::stable_sort(fixes.begin(), fixes.end(),
                     [](const TrackFix& a, const TrackFix& b) { return a.time_ms < b.time_ms; });
    fixes.erase(
        std::unique(fixes.begin(), fixes.end(),
                    [](const TrackFix& a, const TrackFix& b) { return a.time_ms == b.time_ms; }),
        fixes.end());
    // Each leg is added to the distance before it, starting from 0 at the first fix. Legs are
    // never negative, which keeps the distances sorted for the later searches.
    for (std::size_t i = 1; i < fixes.size(); ++i) {
        const TrackFix& prev = fixes[i - 1];
        const double dx = (fixes[i].longitude - prev.longitude) * kMetresPerDegree *
                          std::cos(degrees_to_radians(prev.latitude));
        const double dy = (fixes[i].latitude - prev.latitude) * kMetresPerDegree;
        fixes[i].distance_m = prev.distance_m + std::sqrt(dx * dx + dy * dy);
    }
    return fixes;
}

bool classify_turn_fix(std::span<const TrackFix> fixes, std::size_t i, double look_m) {
    const TrackFix& fix = checked_at(fixes, i);
    const double d = fix.distance_m;
    // With a look of 20 m, the bearing from 40 to 10 m behind is compared with the one from 10 to
    // 40 m ahead; the 20 m around the fix are left out.
    const TrackFix& a = fixes[first_at_or_beyond(fixes, d - 2.0 * look_m)];
    const TrackFix& b = fixes[first_at_or_beyond(fixes, d - look_m / 2.0)];
    const TrackFix& c = fixes[first_at_or_beyond(fixes, d + look_m / 2.0)];
    const TrackFix& f = fixes[first_at_or_beyond(fixes, d + 2.0 * look_m)];
    // Near the ends of the track the lookups stop at the first or last fix, leaving a stretch too
    // short for a reliable bearing.
    if (b.distance_m - a.distance_m < look_m / 2.0 || f.distance_m - c.distance_m < look_m / 2.0) {
        return false;
    }
    return heading_difference_deg(bearing_between(a, b), bearing_between(c, f)) > kTurnAngleDeg;
}

// Element k belongs to fix begin + k; an end past the last fix is cut.
std::vector<bool> turn_flags(std::span<const TrackFix> fixes, double look_m, std::size_t begin,
                             std::size_t end) {
    std::vector<bool> flags;
    for (std::size_t i = begin; i < std::min(end, fixes.size()); ++i) {
        flags.push_back(classify_turn_fix(fixes, i, look_m));
    }
    return flags;
}

double default_segment_length(const SonarLog& log) {
    const std::vector<TrackFix> fixes = track_fixes(log.pings);
    const double total = fixes.empty() ? 0.0 : fixes.back().distance_m;
    return std::clamp(total / 10.0, 600.0, 3000.0);
}

std::vector<TrackSegment> split_passes(const SonarLog& log, double segment_length_m) {
    const std::vector<TrackFix> fixes = track_fixes(log.pings);
    std::vector<TrackSegment> segments;
    // The negated comparison also turns away a track whose length is NaN.
    if (fixes.size() < kMinimumFixes || !(fixes.back().distance_m >= kMinimumTrackMetres)) {
        return segments;
    }
    const double total = fixes.back().distance_m;
    // A 3000 m track gives a look of 20 m and a minimum run of 50 m; a 600 m track gives the lower
    // limit of 8 m and a minimum of 16 m.
    const double look = std::clamp(total / 150.0, 8.0, 60.0);
    const double min_run = std::max(total / 60.0, 2.0 * look);
    const std::vector<bool> flags = turn_flags(fixes, look, 0, fixes.size());

    std::size_t passes = 0;
    std::size_t turns = 0;
    for (const Run& run : merged_runs(fixes, flags, min_run)) {
        // A single fix has no length or heading. It is skipped before the counters rise, so the
        // names have no gaps.
        if (run.start + 1 >= run.end) {
            continue;
        }
        if (run.turning) {
            segments.push_back(make_track_segment(fixes, run.start, run.end - 1, "turn",
                                                  fmt::format("Turn {}", ++turns)));
        } else {
            append_pass_pieces(fixes, run, ++passes, segment_length_m, segments);
        }
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        segments[i].index = i + 1;
    }
    return segments;
}

void serialize_track_segment(JsonWriter& writer, const TrackSegment& segment) {
    writer.begin_object();
    writer.key("index").integer(segment.index);
    writer.key("kind").string(segment.kind);
    writer.key("name").string(segment.name);
    writer.key("startMs").integer(segment.start_ms);
    writer.key("endMs").integer(segment.end_ms);
    writer.key("lengthM").f64(segment.length_m);
    writer.key("headingDeg").f64(segment.heading_deg);
    writer.key("start").begin_array().f64(segment.start[0]).f64(segment.start[1]).end_array();
    writer.key("end").begin_array().f64(segment.end[0]).f64(segment.end[1]).end_array();
    writer.end_object();
}

} // namespace kestrune
