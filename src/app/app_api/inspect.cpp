/*
 * Describes an input before anything is processed. api_inspect_file picks a reader by input kind,
 * one builder per kind turns what was read into a FileSummary, and file_summary_to_json writes
 * that out. NMEA logs and magnetometer exports both pass through an NmeaSeries and share
 * add_series_track, while sonar and demo inputs come from the recording cache. Lengths are taken
 * from full data, and only the track kept for drawing is thinned.
 */
#include "app/app_api/inspect.hpp"

#include "app/app_api/input_kind.hpp"
#include "app/json_forms/result_forms.hpp"
#include "export/survey_figures.hpp"
#include "model/geodesy.hpp"
#include "model/input_notes.hpp"
#include "model/sonar_log.hpp"
#include "nav/feed_routines.hpp"
#include "nmea_products/nmea_products.hpp"
#include "readers/mag_csv/export.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <variant>

namespace kestrune {
namespace {

// A divisor for the thinning step, not a cap: 1,599 positions give step 1 and all stay, while
// 1,600 give step 2 and 800 stay.
constexpr std::size_t kTrackDrawPositions = 800;

// The caller's text brings its own leading space: 3 with " fixes" becomes "3 fixes".
std::string count_label(std::size_t count, std::string_view what) {
    return std::to_string(count) + std::string(what);
}

// The track, its length and the time span of a series.
void add_series_track(FileSummary& summary, const NmeaSeries& series) {
    std::vector<TrackPosition> track;
    track.reserve(series.fixes.size());
    for (const FixPoint& fix : series.fixes) {
        track.push_back({fix.lon, fix.lat});
    }
    summary.has_gps = !track.empty();
    // Measured on the full track, because leaving positions out would cut corners and shorten the
    // sum.
    summary.length_m = great_circle_track_length_m(track);
    summary.track = thin_track(track);
    summary.duration_s = series_min_max(series).duration();
}

// The readings as a decoded text feed would give them: a fix from the layback position (the
// other positions are not used here) and a magnetometer reading from the field value.
std::vector<FeedObservation> summarise_mag_readings(const MagLog& log) {
    std::vector<FeedObservation> observations;
    // One reading yields two, one or no observations, depending on which of position and field it
    // holds. A reading with neither drops out of the series but still counts in the summary's
    // ping_count.
    for (const MagReading& reading : log.readings) {
        if (reading.layback_position) {
            obs::Fix fix;
            fix.lat = reading.layback_position->latitude;
            fix.lon = reading.layback_position->longitude;
            observations.push_back({"mag", fix, reading.time, TimeBasis::Sentence});
        }
        if (reading.field) {
            obs::Mag mag;
            mag.field_nt = *reading.field;
            mag.signal = reading.signal_strength;
            mag.depth = reading.depth;
            // Carries the same time as the fix of its reading, so the two stay matched in the
            // series.
            observations.push_back({"mag", mag, reading.time, TimeBasis::Sentence});
        }
    }
    return observations;
}

// ping_count is the number of readings in the log, while the two channel counts come from the
// series, so they can differ: 10 readings of which 4 lack a position give 10 pings.
FileSummary mag_file_summary(const MagLog& log) {
    const NmeaSeries series = build_nmea_series(summarise_mag_readings(log), kMaxInterpolationGapS);
    FileSummary summary;
    summary.format = "Marine Magnetics magnetometer export (CSV: field, quality flags, positions; "
                     "no sonar imagery)";
    summary.ping_count = log.readings.size();
    summary.channels.push_back(
        {0, count_label(series.fixes.size(), " positions"), series.fixes.size()});
    // Ids follow text_feed_file_summary, where 0 is positions, 1 is depth and 2 is the
    // magnetometer. Depth has no channel here, so the list goes from 0 to 2.
    summary.channels.push_back(
        {2, count_label(series.mag.size(), " magnetometer readings"), series.mag.size()});
    add_series_track(summary, series);
    summary.notes = input_notes_for_user(log.notes);
    return summary;
}

} // namespace

std::vector<TrackPosition> thin_track(std::span<const TrackPosition> track) {
    // The division gives 0 for fewer than 800 positions; the lower bound of 1 keeps the loop below
    // advancing.
    const std::size_t step = std::max<std::size_t>(1, track.size() / kTrackDrawPositions);
    std::vector<TrackPosition> thinned;
    // Rounds up to the exact number kept: 1,601 positions at step 2 give (1,601 + 1) / 2 = 801,
    // the indices 0 to 1,600.
    thinned.reserve((track.size() + step - 1) / step);
    // The first position always stays, but the last one stays only when its index is a multiple of
    // the step.
    for (std::size_t i = 0; i < track.size(); i += step) {
        thinned.push_back(track[i]);
    }
    return thinned;
}

double flat_track_length_m(std::span<const TrackPosition> track) {
    double length = 0.0;
    // Starting at 1 pairs each position with the one before it, so an empty track or a single
    // position gives 0.
    for (std::size_t i = 1; i < track.size(); ++i) {
        const TrackPosition& a = track[i - 1];
        const TrackPosition& b = track[i];
        // A degree of longitude shrinks with the cosine of the latitude, taken at the earlier
        // position: at 60 degrees north it counts for half as many metres as a degree of latitude.
        const double dx = (b.longitude - a.longitude) * kMetresPerDegree *
                          std::cos(degrees_to_radians(a.latitude));
        const double dy = (b.latitude - a.latitude) * kMetresPerDegree;
        length += std::sqrt(dx * dx + dy * dy);
    }
    return length;
}

double great_circle_track_length_m(std::span<const TrackPosition> track) {
    double length = 0.0;
    for (std::size_t i = 1; i < track.size(); ++i) {
        length += haversine_m(track[i - 1].latitude, track[i - 1].longitude, track[i].latitude,
                              track[i].longitude);
    }
    return length;
}

// Counts, track and depths come from the prepared log, but the notes come from the raw one. A
// single pass over the pings gathers everything that the later steps need.
FileSummary recording_file_summary(const LoadedRecording& recording) {
    const SonarLog& log = recording.prepared;
    FileSummary summary;
    summary.format = recording.label;
    summary.ping_count = log.pings.size();

    struct ChannelCounts {
        std::uint64_t pings = 0;
        std::uint64_t samples = 0;
    };
    // Ordered by id, so the summary lists channels in ascending id whatever order they ping in.
    std::map<std::uint32_t, ChannelCounts> per_channel;
    struct TimedPosition {
        std::uint64_t time_ms;
        TrackPosition position;
    };
    std::vector<TimedPosition> points;
    // Optional rather than zero, so that the first ping sets both ends and a time of 0 still
    // counts as a real time.
    std::optional<std::uint64_t> first_ms;
    std::optional<std::uint64_t> last_ms;
    std::optional<float> depth_min;
    std::optional<float> depth_max;
    for (const SonarPing& ping : log.pings) {
        ChannelCounts& counts = per_channel[ping.channel_id];
        ++counts.pings;
        counts.samples = std::max(counts.samples, ping.sample_count);
        // Pings without a fix still count towards channels and times; they only add no track
        // point.
        if (ping_has_fix(ping)) {
            points.push_back({ping.time_ms, {ping.longitude, ping.latitude}});
        }
        first_ms = first_ms ? std::min(*first_ms, ping.time_ms) : ping.time_ms;
        last_ms = last_ms ? std::max(*last_ms, ping.time_ms) : ping.time_ms;
        // Zero, negative, infinite and NaN depths are left out, so a missing depth cannot pull the
        // minimum down to 0.
        if (std::isfinite(ping.depth_m) && ping.depth_m > 0.0F) {
            depth_min = depth_min ? std::min(*depth_min, ping.depth_m) : ping.depth_m;
            depth_max = depth_max ? std::max(*depth_max, ping.depth_m) : ping.depth_m;
        }
    }

    // Goes by the ids seen in pings, so a channel that is declared but never pings is not listed.
    for (const auto& [id, counts] : per_channel) {
        const auto info = std::ranges::find(log.channels, id, &ChannelInfo::channel_id);
        // A ping may carry an id that has no channel entry, so the iterator is tested before the
        // name is read. A missing entry and an empty name both give "unknown".
        std::string label =
            info != log.channels.end() && !info->name.empty() ? info->name : "unknown";
        summary.channels.push_back({id, std::move(label), counts.pings, counts.samples});
    }

    // One position per ping time, whatever the number of channels pinging at that time.
    std::ranges::stable_sort(points, {}, &TimedPosition::time_ms);
    // The sort is stable, so among pings of equal time the first one in the log supplies the
    // position.
    std::vector<TrackPosition> track;
    track.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Comparing with the previous point is enough because the points are sorted: times 10, 10
        // and 20 leave two positions.
        if (i == 0 || points[i].time_ms != points[i - 1].time_ms) {
            track.push_back(points[i].position);
        }
    }
    summary.has_gps = !track.empty();
    summary.track = thin_track(track);
    summary.stitch_layout = propose_stitch_layouts(log, recording.discovery);
    // The length and duration the survey viewer and report give for this recording: along the
    // recommended layout's reference side (the side scan, where the log has one), so the window
    // shows the same figures. Other channels may start earlier or end later: an SL3's Primary
    // frames span 137.3 s around 136.4 s of side scan.
    const StitchLayoutProposal& proposal = *summary.stitch_layout;
    const StitchLayoutChoice layout = find_stitch_layout(proposal, proposal.recommended_id);
    const std::vector<SurveySide> sides =
        survey_sides(log, layout.port_channel, layout.star_channel);
    const SurveyFigures figures = survey_figures(log, sides);
    summary.length_m = figures.distance_m;
    // Without a side to measure along, the duration falls back to the span of all pings. last_ms
    // is set whenever first_ms is, and the comparison leaves the duration at 0 for a single time.
    // Times are in milliseconds: 1,000 to 3,500 gives 2.5 s.
    if (!sides.empty()) {
        summary.duration_s = figures.duration_s;
    } else if (first_ms && *last_ms > *first_ms) {
        summary.duration_s = static_cast<double>(*last_ms - *first_ms) / 1000.0;
    }
    // Both depths are 0 when no ping had a usable one.
    summary.depth_min_m = depth_min.value_or(0.0F);
    summary.depth_max_m = depth_max.value_or(0.0F);
    summary.notes = input_notes_for_user(recording.raw.notes);
    return summary;
}

FileSummary multibeam_file_summary(const MultibeamSurvey& survey) {
    FileSummary summary;
    summary.format = survey.format + " (EM " + std::to_string(survey.echo_sounder_id) + ")";
    summary.ping_count = survey.pings.size();
    // The survey is shown as one channel with id 0. Its label carries the number of soundings, its
    // ping count the number of pings, and samples stays 0.
    summary.channels.push_back(
        {0, count_label(survey.sounding_count, " soundings"), survey.pings.size(), 0});
    std::vector<TrackPosition> track;
    track.reserve(survey.pings.size());
    for (const MultibeamPing& ping : survey.pings) {
        track.push_back({ping.longitude, ping.latitude});
    }
    summary.has_gps = true;
    summary.length_m = flat_track_length_m(track);
    summary.track = thin_track(track);
    // Calling front or back on an empty vector is undefined, so a survey without pings keeps a
    // duration of 0. The difference relies on the pings being stored in time order.
    if (!survey.pings.empty()) {
        summary.duration_s = survey.pings.back().time_s - survey.pings.front().time_s;
    }
    summary.depth_min_m = survey.depth_min_m;
    summary.depth_max_m = survey.depth_max_m;
    return summary;
}

// The fixes channel is listed even with a count of 0, whereas depth and magnetometer channels
// appear only when they have readings. ping_count covers all observations of the series, not only
// those kinds.
FileSummary text_feed_file_summary(const NmeaSeries& series) {
    FileSummary summary;
    summary.format = "NMEA 0183 log (positions and readings, no sonar imagery)";
    summary.ping_count = series.observation_count;
    summary.channels.push_back(
        {0, count_label(series.fixes.size(), " fixes"), series.fixes.size()});
    if (!series.depth.empty()) {
        summary.channels.push_back(
            {1, count_label(series.depth.size(), " depth readings"), series.depth.size()});
    }
    if (!series.mag.empty()) {
        summary.channels.push_back(
            {2, count_label(series.mag.size(), " magnetometer readings"), series.mag.size()});
    }
    add_series_track(summary, series);

    if (!series.depth.empty()) {
        // Every depth NaN leaves the minimum infinite, which the answer writes as null.
        float shallowest = std::numeric_limits<float>::infinity();
        // Starts at 0 rather than at minus infinity, so it stays 0 when no number follows.
        float deepest = 0.0F;
        for (const TimedValue& depth : series.depth) {
            const auto value = static_cast<float>(depth.value);
            // NaN readings take no part in either bound: 4.5, NaN and 12 give 4.5 and 12. They
            // still count in the channel's total.
            if (std::isnan(value)) {
                continue;
            }
            shallowest = std::min(shallowest, value);
            deepest = std::max(deepest, value);
        }
        summary.depth_min_m = shallowest;
        summary.depth_max_m = deepest;
    }
    return summary;
}

// Uses the same interpolation gap as the magnetometer summary, so both kinds of input are grouped
// into a series under one rule.
FileSummary text_feed_file_summary(std::span<const FeedObservation> observations) {
    return text_feed_file_summary(build_nmea_series(observations, kMaxInterpolationGapS));
}

Result<FileSummary> api_inspect_file(std::string_view input_name) {
    // Demo names are not files, so the check for named inputs is skipped for them.
    if (!is_demo_name(input_name)) {
        if (auto checked = check_named_input(input_name); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    const std::filesystem::path path{std::string(input_name)};
    // The first three kinds return from inside the switch; demo and sonar leave it and go on to
    // the recording cache.
    switch (input_kind(input_name)) {
    case InputKind::multibeam: {
        Result<MultibeamSurvey> survey = read_multibeam_input(path);
        if (!survey) {
            return fail(std::move(survey.error()));
        }
        return multibeam_file_summary(*survey);
    }
    case InputKind::magnetometer: {
        Result<MagLog> log = read_mag_export(path);
        if (!log) {
            return fail("Magnetometer read failed: " + log.error().full_text());
        }
        return mag_file_summary(*log);
    }
    case InputKind::nmea_log: {
        Result<TextFeedInspection> inspection = inspect_text_feed(path, FeedOptions{});
        if (!inspection) {
            return fail("NMEA read failed: " + inspection.error().full_text());
        }
        // The summary needs only the series, but the decoder is kept beside it because the padding
        // note is drawn from it.
        FileSummary summary = text_feed_file_summary(inspection->series);
        if (std::optional<std::string> note = feed_padding_note(inspection->decoder)) {
            summary.notes.push_back(std::move(*note));
        }
        return summary;
    }
    case InputKind::demo:
    case InputKind::sonar:
        break;
    }
    Result<SharedRecording> recording = open_recording_cached(input_name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    // The first dereference opens the Result and the second the shared recording, which the local
    // handle keeps alive while the summary is built.
    return recording_file_summary(**recording);
}

void serialize_file_summary(const FileSummary& summary, JsonWriter& out) {
    out.begin_object();
    out.key("format").string(summary.format);
    out.key("pingCount").integer(summary.ping_count);
    out.key("channels").begin_array();
    for (const ChannelSummary& channel : summary.channels) {
        out.begin_object();
        out.key("id").integer(channel.id);
        out.key("label").string(channel.label);
        out.key("pings").integer(channel.pings);
        out.key("samples").integer(channel.samples);
        out.end_object();
    }
    out.end_array();
    out.key("hasGps").boolean(summary.has_gps);
    out.key("track").begin_array();
    for (const TrackPosition& position : summary.track) {
        // Each position is written as a pair with longitude first, then latitude.
        out.begin_array().f64(position.longitude).f64(position.latitude).end_array();
    }
    out.end_array();
    out.key("lengthM").f64(summary.length_m);
    out.key("durationS").f64(summary.duration_s);
    out.key("depthMinM").f32(summary.depth_min_m);
    out.key("depthMaxM").f32(summary.depth_max_m);
    // The key is left out, not written as null, for inputs without a stitch layout, so a reader of
    // the JSON must test for its presence.
    if (summary.stitch_layout) {
        out.key("stitchLayout");
        serialize_stitch_layout_proposal(*summary.stitch_layout, out);
    }
    if (!summary.notes.empty()) {
        out.key("notes").begin_array();
        for (const std::string& note : summary.notes) {
            out.string(note);
        }
        out.end_array();
    }
    out.end_object();
}

std::string file_summary_to_json(const FileSummary& summary) {
    JsonWriter out;
    serialize_file_summary(summary, out);
    return out.take();
}

} // namespace kestrune
