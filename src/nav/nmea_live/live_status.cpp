/*
 * Turns the state of a live session into the plain records the status hands out. A source's row
 * joins two origins: the health figures of its reader, loaded one by one, and the line figures the
 * state keeps under the source's label. The latest values are copied with their arrival instants
 * replaced by ages, counted back from the `now` the caller passes in; rows and values built with
 * the same `now` therefore agree on the time.
 */
#include "nav/nmea_live/live_status.hpp"

#include "nav/nmea_values.hpp"

namespace kestrune {
namespace {

double age_seconds(LiveInstant at, LiveInstant now) {
    return std::chrono::duration<double>(now - at).count();
}

// A value that never arrived stays empty, so that it can be told from a real 0.0.
std::optional<LiveReading<double>> reading(const std::optional<LiveValue>& value, LiveInstant now) {
    if (!value) {
        return std::nullopt;
    }
    return LiveReading<double>{value->value, age_seconds(value->received_at, now)};
}

} // namespace

std::string describe_source(const SourceKind& kind) {
    if (const auto* serial = std::get_if<source::Serial>(&kind)) {
        return "serial " + serial->port + " @ " + std::to_string(serial->baud);
    }
    if (const auto* udp = std::get_if<source::Udp>(&kind)) {
        const std::string address = udp_listen_address(*udp);
        return "UDP port " + std::to_string(udp->port) + " on " +
               (address == "0.0.0.0" ? std::string("every interface") : address);
    }
    // The two other kinds have returned by now. A further alternative in the variant would make
    // this std::get throw std::bad_variant_access until it has a branch of its own.
    const auto& tcp = std::get<source::Tcp>(kind);
    return "TCP " + tcp.host + ":" + std::to_string(tcp.port);
}

LiveSourceStatus build_source_status(const LiveSourceEntry& entry, const LiveState& state,
                                     LiveInstant now) {
    LiveSourceStatus status;
    status.label = entry.label;
    status.description = describe_source(entry.kind);
    status.connected = entry.health->connected.load();
    status.bytes = entry.health->bytes.load();
    status.reconnects = entry.health->reconnects.load();
    status.dropped_chunks = entry.health->dropped_chunks.load();
    status.last_error = entry.health->last_error_copy();
    status.kernel_dropped_datagrams = entry.health->kernel_dropped_datagrams.load();
    // The figures are keyed by the trimmed label while the entry keeps it as given: " GPS " is
    // found under "GPS". Without an entry the row keeps its zeros and an empty age.
    const auto found = state.line_stats.find(std::string(trim_white_space(entry.label)));
    if (found != state.line_stats.end()) {
        const SourceLineStats& stats = found->second;
        status.lines = stats.lines;
        status.checksum_failures = stats.checksum_failures;
        status.other_lines_dropped = stats.other_lines_dropped;
        status.ceiling_lines_dropped = stats.ceiling_lines_dropped;
        if (stats.last_line_at) {
            status.last_line_age_s = age_seconds(*stats.last_line_at, now);
        }
        // A silent source has no rate, whatever the window last said.
        const bool silent = !status.last_line_age_s || *status.last_line_age_s > 5.0;
        status.lines_per_s = silent ? 0.0 : stats.lines_per_s;
    }
    return status;
}

LiveStatus live_state_status(const LiveState& state, LiveInstant now) {
    LiveStatus status;
    if (state.fix) {
        status.fix =
            LiveReading<LiveFix>{state.fix->value, age_seconds(state.fix->received_at, now)};
    }
    status.heading_true_deg = reading(state.heading_true, now);
    status.heading_magnetic_deg = reading(state.heading_magnetic, now);
    status.speed_kn = reading(state.speed_kn, now);
    status.course_deg = reading(state.course_deg, now);
    status.depth_m = reading(state.depth_m, now);
    status.temp_c = reading(state.temp_c, now);
    status.mag_nt = reading(state.mag_nt, now);
    status.mag_auto_detected = state.mag_auto_detected;
    status.track_length_m = state.track_length_m;
    status.track = state.track;
    status.overflow_lines = state.overflow_lines;
    status.decoder = state.decoder_summary;
    status.last_error = state.session_error;
    return status;
}

LiveStatus copy_live_status(const LiveStatus& status) {
    return status;
}

} // namespace kestrune
