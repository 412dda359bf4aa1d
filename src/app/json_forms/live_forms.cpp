/*
 * Reads the start request of a live session from JSON and writes its status back as JSON. Each
 * record has a table that ties keys to members, and codecs let one table nest inside another. A
 * codec holds a reader and a writer, with null for the direction that is not used. Requests go
 * from the LiveConfig table through the source and magnetometer-rule readers; a status goes from
 * its own table down through sources, readings and the fix.
 */
#include "app/json_forms/live_forms.hpp"

#include "model/json_table.hpp"
#include "model/text_utf8.hpp"

#include <array>
#include <fmt/format.h>

namespace kestrune {
namespace {

using json_read::Json;
using json_read::RecordShape;

// The position is the type's number, and read_source_kind switches on it: "udp" and 1 both mean
// source::Udp. A change of order or length must be matched in that switch and in the "0 <= i < 3"
// text below.
constexpr std::array<std::string_view, 3> kSourceTypes = {"serial", "udp", "tcp"};
// A source's own keys sit beside these two in one object.
constexpr std::array<std::string_view, 2> kSourceSpecKeys = {"label", "type"};

constexpr auto kOptionalText = kOptional<kText>;
constexpr auto kOptionalU64 = kOptional<kU64>;
// Read-only codec: the null writer means it may be used only in tables that read, as in
// deserialize_live_config.
constexpr JsonCodec<SourceSpec> kSourceSpec{deserialize_source_spec, nullptr};
constexpr JsonCodec<MagRule> kMagRule{deserialize_mag_rule, nullptr};

// The tag of a source: its name, or its number in declaration order.
Result<std::size_t> read_source_type(const Json& value) {
    if (value.is_string()) {
        return json_read::read_variant_index(value, kSourceTypes);
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        // Type 1 is accepted as udp. A number that read_u64 refuses and one past the end, such as
        // 3, get the same range message.
        auto index = json_read::read_u64(value);
        if (index && *index < kSourceTypes.size()) {
            return static_cast<std::size_t>(*index);
        }
        return fail(json_read::invalid_value(json_read::unexpected_text(value),
                                             "variant index 0 <= i < 3"));
    }
    // Reached by anything that is neither text nor a whole number; 1.0 lands here too, because the
    // parser stores it as floating point.
    return fail(json_read::invalid_type(value, "variant identifier"));
}

// Shared last step of the three kinds: reads the fields with the kind's table and wraps them in
// the SourceKind variant. The table is told about "label" and "type" because it sees the whole
// source object, not a part holding only its own keys.
template <class Kind>
Result<SourceKind> read_kind(const Json& value, std::string_view name,
                             const JsonTable<Kind>& table) {
    auto kind = table.read(value, RecordShape{name, 0, kSourceSpecKeys});
    if (!kind) {
        return fail(std::move(kind.error()));
    }
    return SourceKind(std::move(*kind));
}

// Expects a number from read_source_type, which is below 3, so the default case can stand for tcp.
// Each table is a local static, built the first time its kind is read and reused afterwards.
Result<SourceKind> read_source_kind(std::size_t type, const Json& value) {
    switch (type) {
    case 0: {
        using S = source::Serial;
        // For a serial source "port" is required text, while the network kinds read it as a 16-bit
        // number; the kinds therefore cannot share a table. The fourth argument of a row marks a
        // required key.
        static const JsonTable<S> table(
            {row("port", &S::port, kText, true), row("baud", &S::baud, kU32)}, S{});
        return read_kind(value, "Serial", table);
    }
    case 1: {
        using U = source::Udp;
        // Neither key is marked as required, unlike the tcp table, where both are.
        static const JsonTable<U> table(
            {row("port", &U::port, kU16), row("address", &U::address, kOptional<kText>)}, U{});
        return read_kind(value, "Udp", table);
    }
    default: {
        using T = source::Tcp;
        static const JsonTable<T> table(
            {row("host", &T::host, kText, true), row("port", &T::port, kU16, true)}, T{});
        return read_kind(value, "Tcp", table);
    }
    }
}

} // namespace

// Checks go in a fixed order: object, label, type, then the fields of that type. With several
// mistakes in one source, the first in this order is the one reported.
Result<SourceSpec> deserialize_source_spec(const Json& value) {
    // Calling find on a value that is not an object just gives end(), so without this test a wrong
    // type would be reported as a missing label.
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
    // The whole object is passed on, since the fields of the kind sit beside label and type and
    // not in an object of their own.
    auto kind = read_source_kind(*type, value);
    if (!kind) {
        return fail(std::move(kind.error()));
    }
    return SourceSpec{std::move(*text), std::move(*kind)};
}

// No row is marked as required, so a rule may name just the fields it needs. The numbers of
// optional columns go through kOptionalU64, while "field" is a plain number.
Result<MagRule> deserialize_mag_rule(const Json& value) {
    using M = MagRule;
    static const JsonTable<M> table(
        {
            row("delimiter", &M::delimiter, kOptionalText),
            row("field", &M::field, kU64),
            row("prefix", &M::prefix, kOptionalText),
            row("timeField", &M::timeField, kOptionalU64),
            row("signalField", &M::signalField, kOptionalU64),
            row("depthField", &M::depthField, kOptionalU64),
            row("altitudeField", &M::altitudeField, kOptionalU64),
            row("sourceLabel", &M::sourceLabel, kOptionalText),
            row("scale", &M::scale, kF64),
            row("minNt", &M::minNt, kF64),
            row("maxNt", &M::maxNt, kF64),
            row("autoDetected", &M::autoDetected, kBool),
        },
        MagRule{});
    return table.read(value, RecordShape{"MagRule", 0});
}

Result<LiveConfig> deserialize_live_config(const Json& value) {
    using L = LiveConfig;
    // Gives a name to the bare true that marks required rows in the other tables. Only sources and
    // folder are required; magRule and noAutoMag may be left out.
    constexpr bool required = true;
    static const JsonTable<L> table(
        {
            row("sources", &L::sources, kList<kSourceSpec>, required),
            row("folder", &L::folder, kText, required),
            row("magRule", &L::mag_rule, kOptional<kMagRule>),
            row("noAutoMag", &L::no_auto_mag, kBool),
        },
        LiveConfig{});
    return table.read(value, RecordShape{"LiveConfig", 2});
}

namespace {

constexpr auto kOptionalU8 = kOptional<kU8>;
constexpr auto kOptionalF32 = kOptional<kF32>;
constexpr auto kOptionalF64 = kOptional<kF64>;

// This table is used only for writing, so it is built from rows alone, without the default record
// that the reading tables take.
void write_fix(const LiveFix& fix, JsonWriter& out) {
    using F = LiveFix;
    static const JsonTable<F> table({
        row("lat", &F::lat, kF64),
        row("lon", &F::lon, kF64),
        row("timeUtc", &F::time_utc, kText),
        row("quality", &F::quality, kOptionalU8),
        row("sats", &F::sats, kOptionalU8),
        row("hdop", &F::hdop, kOptionalF32),
    });
    table.write(fix, out);
}

// Puts a value and its age into one object, such as {"value":4.2,"ageS":0.5}. The value's codec is
// a template argument, so each kind of reading gets its own function and its own static table. As
// a reference argument it must have static storage, which the namespace constants have.
template <class Value, const JsonCodec<Value>& value_form>
void write_reading(const LiveReading<Value>& reading, JsonWriter& out) {
    using R = LiveReading<Value>;
    static const JsonTable<R> table({
        row("value", &R::value, value_form),
        row("ageS", &R::age_s, kF64),
    });
    table.write(reading, out);
}

void write_source(const LiveSourceStatus& source, JsonWriter& out) {
    using S = LiveSourceStatus;
    static const JsonTable<S> table({
        row("label", &S::label, kText),
        row("description", &S::description, kText),
        row("connected", &S::connected, kBool),
        row("lines", &S::lines, kU64),
        row("linesPerS", &S::lines_per_s, kF64),
        row("lastLineAgeS", &S::last_line_age_s, kOptionalF64),
        row("checksumFailures", &S::checksum_failures, kU64),
        row("bytes", &S::bytes, kU64),
        row("reconnects", &S::reconnects, kU64),
        row("droppedChunks", &S::dropped_chunks, kU64),
        row("lastError", &S::last_error, kText),
        row("kernelDroppedDatagrams", &S::kernel_dropped_datagrams, kU64),
        row("otherLinesDropped", &S::other_lines_dropped, kU64),
        row("ceilingLinesDropped", &S::ceiling_lines_dropped, kU64),
    });
    table.write(source, out);
}

// Order matters from here on: kFix must be declared before kFixReading can name it, and all of
// these before the status table that uses them.
constexpr JsonCodec<LiveFix> kFix{nullptr, write_fix};
constexpr JsonCodec<LiveReading<LiveFix>> kFixReading{nullptr, write_reading<LiveFix, kFix>};
constexpr JsonCodec<LiveReading<double>> kReading{nullptr, write_reading<double, kF64>};
constexpr JsonCodec<LiveSourceStatus> kSource{nullptr, write_source};
// A point becomes a bare two-number array in stored order: {10.5, 59.9} is written as [10.5,59.9].
// This avoids repeating key names for each point of the track.
constexpr JsonCodec<std::array<double, 2>> kLonLat{
    nullptr, [](const std::array<double, 2>& point, JsonWriter& out) {
        out.begin_array().f64(point[0]).f64(point[1]).end_array();
    }};
// A path is written as its display text, since the writer takes text and not a path.
constexpr JsonCodec<std::filesystem::path> kPathText{
    nullptr, [](const std::filesystem::path& path, JsonWriter& out) {
        out.string(path_display_text(path));
    }};

} // namespace

// Nesting comes from the codecs: "fix" goes through kOptional to write_reading and from there to
// write_fix, so latitude sits at fix.value.lat and its age at fix.ageS. The speed, depth and
// similar readings share kReading and have the same two-level shape.
void serialize_live_status(const LiveStatus& status, JsonWriter& out) {
    using S = LiveStatus;
    static const JsonTable<S> table({
        row("running", &S::running, kBool),
        row("elapsedS", &S::elapsed_s, kF64),
        row("sources", &S::sources, kList<kSource>),
        row("fix", &S::fix, kOptional<kFixReading>),
        row("headingTrueDeg", &S::heading_true_deg, kOptional<kReading>),
        row("headingMagneticDeg", &S::heading_magnetic_deg, kOptional<kReading>),
        row("speedKn", &S::speed_kn, kOptional<kReading>),
        row("courseDeg", &S::course_deg, kOptional<kReading>),
        row("depthM", &S::depth_m, kOptional<kReading>),
        row("tempC", &S::temp_c, kOptional<kReading>),
        row("magNt", &S::mag_nt, kOptional<kReading>),
        row("magAutoDetected", &S::mag_auto_detected, kBool),
        row("trackLengthM", &S::track_length_m, kF64),
        row("track", &S::track, kList<kLonLat>),
        row("sessionFile", &S::session_file, kPathText),
        row("sessionBytes", &S::session_bytes, kU64),
        row("sessionRecords", &S::session_records, kU64),
        row("writeErrors", &S::write_errors, kU64),
        row("overflowLines", &S::overflow_lines, kU64),
        row("decoder", &S::decoder, kTree),
        row("lastError", &S::last_error, kText),
        row("linesLost", &S::lines_lost, kU64),
        row("diskFreeBytes", &S::disk_free_bytes, kOptional<kU64>),
        row("diskFloorBytes", &S::disk_floor_bytes, kU64),
    });
    table.write(status, out);
}

std::string live_status_to_json(const LiveStatus& status) {
    JsonWriter out;
    serialize_live_status(status, out);
    return out.take();
}

// The bare word null is a complete JSON document, so the receiver can parse the answer in both
// cases.
std::string optional_live_status_to_json(const std::optional<LiveStatus>& status) {
    return status ? live_status_to_json(*status) : std::string("null");
}

} // namespace kestrune
