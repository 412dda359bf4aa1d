#include "app/json_forms/live_forms.hpp"

#include "app/json_forms/json_reader.hpp"
#include "model/text_utf8.hpp"

#include <array>
#include <fmt/format.h>

namespace kestrune {
namespace {

using json_read::Field;
using json_read::field;
using json_read::Json;
using json_read::RecordShape;

constexpr std::array<std::string_view, 3> kSourceTypes = {"serial", "udp", "tcp"};

// The tag of a source: its name, or its number in declaration order.
Result<std::size_t> read_source_type(const Json& value) {
    if (value.is_string()) {
        return json_read::read_variant_index(value, kSourceTypes);
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        auto index = json_read::read_u64(value);
        if (index && *index < kSourceTypes.size()) {
            return static_cast<std::size_t>(*index);
        }
        return fail(json_read::invalid_value(json_read::unexpected_text(value),
                                             "variant index 0 <= i < 3"));
    }
    return fail(json_read::invalid_type(value, "variant identifier"));
}

template <class Kind>
Result<SourceKind> read_kind(const Json& value, std::string_view name,
                             std::span<const Field<Kind>> fields) {
    auto kind = json_read::read_record<Kind>(value, RecordShape{name, 0}, fields, Kind{});
    if (!kind) {
        return fail(std::move(kind.error()));
    }
    return SourceKind(std::move(*kind));
}

Result<SourceKind> read_source_kind(std::size_t type, const Json& value) {
    switch (type) {
    case 0: {
        const std::array<Field<source::Serial>, 2> fields = {
            field("port", &source::Serial::port, json_read::read_string, true),
            field("baud", &source::Serial::baud, json_read::read_u32)};
        return read_kind<source::Serial>(value, "Serial", fields);
    }
    case 1: {
        const std::array<Field<source::Udp>, 2> fields = {
            field("port", &source::Udp::port, json_read::read_u16),
            field("address", &source::Udp::address, json_read::read_optional_string)};
        return read_kind<source::Udp>(value, "Udp", fields);
    }
    default: {
        const std::array<Field<source::Tcp>, 2> fields = {
            field("host", &source::Tcp::host, json_read::read_string, true),
            field("port", &source::Tcp::port, json_read::read_u16, true)};
        return read_kind<source::Tcp>(value, "Tcp", fields);
    }
    }
}

} // namespace

Result<SourceSpec> deserialize_source_spec(const Json& value) {
    if (!value.is_object()) {
        return fail(json_read::invalid_type(value, "internally tagged enum SourceSpec"));
    }
    const auto label = value.find("label");
    if (label == value.end()) {
        return fail(json_read::missing_field("label"));
    }
    auto text = json_read::read_string(*label);
    if (!text) {
        return fail(std::move(text.error()));
    }
    const auto tag = value.find("type");
    if (tag == value.end()) {
        return fail(json_read::missing_field("type"));
    }
    auto type = read_source_type(*tag);
    if (!type) {
        return fail(std::move(type.error()));
    }
    auto kind = read_source_kind(*type, value);
    if (!kind) {
        return fail(std::move(kind.error()));
    }
    return SourceSpec{std::move(*text), std::move(*kind)};
}

Result<MagRule> deserialize_mag_rule(const Json& value) {
    const std::array<Field<MagRule>, 12> fields = {
        field("delimiter", &MagRule::delimiter, json_read::read_optional_string),
        field("field", &MagRule::field, json_read::read_u64),
        field("prefix", &MagRule::prefix, json_read::read_optional_string),
        field("timeField", &MagRule::timeField, json_read::read_optional_u64),
        field("signalField", &MagRule::signalField, json_read::read_optional_u64),
        field("depthField", &MagRule::depthField, json_read::read_optional_u64),
        field("altitudeField", &MagRule::altitudeField, json_read::read_optional_u64),
        field("sourceLabel", &MagRule::sourceLabel, json_read::read_optional_string),
        field("scale", &MagRule::scale, json_read::read_f64),
        field("minNt", &MagRule::minNt, json_read::read_f64),
        field("maxNt", &MagRule::maxNt, json_read::read_f64),
        field("autoDetected", &MagRule::autoDetected, json_read::read_bool)};
    return json_read::read_record<MagRule>(value, RecordShape{"MagRule", 0}, fields, MagRule{});
}

Result<LiveConfig> deserialize_live_config(const Json& value) {
    const auto read_sources = [](const Json& v) {
        return json_read::read_list<SourceSpec>(v, deserialize_source_spec);
    };
    const auto read_rule = [](const Json& v) -> Result<std::optional<MagRule>> {
        if (v.is_null()) {
            return std::optional<MagRule>();
        }
        if (!v.is_object() && !v.is_array()) {
            return fail(json_read::invalid_type(v, "struct MagRule"));
        }
        auto rule = deserialize_mag_rule(v);
        if (!rule) {
            return fail(std::move(rule.error()));
        }
        return std::optional<MagRule>(std::move(*rule));
    };
    const std::array<Field<LiveConfig>, 4> fields = {
        field("sources", &LiveConfig::sources, read_sources, true),
        field("folder", &LiveConfig::folder, json_read::read_string, true),
        field("magRule", &LiveConfig::mag_rule, read_rule),
        field("noAutoMag", &LiveConfig::no_auto_mag, json_read::read_bool)};
    return json_read::read_record<LiveConfig>(value, RecordShape{"LiveConfig", 2}, fields,
                                              LiveConfig{});
}

namespace {

void write_reading(JsonWriter& out, const std::optional<LiveReading<double>>& reading) {
    if (!reading) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("value").f64(reading->value);
    out.key("ageS").f64(reading->age_s);
    out.end_object();
}

void write_fix(JsonWriter& out, const std::optional<LiveReading<LiveFix>>& fix) {
    if (!fix) {
        out.null();
        return;
    }
    const LiveFix& f = fix->value;
    out.begin_object();
    out.key("value").begin_object();
    out.key("lat").f64(f.lat);
    out.key("lon").f64(f.lon);
    out.key("timeUtc").string(f.time_utc);
    out.key("quality").optional_integer(f.quality);
    out.key("sats").optional_integer(f.sats);
    out.key("hdop").optional_f32(f.hdop);
    out.end_object();
    out.key("ageS").f64(fix->age_s);
    out.end_object();
}

void write_source(JsonWriter& out, const LiveSourceStatus& s) {
    out.begin_object();
    out.key("label").string(s.label);
    out.key("description").string(s.description);
    out.key("connected").boolean(s.connected);
    out.key("lines").integer(s.lines);
    out.key("linesPerS").f64(s.lines_per_s);
    out.key("lastLineAgeS").optional_f64(s.last_line_age_s);
    out.key("checksumFailures").integer(s.checksum_failures);
    out.key("bytes").integer(s.bytes);
    out.key("reconnects").integer(s.reconnects);
    out.key("droppedChunks").integer(s.dropped_chunks);
    out.key("lastError").string(s.last_error);
    out.key("kernelDroppedDatagrams").integer(s.kernel_dropped_datagrams);
    out.key("otherLinesDropped").integer(s.other_lines_dropped);
    out.key("ceilingLinesDropped").integer(s.ceiling_lines_dropped);
    out.end_object();
}

} // namespace

void serialize_live_status(const LiveStatus& status, JsonWriter& out) {
    out.begin_object();
    out.key("running").boolean(status.running);
    out.key("elapsedS").f64(status.elapsed_s);
    out.key("sources").begin_array();
    for (const LiveSourceStatus& source : status.sources) {
        write_source(out, source);
    }
    out.end_array();
    out.key("fix");
    write_fix(out, status.fix);
    const std::array<std::pair<std::string_view, const std::optional<LiveReading<double>>*>, 7>
        readings = {{{"headingTrueDeg", &status.heading_true_deg},
                     {"headingMagneticDeg", &status.heading_magnetic_deg},
                     {"speedKn", &status.speed_kn},
                     {"courseDeg", &status.course_deg},
                     {"depthM", &status.depth_m},
                     {"tempC", &status.temp_c},
                     {"magNt", &status.mag_nt}}};
    for (const auto& [key, reading] : readings) {
        out.key(key);
        write_reading(out, *reading);
    }
    out.key("magAutoDetected").boolean(status.mag_auto_detected);
    out.key("trackLengthM").f64(status.track_length_m);
    out.key("track").begin_array();
    for (const auto& point : status.track) {
        out.begin_array().f64(point[0]).f64(point[1]).end_array();
    }
    out.end_array();
    out.key("sessionFile").string(path_display_text(status.session_file));
    out.key("sessionBytes").integer(status.session_bytes);
    out.key("sessionRecords").integer(status.session_records);
    out.key("writeErrors").integer(status.write_errors);
    out.key("overflowLines").integer(status.overflow_lines);
    out.key("decoder").tree(status.decoder);
    out.key("lastError").string(status.last_error);
    out.key("linesLost").integer(status.lines_lost);
    out.key("diskFreeBytes").optional_integer(status.disk_free_bytes);
    out.key("diskFloorBytes").integer(status.disk_floor_bytes);
    out.end_object();
}

std::string live_status_to_json(const LiveStatus& status) {
    JsonWriter out;
    serialize_live_status(status, out);
    return out.take();
}

std::string optional_live_status_to_json(const std::optional<LiveStatus>& status) {
    return status ? live_status_to_json(*status) : std::string("null");
}

} // namespace kestrune
