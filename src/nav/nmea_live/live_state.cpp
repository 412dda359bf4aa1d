/*
 * Folds lines and decoded observations into the state that the live status is built from. Each
 * line first updates its source's counters; observations then overwrite the latest value of their
 * kind, stamped with the arrival time, and fixes also extend the track. A periodic call turns the
 * line counters into rates. Nothing here locks, so callers must hold the mutex that guards the
 * shared state.
 */
#include "nav/nmea_live/live_state.hpp"

#include "model/geodesy.hpp"
#include "nav/nmea.hpp"
#include "nav/nmea_values.hpp"

#include <cmath>

namespace kestrune {
namespace {

double seconds_between(LiveInstant earlier, LiveInstant later) {
    return std::chrono::duration<double>(later - earlier).count();
}

// The fix's UTC time; without a known date only the part after the "T".
std::string fix_time_text(double time, bool date_known) {
    std::string text = format_utc_millis(time);
    if (!date_known) {
        text.erase(0, text.find('T') + 1);
    }
    return text;
}

void apply_fix(LiveState& state, const obs::Fix& fix, double time, LiveInstant now,
               bool date_known) {
    // A fix without a full position leaves the previous one and its age untouched.
    if (!fix.lat || !fix.lon) {
        return;
    }
    const double lat = *fix.lat;
    const double lon = *fix.lon;
    state.fix = LiveFixState{
        LiveFix{lat, lon, fix_time_text(time, date_known), fix.quality, fix.satellites, fix.hdop},
        now};
    // Compares the fixes' own times, not arrival times. Two sentences for 12:00:01.00 both refresh
    // the fix above, but only the first adds to the track and its length.
    if (state.track_anchor && std::abs(time - state.track_anchor->time) < 0.01) {
        return; // another sentence of the same instant
    }
    // The length is summed between successive instants, not between stored points, so thinning the
    // track does not shorten it.
    if (state.track_anchor) {
        state.track_length_m +=
            haversine_m(state.track_anchor->lat, state.track_anchor->lon, lat, lon);
    }
    state.track_anchor = TrackAnchor{lat, lon, time};
    if (!state.track.empty()) {
        const auto& last = state.track.back();
        if (haversine_m(last[1], last[0], lat, lon) < state.track_spacing_m) {
            return;
        }
    }
    const std::size_t before = state.track.size();
    state.track.push_back({lon, lat});
    if (before >= kLiveTrackFull) {
        // Keep every other point: the first and the newest stay.
        std::size_t kept = 0;
        // Five points at indexes 0 to 4 become three, from 0, 2 and 4. The spacing then doubles,
        // starting from at least 1 m, so the track refills more slowly.
        for (std::size_t i = 0; i < state.track.size(); i += 2) {
            state.track[kept++] = state.track[i];
        }
        state.track.resize(kept);
        state.track_spacing_m = std::max(state.track_spacing_m * 2.0, 1.0);
    }
}

} // namespace

void ingest_live_line(LiveState& state, const SessionLine& line, LiveInstant now) {
    SourceLineStats& stats = state.line_stats[line.label];
    ++stats.lines;
    stats.last_line_at = now;
    if (!line.binary) {
        // Only a sentence that parses and carries a wrong checksum counts as a failure; other text
        // counts just as a line.
        if (auto sentence = parse_nmea_sentence(line.payload);
            sentence && sentence->checksum == ChecksumState::Bad) {
            ++stats.checksum_failures;
        }
    }
}

void apply_live_observations(LiveState& state, std::span<const FeedObservation> observations,
                             LiveInstant now, bool date_known) {
    for (const FeedObservation& o : observations) {
        const auto value = [now](double v) { return LiveValue{v, now}; };
        if (const auto* fix = std::get_if<obs::Fix>(&o.kind)) {
            apply_fix(state, *fix, o.time, now, date_known);
        } else if (const auto* h = std::get_if<obs::HeadingTrue>(&o.kind)) {
            state.heading_true = value(h->heading_deg);
        } else if (const auto* m = std::get_if<obs::HeadingMagnetic>(&o.kind)) {
            state.heading_magnetic = value(m->heading_deg);
        } else if (const auto* motion = std::get_if<obs::Motion>(&o.kind)) {
            // Speed and course are updated separately, so a missing one keeps its older value and
            // age.
            if (motion->speed_kn) {
                state.speed_kn = value(*motion->speed_kn);
            }
            if (motion->course_deg) {
                state.course_deg = value(*motion->course_deg);
            }
        } else if (const auto* depth = std::get_if<obs::Depth>(&o.kind)) {
            state.depth_m = value(depth->depth_m);
        } else if (const auto* temp = std::get_if<obs::WaterTemp>(&o.kind)) {
            state.temp_c = value(temp->temp_c);
        } else if (const auto* mag = std::get_if<obs::Mag>(&o.kind)) {
            state.mag_nt = value(mag->field_nt);
            state.mag_auto_detected = mag->auto_detected;
        }
    }
}

void update_line_rates(LiveState& state, LiveInstant now) {
    for (auto& [label, stats] : state.line_stats) {
        // The window holds running totals from the last 5 seconds. The sample just added has age
        // zero, so the loop never empties it. A total of 100 four seconds ago and 140 now gives 10
        // lines a second; a span of 0.2 s or less keeps the previous rate.
        stats.rate_window.emplace_back(now, stats.lines);
        while (seconds_between(stats.rate_window.front().first, now) > 5.0) {
            stats.rate_window.pop_front();
        }
        const auto& [oldest_at, oldest_lines] = stats.rate_window.front();
        const double span = seconds_between(oldest_at, now);
        if (span > 0.2) {
            stats.lines_per_s = static_cast<double>(stats.lines - oldest_lines) / span;
        }
    }
}

} // namespace kestrune
