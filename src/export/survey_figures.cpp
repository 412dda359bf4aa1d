/*
 * Turns a sonar log into the summary figures of a survey: duration, track length, swath, area,
 * speeds and depths. survey_sides picks the ping lists to measure and attaches depths from other
 * channels where a side has none; survey_figures then reads the first side for time, track, speed
 * and depth, and all sides for the swath. Speeds come from the recorded values if enough pings
 * carry them, otherwise from positions. The functions keep no state between calls, but
 * survey_figures has to fill duration and distance before add_speeds, which may divide one by the
 * other.
 */
#include "export/survey_figures.hpp"

#include "export/output_paths.hpp"
#include "model/geodesy.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrune {
namespace {

constexpr std::uint64_t kClockEpochMs = 978'307'200'000; // 2001-01-01 00:00:00 UTC
constexpr double kJumpM = 100.0;

double distance_between(const SonarPing& a, const SonarPing& b) {
    return haversine_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

// Takes a copy, so the caller's sample order survives. Non-finite values go before the sort
// because NaN compares false with everything and would break the ordering std::sort relies on.
std::vector<double> sorted_finite(std::vector<double> values) {
    std::erase_if(values, [](double v) { return !std::isfinite(v); });
    std::sort(values.begin(), values.end());
    return values;
}

// Pings without a fix are skipped rather than ending the track, so the step across such a gap is
// measured straight from the last fix to the next one and counts if it stays under kJumpM.
double track_distance(std::span<const SonarPing* const> pings) {
    double distance = 0.0;
    const SonarPing* previous = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        if (previous != nullptr) {
            // A jump adds nothing but still moves the previous fix forward.
            const double step = distance_between(*previous, *ping);
            if (step < kJumpM) {
                distance += step;
            }
        }
        previous = ping;
    }
    return distance;
}

// Needs at least one side whose first ping exists; survey_figures returns early otherwise. That
// one ping sets the width for both wings: a range of 30 m with port and starboard present gives 60
// m, with only one of them 30 m. Without a range the width is sample spacing times sample count,
// and 0 when neither is known.
double swath_width(std::span<const SurveySide> sides) {
    const SonarPing& first = *sides.front().pings.front();
    double width = 0.0;
    if (first.range_m) {
        width = static_cast<double>(*first.range_m);
    } else if (first.sample_spacing_m) {
        width =
            static_cast<double>(*first.sample_spacing_m) * static_cast<double>(first.sample_count);
    }
    // Only side-scan wings have a swath; the busiest channel standing in for them has none.
    const auto wings = std::count_if(sides.begin(), sides.end(), [](const SurveySide& side) {
        // These strings have to match the names survey_sides gives the wings; a different spelling
        // there would turn swath and area into 0.
        return side.name == "port" || side.name == "starboard";
    });
    return static_cast<double>(wings) * width;
}

// Reads figures.duration_s and figures.distance_m for the mean from positions, so both must be set
// before the call.
void add_speeds(SurveyFigures& figures, std::span<const SonarPing* const> pings) {
    const SurveySpeeds measured = survey_speed_samples(pings);
    std::vector<double> speeds;
    for (const TimedSpeed& sample : measured.samples) {
        speeds.push_back(sample.speed);
    }
    figures.speed_basis = measured.basis;
    figures.speed_window_s = measured.window_s;
    // Only the bare speeds are sorted. measured.samples keeps its times, which the weighted mean
    // below still needs.
    speeds = sorted_finite(std::move(speeds));
    if (!speeds.empty()) {
        figures.speed_median_ms = order_statistic(speeds, 0.5);
        figures.speed_p95_ms = order_statistic(speeds, 0.95);
        figures.speed_max_ms = speeds.back();
    }
    // Decided by the basis and not by whether samples exist: a track too short for a speed sample
    // still gets a mean from distance and duration, while median, 95th percentile and maximum stay
    // 0.
    if (measured.basis == SpeedBasis::Recorded) {
        figures.speed_mean_ms = time_weighted_mean_speed(measured.samples);
    } else if (figures.duration_s > 0.0) {
        figures.speed_mean_ms = figures.distance_m / figures.duration_s;
    }
}

void add_depths(SurveyFigures& figures, const SurveySide& side) {
    std::vector<double> depths;
    for (std::size_t i = 0; i < side.pings.size(); ++i) {
        // Compared in single precision so that a recorded 0.1 m is left out.
        if (const float depth = side_depth_m(side, i); depth > 0.1F) {
            depths.push_back(static_cast<double>(depth));
        }
    }
    depths = sorted_finite(std::move(depths));
    if (!depths.empty()) {
        figures.depth_min_m = depths.front();
        figures.depth_median_m = order_statistic(depths, 0.5);
        figures.depth_max_m = depths.back();
    }
}

} // namespace

std::vector<SurveySide> survey_sides(const SonarLog& log, std::optional<std::uint32_t> port,
                                     std::optional<std::uint32_t> starboard) {
    const PingsByChannel by_channel = group_channels_by_id(log);
    std::vector<SurveySide> sides;
    const auto add = [&](std::optional<std::uint32_t> channel, const char* name) {
        if (!channel) {
            return;
        }
        const auto found = by_channel.find(*channel);
        if (found != by_channel.end() && !found->second.empty()) {
            // A side stores pointers to pings, not the pings themselves, so the pings have to
            // outlive the side.
            sides.push_back({name, found->second, *channel, borrowed_depths_m(log, found->second)});
        }
    };
    add(port, "port");
    add(starboard, "starboard");
    // The busiest channel steps in only when neither wing was found. One wing alone is enough to
    // prevent it, and then that wing is the reference side.
    if (!sides.empty() || log.pings_per_channel.empty()) {
        return sides;
    }
    auto busiest = log.pings_per_channel.begin();
    for (auto it = log.pings_per_channel.begin(); it != log.pings_per_channel.end(); ++it) {
        if (it->second >= busiest->second) {
            busiest = it; // ascending ids: a tie goes to the higher one
        }
    }
    // The counts and the grouped pings are looked up separately, so a counted channel may have no
    // group. The side is then added with an empty ping list, which survey_figures checks for
    // before it reads a first ping.
    const auto found = by_channel.find(busiest->first);
    std::vector<const SonarPing*> pings =
        found != by_channel.end() ? found->second : std::vector<const SonarPing*>{};
    // Has to run before pings is moved into the side below.
    std::vector<float> borrowed = borrowed_depths_m(log, pings);
    sides.push_back({"channel " + std::to_string(busiest->first), std::move(pings), busiest->first,
                     std::move(borrowed)});
    return sides;
}

// The result is either empty or has exactly one entry per ping in the same order. side_depth_m
// tells the two cases apart by comparing sizes.
std::vector<float> borrowed_depths_m(const SonarLog& log, std::span<const SonarPing* const> pings) {
    if (pings.empty() || std::any_of(pings.begin(), pings.end(),
                                     [](const SonarPing* p) { return records_depth(*p); })) {
        return {};
    }
    struct TimedDepth {
        std::uint64_t time_ms = 0;
        float depth_m = 0.0F;
    };
    std::vector<TimedDepth> recorded;
    for (const SonarPing& ping : log.pings) {
        if (records_depth(ping)) {
            recorded.push_back({ping.time_ms, ping.depth_m});
        }
    }
    if (recorded.empty()) {
        return {};
    }
    // File order among equal times: of two channels pinging at once the first one counts.
    std::stable_sort(
        recorded.begin(), recorded.end(),
        [](const TimedDepth& a, const TimedDepth& b) { return a.time_ms < b.time_ms; });
    // The times are unsigned, so the smaller is taken from the larger; a plain a - b would wrap to
    // a huge gap.
    const auto gap = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
    std::vector<float> depths;
    depths.reserve(pings.size());
    for (const SonarPing* ping : pings) {
        // Finds the first depth at or after the ping; the one just before it is the only other
        // candidate. For a ping at 10000 ms with depths at 9000 and 11500 the gaps are 1000 and
        // 1500, so the earlier one is taken.
        const auto after =
            std::lower_bound(recorded.begin(), recorded.end(), ping->time_ms,
                             [](const TimedDepth& d, std::uint64_t t) { return d.time_ms < t; });
        const TimedDepth* nearest = after != recorded.end() ? &*after : nullptr;
        if (after != recorded.begin()) {
            const TimedDepth& before = *std::prev(after);
            // The earlier one on a tie: it was measured before the ping, not after.
            if (nearest == nullptr ||
                gap(before.time_ms, ping->time_ms) <= gap(nearest->time_ms, ping->time_ms)) {
                nearest = &before;
            }
        }
        // nearest is set here because recorded is not empty: a search that ends past the last
        // entry still has an entry before it. The 0 for a missing match keeps the list aligned
        // with the pings, and add_depths drops it through its 0.1 m limit.
        depths.push_back(gap(nearest->time_ms, ping->time_ms) <= kDepthMatchMs ? nearest->depth_m
                                                                               : 0.0F);
    }
    return depths;
}

float side_depth_m(const SurveySide& side, std::size_t i) {
    return side.borrowed_depths_m.size() == side.pings.size() ? side.borrowed_depths_m[i]
                                                              : side.pings[i]->depth_m;
}

// An empty list would wrap size() - 1. Halves round up, so 10 values give element 5 for q = 0.5,
// the upper of the middle two, and 0.95 gives round(8.55) = 9, the largest.
double order_statistic(std::span<const double> sorted, double q) {
    const double at = std::round(static_cast<double>(sorted.size() - 1) * q);
    return sorted[static_cast<std::size_t>(at)];
}

// Two fixes are tracked: reference is where the current interval starts, last_fix is the latest
// new position and serves only to spot repeats.
std::vector<TimedSpeed> track_speed_samples(std::span<const SonarPing* const> pings,
                                            double min_interval_s) {
    std::vector<TimedSpeed> samples;
    const SonarPing* reference = nullptr;
    const SonarPing* last_fix = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        if (reference == nullptr) {
            reference = last_fix = ping;
            continue;
        }
        // Recorders repeat the last fix on every ping until the next one arrives: a repeated
        // position is no movement, and measuring to it would stretch the time it took to get
        // there.
        if (ping->latitude == last_fix->latitude && ping->longitude == last_fix->longitude) {
            continue;
        }
        last_fix = ping;
        // A clock that steps back gives a gap of 0 instead of a wrapped unsigned value. Any
        // positive min_interval_s then skips the ping, which also keeps the division below away
        // from zero.
        const std::uint64_t gap =
            ping->time_ms > reference->time_ms ? ping->time_ms - reference->time_ms : 0;
        const double dt = static_cast<double>(gap) / 1000.0;
        // reference stays put here, so the interval grows until it is long enough. With new fixes
        // every 6 s and a minimum of 20 s, a speed is taken over 24 s.
        if (dt < min_interval_s) {
            continue;
        }
        const double speed = distance_between(*reference, *ping) / dt;
        // Moves on even when the speed is dropped, so the next interval starts at the new position
        // instead of reaching back over a jump. 700 m in 20 s is 35 m/s and gives no sample.
        reference = ping;
        if (speed < 30.0) {
            samples.push_back({static_cast<double>(ping->time_ms) / 1000.0, speed});
        }
    }
    return samples;
}

const char* speed_basis_key(SpeedBasis basis) {
    switch (basis) {
    case SpeedBasis::Recorded:
        return "recorded";
    case SpeedBasis::Positions:
        return "positions";
    case SpeedBasis::None:
        break;
    }
    return "none";
}

std::vector<TimedSpeed> recorded_speed_samples(std::span<const SonarPing* const> pings) {
    const bool any_fix = std::any_of(pings.begin(), pings.end(),
                                     [](const SonarPing* ping) { return ping_has_fix(*ping); });
    std::vector<TimedSpeed> samples;
    for (const SonarPing* ping : pings) {
        if (!ping->speed_ms || (any_fix && !ping_has_fix(*ping))) {
            continue;
        }
        if (const std::optional<float> speed = recorded_speed_ms(*ping->speed_ms)) {
            samples.push_back(
                {static_cast<double>(ping->time_ms) / 1000.0, static_cast<double>(*speed)});
        }
    }
    return samples;
}

SurveySpeeds survey_speed_samples(std::span<const SonarPing* const> pings) {
    std::vector<TimedSpeed> recorded = recorded_speed_samples(pings);
    // Counts the same pings recorded_speed_samples may draw from, so the share below compares like
    // with like. With 100 fixes, 50 recorded speeds are enough and 49 are not.
    auto fixed = static_cast<std::size_t>(std::count_if(
        pings.begin(), pings.end(), [](const SonarPing* ping) { return ping_has_fix(*ping); }));
    if (fixed == 0) {
        fixed = pings.size(); // every ping's speed counts then
    }
    const bool moving = std::any_of(recorded.begin(), recorded.end(),
                                    [](const TimedSpeed& sample) { return sample.speed > 0.0; });
    if (moving &&
        static_cast<double>(recorded.size()) >= kRecordedSpeedShare * static_cast<double>(fixed)) {
        SurveySpeeds speeds;
        speeds.samples = std::move(recorded);
        speeds.basis = SpeedBasis::Recorded;
        return speeds;
    }
    return position_speed_samples(pings);
}

double time_weighted_mean_speed(std::span<const TimedSpeed> samples) {
    std::vector<TimedSpeed> ordered(samples.begin(), samples.end());
    std::erase_if(ordered, [](const TimedSpeed& s) { return !std::isfinite(s.speed); });
    if (ordered.empty()) {
        return 0.0;
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TimedSpeed& a, const TimedSpeed& b) { return a.t < b.t; });
    // Samples of 2, 2 and 5 m/s at 0, 10 and 12 s give an area of 20 + 7 = 27 over 12 s, so the
    // mean is 2.25 where the plain mean is 3.
    double area = 0.0;
    double span = 0.0;
    // Summed alongside for the case that span stays 0: a single sample, samples that share one
    // time, or nothing but long pauses.
    double plain = ordered.front().speed;
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        plain += ordered[i].speed;
        // Nothing was recorded over a pause: what the boat did then is not known.
        const double dt = ordered[i].t - ordered[i - 1].t;
        if (dt <= kSpeedWindowS) {
            area += dt * (ordered[i].speed + ordered[i - 1].speed) / 2.0;
            span += dt;
        }
    }
    return span > 0.0 ? area / span : plain / static_cast<double>(ordered.size());
}

SurveySpeeds position_speed_samples(std::span<const SonarPing* const> pings) {
    // The span from the first fix to the last new position (a repeated fix is no movement).
    const SonarPing* first = nullptr;
    const SonarPing* moved = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            continue;
        }
        if (first == nullptr) {
            first = moved = ping;
        } else if (ping->latitude != moved->latitude || ping->longitude != moved->longitude) {
            moved = ping;
        }
    }
    // Covers a log without fixes, a boat that stayed at one position and times that do not
    // advance. The test also keeps the unsigned subtraction below from wrapping.
    if (first == nullptr || moved->time_ms <= first->time_ms) {
        return {};
    }
    // A track shorter than the window is measured end to end.
    const double span_s = static_cast<double>(moved->time_ms - first->time_ms) / 1000.0;
    SurveySpeeds speeds;
    // A 12 s track gets a 12 s window. Its last interval still passes because track_speed_samples
    // derives seconds by the same division. The floor of 1 s means a track of 0.4 s yields no
    // sample and the basis stays None.
    speeds.window_s = std::max(std::min(kSpeedWindowS, span_s), 1.0);
    speeds.samples = track_speed_samples(pings, speeds.window_s);
    if (speeds.samples.empty()) {
        speeds.window_s = 0.0;
    } else {
        speeds.basis = SpeedBasis::Positions;
    }
    return speeds;
}

SurveyFigures survey_figures(const SonarLog& log, std::span<const SurveySide> sides) {
    SurveyFigures figures;
    figures.pings_total = log.pings.size();
    figures.channels = static_cast<std::uint64_t>(
        std::count_if(log.pings_per_channel.begin(), log.pings_per_channel.end(),
                      [](const auto& entry) { return entry.second > 0; }));
    figures.format = std::string(format_display_name(log.format));
    figures.no_positions = missing_positions_reason(log);
    // The figures above come from the whole log and stand even without a usable side; the rest
    // keep their defaults.
    if (sides.empty() || sides.front().pings.empty()) {
        return figures;
    }
    const std::vector<const SonarPing*>& pings = sides.front().pings;
    const SonarPing& first = *pings.front();
    const SonarPing& last = *pings.back();
    figures.duration_s = last.time_ms > first.time_ms
                             ? static_cast<double>(last.time_ms - first.time_ms) / 1000.0
                             : 0.0;
    // Times at or before the start of 2001 are not taken as a date.
    figures.has_clock_time = first.time_ms > kClockEpochMs;
    figures.distance_m = track_distance(pings);
    figures.swath_m = swath_width(sides);
    // A 60 m swath along 5000 m is 300000 square metres, or 0.3 km2. Ground covered twice by
    // crossing tracks counts twice.
    figures.area_km2 = figures.swath_m * figures.distance_m / 1'000'000.0;
    add_speeds(figures, pings);
    add_depths(figures, sides.front());
    return figures;
}

} // namespace kestrune
