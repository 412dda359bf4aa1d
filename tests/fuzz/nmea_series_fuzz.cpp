// The series of a text feed, its operations, its summary and its profile pictures over
// observations with arbitrary times and values (NaN, infinities, huge and unsorted times).
#include "fuzz_target.hpp"
#include "model/json_writer.hpp"
#include "nav/feed.hpp"
#include "nav/nmea_file/nmea_series.hpp"
#include "nmea_products/series_plot.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace kestrune;

namespace {

// Cuts the input into fixed-size records, turns each into an observation and builds the series
// from them, then runs every later stage on that series: position lookup, median differences,
// track segments, summary and plot. Observations go straight into the decoder's list, so no text
// parsing filters out strange times or values. Aborts guard time order, matching counts, segment
// length and picture size. The seeds use the same record layout as the reading loop.
constexpr std::size_t kRecordBytes = 17; // kind, time, value

// Copies through memcpy because a record's doubles start at odd offsets, where a direct pointer
// cast would be misaligned. Every bit pattern is accepted, NaN and infinity included.
double load_double(const std::uint8_t* at) {
    double value = 0.0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

ObservationKind observation_kind(std::uint8_t kind, double value) {
    // The low three bits choose the kind and 0x10 is a separate flag, since 16 is a multiple of 8.
    // A kind byte of 0x10 therefore gives a fix with quality 16 and an hdop, while 0 gives one
    // without them.
    switch (kind % 8) {
    case 0: {
        obs::Fix fix;
        fix.lat = value;
        // The remainder lies between -400 and 400, so longitudes beyond 180 degrees do occur. A
        // value of 179.9 gives 539.7 and then 139.7; an infinite value gives NaN.
        fix.lon = std::fmod(value * 3.0, 400.0);
        if (kind & 0x10) {
            fix.quality = kind;
            fix.hdop = static_cast<float>(value);
        }
        return fix;
    }
    case 1:
        return obs::Fix{}; // no position
    case 2:
        return obs::HeadingTrue{.heading_deg = value};
    case 3:
        return obs::HeadingMagnetic{.heading_deg = value};
    case 4:
        return obs::Motion{.speed_kn = value, .course_deg = std::nullopt};
    case 5:
        return obs::Depth{.depth_m = value};
    case 6:
        return obs::WaterTemp{.temp_c = value};
    default: {
        obs::Mag mag;
        mag.field_nt = value;
        mag.auto_detected = (kind & 0x10) != 0;
        return mag;
    }
    }
}

// Non-NaN times never decrease along a list.
template <class Point> void check_order(const std::vector<Point>& points) {
    double last = -INFINITY;
    for (const Point& p : points) {
        // A NaN must not reach last: comparisons with NaN are false, so the next point would pass
        // even if its time had dropped.
        if (std::isnan(p.time)) {
            continue;
        }
        if (p.time < last) {
            std::abort();
        }
        last = p.time;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FeedDecoder decoder = new_feed_decoder("fuzz.nmea", {});
    // Adding on the left avoids the unsigned wrap that size - kRecordBytes would give for short
    // input. Leftover bytes are ignored: 40 bytes make two records and leave 6. Within a record,
    // byte 0 is the kind, bytes 1 to 8 the time and bytes 9 to 16 the value.
    for (std::size_t at = 0; at + kRecordBytes <= size; at += kRecordBytes) {
        const double time = load_double(data + at + 1);
        const double value = load_double(data + at + 9);
        decoder.observations.push_back(
            {"fuzz", observation_kind(data[at], value), time, TimeBasis::Sentence});
    }
    const NmeaSeries series = build_nmea_series(decoder.observations, kMaxInterpolationGapS);
    check_order(series.fixes);
    check_order(series.depth);
    check_order(series.mag);
    for (const FeedObservation& o : decoder.observations) {
        (void)position_at_time(series, o.time);
    }
    const std::vector<double> differences = running_median_difference(series, kMagMedianWindowS);
    // There must be one difference per magnetic point, because the second panel below indexes
    // differences by position in series.mag.
    if (differences.size() != series.mag.size()) {
        std::abort();
    }
    for (const TrackSegment& segment : split_track_segments(series.fixes)) {
        // A lone fix may not come back as a segment of its own.
        if (segment.size() < 2) {
            std::abort();
        }
    }
    (void)json_tree_text(build_nmea_summary("fuzz.nmea", decoder, series), JsonLayout::pretty);

    std::vector<SeriesPanel> panels(2);
    for (const TimedValue& v : series.depth) {
        panels[0].points.emplace_back(v.time, v.value);
    }
    for (std::size_t k = 0; k < series.mag.size(); ++k) {
        panels[1].points.emplace_back(series.mag[k].time, differences[k]);
    }
    panels[0].inverted = true;
    const RgbPicture picture = render_series_plot(panels);
    // The picture has a fixed size of 1100 by 640 pixels at three bytes each, 2112000 bytes, even
    // when both panels are empty.
    if (picture.pixels.size() != std::size_t{1100} * 640 * 3) {
        std::abort();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    const auto record = [](std::vector<std::uint8_t>& seed, std::uint8_t kind, double time,
                           double value) {
        seed.push_back(kind);
        const auto* t = reinterpret_cast<const std::uint8_t*>(&time);
        seed.insert(seed.end(), t, t + sizeof time);
        const auto* v = reinterpret_cast<const std::uint8_t*>(&value);
        seed.insert(seed.end(), v, v + sizeof value);
    };
    std::vector<std::uint8_t> survey;
    for (int i = 0; i < 20; ++i) {
        const double t = 1709294400.0 + i;
        // Each list is in time order by itself, but the combined stream is not: the depth at t +
        // 0.5 comes before the magnetic value at t + 0.25.
        record(survey, 0x10, t, 48.0 + 0.001 * i);
        record(survey, 5, t + 0.5, 10.0 + 0.1 * i);
        record(survey, 7, t + 0.25, 48000.0 + (i % 3));
    }
    seeds.push_back(std::move(survey));
    std::vector<std::uint8_t> odd;
    record(odd, 0, NAN, 10.0);
    record(odd, 7, 5.0, NAN);
    record(odd, 5, INFINITY, -INFINITY);
    record(odd, 0, 1e300, 179.9);
    // Doubles near 1e300 are about 1.5e284 apart, so adding 1e290 really does give this fix a
    // later time than the one before.
    record(odd, 0, 1e300 + 1e290, -179.9);
    record(odd, 2, -1e300, 1e300);
    seeds.push_back(std::move(odd));
    return seeds;
}
