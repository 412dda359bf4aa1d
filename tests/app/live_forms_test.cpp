/*
 * Checks the JSON that passes between the live page and a live session, in both directions. The
 * first tests parse a request text and hand it to deserialize_live_config, then look at the
 * resulting configuration, the refusal text or the notes on ignored keys. The others fill a
 * LiveStatus and compare the text written from it, in which key order and number form are part of
 * the contract. Both directions go through nlohmann::json objects, which sort their keys by name,
 * and that order shows in which fault is reported first and in the decoder's keys.
 */
#include "app/json_forms/live_forms.hpp"
#include "model/diagnostics.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using nlohmann::json;

// The text has to be valid JSON: json::parse throws on a syntax error, so only faults in the
// content come back through the Result.
Result<LiveConfig> read(std::string_view text) {
    return deserialize_live_config(json::parse(text));
}

// Returns a marker for an accepted text, so a case that should have been refused fails with a
// readable difference instead of reading an error that is not there.
std::string refusal(std::string_view text) {
    auto config = read(text);
    return config ? std::string("<accepted>") : config.error().full_text();
}

// Keys that are left out take defaults: UDP port 10110, serial speed 4800 and noAutoMag false. The
// same key "port" is a device name for a serial source and a number for UDP and TCP, so its type
// depends on the tag.
TEST(DeserializeLiveConfig, WhatThePageSends) {
    auto config = read(R"({"sources":[{"label":"GPS","type":"udp"},
        {"label":"Near","type":"udp","port":2000,"address":"127.0.0.1"},
        {"label":"Sounder","type":"serial","port":"COM3"},
        {"label":"Nav","type":"tcp","host":"10.0.0.2","port":2000,"baud":1}],
        "folder":"/data","magRule":{"field":3,"delimiter":"\t","prefix":null,"timeField":null,
        "sourceLabel":"Mag"}})");
    ASSERT_TRUE(config) << config.error().full_text();
    ASSERT_EQ(config->sources.size(), 4U);
    EXPECT_EQ(config->sources[0], (SourceSpec{"GPS", source::Udp{10110}}));
    EXPECT_EQ(config->sources[1], (SourceSpec{"Near", source::Udp{2000, "127.0.0.1"}}));
    EXPECT_EQ(config->sources[2], (SourceSpec{"Sounder", source::Serial{"COM3", 4800}}));
    // The "baud" sent with this TCP source has no effect on the result; it is not a reason to
    // refuse the request.
    EXPECT_EQ(config->sources[3], (SourceSpec{"Nav", source::Tcp{"10.0.0.2", 2000}}));
    EXPECT_EQ(config->folder, "/data");
    EXPECT_FALSE(config->no_auto_mag);
    // The nulls for prefix and timeField mean the same as leaving the keys out, so the expected
    // rule sets just the three values that were sent.
    MagRule expected;
    expected.field = 3;
    expected.delimiter = "\t";
    expected.sourceLabel = "Mag";
    EXPECT_EQ(config->mag_rule, expected);
}

// A record may also come as an array of its fields in order, and trailing ones may be missing:
// noAutoMag is left out here. The tag may be an index, counted in the order serial, udp, tcp, so 1
// is UDP and 0 is serial.
TEST(DeserializeLiveConfig, OtherForms) {
    // Numeric tags, positional records, null and empty rules, texts kept untrimmed.
    auto config = read(R"([[{"label":" a ","type":1,"port":5},{"label":"b","type":0,"port":"p"}],
        " /f ", [",", 2, "MAG", 1, null, null, null, null, 2, 3.5, 4]])");
    ASSERT_TRUE(config) << config.error().full_text();
    EXPECT_EQ(config->sources[0], (SourceSpec{" a ", source::Udp{5}}));
    EXPECT_EQ(config->sources[1], (SourceSpec{"b", source::Serial{"p", 4800}}));
    EXPECT_EQ(config->folder, " /f ");
    ASSERT_TRUE(config->mag_rule);
    EXPECT_EQ(config->mag_rule->delimiter, ",");
    EXPECT_EQ(config->mag_rule->timeField, 1U);
    // Whole numbers are accepted for a floating-point field, so 2 reads as 2.0. The reverse is
    // refused: 2.0 is no valid value for an integer field.
    EXPECT_EQ(config->mag_rule->scale, 2.0);
    EXPECT_EQ(config->mag_rule->minNt, 3.5);
    EXPECT_EQ(config->mag_rule->maxNt, 4.0);
    EXPECT_FALSE(config->mag_rule->autoDetected);

    auto no_rule = read(R"({"sources":[],"folder":"f","magRule":null,"noAutoMag":true})");
    ASSERT_TRUE(no_rule);
    // A null rule means that no rule is set, while an empty object is a rule with its default
    // values. Code that tests for a rule sees the two differently.
    EXPECT_FALSE(no_rule->mag_rule);
    EXPECT_TRUE(no_rule->no_auto_mag);
    auto empty_rule = read(R"({"sources":[],"folder":"f","magRule":{},"extra":[1]})");
    ASSERT_TRUE(empty_rule);
    EXPECT_EQ(empty_rule->mag_rule, MagRule{});
}

// Reading stops at the first fault, so each text gives exactly one message. Null is refused where
// a value is required, such as noAutoMag or the rule's field. Numbers must fit their type: 70000
// is over the 65535 of a u16, and -1 is below the range of a u32.
TEST(DeserializeLiveConfig, RefusalsNameTheFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"folder":"f"})", "missing field `sources`"},
        {R"({"sources":[]})", "missing field `folder`"},
        {R"({"sources":[],"folder":1})", "invalid type: integer `1`, expected a string"},
        // Keys are read in byte order of their names: folder before sources.
        {R"({"sources":5,"folder":1})", "invalid type: integer `1`, expected a string"},
        {R"({"sources":[],"folder":"f","noAutoMag":null})",
         "invalid type: null, expected a boolean"},
        {R"({"sources":[],"folder":"f","magRule":"x"})",
         "invalid type: string \"x\", expected struct MagRule"},
        {R"({"sources":[],"folder":"f","magRule":{"field":2.0}})",
         "invalid type: floating point `2.0`, expected u64"},
        {R"({"sources":[],"folder":"f","magRule":{"field":null}})",
         "invalid type: null, expected u64"},
        {R"({"sources":[{"type":"udp"}],"folder":"f"})", "missing field `label`"},
        {R"({"sources":[{"label":"a"}],"folder":"f"})", "missing field `type`"},
        {R"({"sources":[{"label":"a","type":"UDP"}],"folder":"f"})",
         "unknown variant `UDP`, expected one of `serial`, `udp`, `tcp`"},
        {R"({"sources":[{"label":"a","type":3}],"folder":"f"})",
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"sources":[{"label":"a","type":"tcp","host":"h"}],"folder":"f"})",
         "missing field `port`"},
        {R"({"sources":[{"label":"a","type":"serial"}],"folder":"f"})", "missing field `port`"},
        {R"({"sources":[{"label":"a","type":"udp","address":1}],"folder":"f"})",
         "invalid type: integer `1`, expected a string"},
        {R"({"sources":[{"label":"a","type":"udp","port":70000}],"folder":"f"})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"sources":[{"label":"a","type":"serial","port":"p","baud":-1}],"folder":"f"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"sources":[{"label":"a","type":"serial","port":"p","baud":9600.5}],"folder":"f"})",
         "invalid type: floating point `9600.5`, expected u32"},
        {R"({"sources":[["a","udp"]],"folder":"f"})",
         "invalid type: sequence, expected internally tagged enum SourceSpec"},
        {R"([[], "f", null, false, 1])", "invalid length 5, expected fewer elements in array"},
        {R"([[]])", "invalid length 1, expected struct LiveConfig with 4 elements"},
        {R"("config")", "invalid type: string \"config\", expected struct LiveConfig"},
    };
    for (const auto& [text, expected] : cases) {
        // The request text is added to the failure message, since many cases share the same
        // expected wording.
        EXPECT_EQ(refusal(text), expected) << text;
    }
}

TEST(DeserializeLiveConfig, UnknownKeysAreNotedWithTheirRecord) {
    // The capture has to exist before the request is read, because the notes are written during
    // that call.
    DiagnosticCapture notes;
    auto config = read(R"({"sources":[{"label":"GPS","type":"udp","port":5,"baud":9600},
        {"label":"Nav","type":"tcp","host":"h","port":1}],"folder":"/data",
        "magRule":{"field":1,"column":2},"autoStart":true})");
    ASSERT_TRUE(config) << config.error().full_text();
    EXPECT_EQ(config->sources[0], (SourceSpec{"GPS", source::Udp{5}}));
    // The tag and the label sit beside each kind's own keys: they are not unknown.
    EXPECT_EQ(notes.lines(), (std::vector<std::string>{
                                 R"([request] LiveConfig: unknown key "autoStart" ignored)",
                                 R"([request] MagRule: unknown key "column" ignored)",
                                 R"([request] Udp: unknown key "baud" ignored)",
                             }));
}

// Sets just the two texts, so the remaining fields show their defaults in the JSON.
LiveSourceStatus fresh_source() {
    LiveSourceStatus s;
    s.label = "GPS";
    s.description = "UDP port 10110 on every interface";
    return s;
}

// A session that has received nothing still writes all its keys. Readings not yet taken are null,
// counters are 0 and floating-point values are 0.0, so the page need not tell a missing key from
// an empty one.
TEST(SerializeLiveStatus, FreshSessionWritesEveryKey) {
    LiveStatus status;
    status.running = true;
    status.elapsed_s = 0.5;
    status.sources = {fresh_source()};
    status.session_file = "/data/session-20240301-120000.nmealog";
    status.session_bytes = 71;
    EXPECT_EQ(live_status_to_json(status),
              R"({"running":true,"elapsedS":0.5,"sources":[{"label":"GPS",)"
              R"("description":"UDP port 10110 on every interface","connected":false,"lines":0,)"
              R"("linesPerS":0.0,"lastLineAgeS":null,"checksumFailures":0,"bytes":0,)"
              R"("reconnects":0,"droppedChunks":0,"lastError":"","kernelDroppedDatagrams":0,)"
              R"("otherLinesDropped":0,"ceilingLinesDropped":0}],"fix":null,"headingTrueDeg":null,)"
              R"("headingMagneticDeg":null,"speedKn":null,"courseDeg":null,"depthM":null,)"
              R"("tempC":null,"magNt":null,"magAutoDetected":false,"trackLengthM":0.0,)"
              R"("track":[],"sessionFile":"/data/session-20240301-120000.nmealog",)"
              R"("sessionBytes":71,"sessionRecords":0,"writeErrors":0,"overflowLines":0,)"
              R"("decoder":null,"lastError":"","linesLost":0,"diskFreeBytes":null,)"
              R"("diskFloorBytes":0})");
    // Having no session at all is written as a bare null, not as an object full of nulls.
    EXPECT_EQ(optional_live_status_to_json(std::nullopt), "null");
}

TEST(SerializeLiveStatus, ReadingsFixTrackAndDecoder) {
    LiveStatus status;
    // The empty braces leave the quality unset, which is written as null, while the satellite
    // count and hdop beside it keep their values.
    status.fix = LiveReading<LiveFix>{{48.5, -3.0, "2024-05-01T12:34:56.789Z", {}, 7, 0.9F}, 1.25};
    // A reading that is not a number keeps its age: the value becomes null but the object stays.
    // That differs from a reading never taken, which is null as a whole.
    status.depth_m = LiveReading<double>{std::nan(""), 2.0};
    status.mag_nt = LiveReading<double>{48000.0, 0.0};
    status.track = {{-3.0, 48.5}, {-3.1, 48.25}};
    // 2^53 + 1 is the first whole number a double cannot hold. If the counter passed through one,
    // it would be written as 9007199254740992.
    status.session_records = (1ULL << 53) + 1;
    // The decoder's answer is embedded as JSON, not as a quoted string. Its keys come out sorted,
    // so binaryFrames moves ahead of lines.
    status.decoder = json::parse(R"({"lines":3,"binaryFrames":0,"rejectedSamples":["a<b"]})");
    status.last_error = "cannot write the session file: No space left on device";
    status.lines_lost = 12;
    LiveSourceStatus source = fresh_source();
    source.kernel_dropped_datagrams = 1103;
    source.other_lines_dropped = 7;
    source.ceiling_lines_dropped = 40;
    status.sources = {source};
    status.disk_free_bytes = 5'000'000'000;
    // 128 * 1,048,576 = 134,217,728 bytes, the number expected at the end of the text.
    status.disk_floor_bytes = 128U << 20;
    const std::string text = live_status_to_json(status);
    EXPECT_NE(
        text.find(R"("fix":{"value":{"lat":48.5,"lon":-3.0,"timeUtc":"2024-05-01T12:34:56.789Z",)"
                  R"("quality":null,"sats":7,"hdop":0.9},"ageS":1.25})"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("depthM":{"value":null,"ageS":2.0})"), std::string::npos);
    EXPECT_NE(text.find(R"("magNt":{"value":48000.0,"ageS":0.0})"), std::string::npos);
    EXPECT_NE(text.find(R"("track":[[-3.0,48.5],[-3.1,48.25]])"), std::string::npos);
    EXPECT_NE(text.find(R"("sessionRecords":9007199254740993)"), std::string::npos);
    // "lastError" occurs twice, once in each source and once for the session. The keys around it
    // make sure that this check finds the source's own, which is empty here.
    EXPECT_NE(text.find(R"("lastError":"","kernelDroppedDatagrams":1103,"otherLinesDropped":7,)"
                        R"("ceilingLinesDropped":40})"),
              std::string::npos);
    EXPECT_TRUE(
        text.ends_with(R"("decoder":{"binaryFrames":0,"lines":3,"rejectedSamples":["a<b"]},)"
                       R"("lastError":"cannot write the session file: No space left on )"
                       R"(device","linesLost":12,"diskFreeBytes":5000000000,)"
                       R"("diskFloorBytes":134217728})"));
}

// Gives the fields distinct or extreme values, so that two swapped keys or a changed number form
// shows up in the comparison of the whole text.
TEST(SerializeLiveStatus, EveryKeyInItsNumberForm) {
    LiveStatus status;
    status.running = false;
    // Large and small values use the short exponent form, 1e16 and 1e-7, without a plus sign,
    // padding zeros or ".0".
    status.elapsed_s = 1e16;
    LiveSourceStatus source = fresh_source();
    source.connected = true;
    source.lines = 5;
    // Widening the float to a double exposes its rounding, so it is written as
    // 0.10000000149011612. The hdop below is the same 0.1F, but it stays a float and is written as
    // 0.1.
    source.lines_per_s = static_cast<double>(0.1F);
    source.last_line_age_s = 0.25;
    source.checksum_failures = 1;
    // The largest unsigned 64-bit value. It must be written in full, neither turned negative nor
    // rounded through a double.
    source.bytes = 18446744073709551615ULL;
    source.reconnects = 2;
    source.dropped_chunks = 3;
    source.last_error = "timed out\n";
    source.ceiling_lines_dropped = 18446744073709551615ULL;
    // The second source keeps its defaults, which shows that nothing carries over from the filled
    // one before it.
    status.sources = {source, fresh_source()};
    // Negative zero keeps its sign. A quality of 255 and a satellite count of 0 are ordinary
    // values here, not marks for "unknown".
    status.fix = LiveReading<LiveFix>{{-0.0, 1e-7, "2024-05-01T12:34:56.789Z", 255, 0, 0.1F}, 0.0};
    status.heading_true_deg = LiveReading<double>{359.5, 0.5};
    status.heading_magnetic_deg = LiveReading<double>{1.0, 2.0};
    // Infinity is handled like NaN: the value is written as null and the age of 1.0 is kept.
    status.speed_kn = LiveReading<double>{std::numeric_limits<double>::infinity(), 1.0};
    status.course_deg = LiveReading<double>{90.0, 0.125};
    status.depth_m = LiveReading<double>{12.5, 3.0};
    status.temp_c = LiveReading<double>{-1.5, 4.0};
    status.mag_nt = LiveReading<double>{48000.25, 5.0};
    status.mag_auto_detected = true;
    status.track_length_m = 1234.5;
    status.track = {{-3.0, 48.5}};
    // The byte 0xFF is not valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD in the
    // expected text, so one odd file name does not make the whole status unreadable.
    status.session_file = "/data/s\xff.nmealog";
    status.session_bytes = 1;
    status.session_records = 2;
    status.write_errors = 3;
    status.overflow_lines = 4;
    status.decoder = json::parse(R"({"z":0.5,"a":null})");
    status.last_error = "";
    status.lines_lost = 6;
    // A free space of 0 is a known value and is written as 0. Null is kept for a free space that
    // has not been determined, as in the fresh session above.
    status.disk_free_bytes = 0;
    status.disk_floor_bytes = 18446744073709551615ULL;
    EXPECT_EQ(
        live_status_to_json(status),
        R"({"running":false,"elapsedS":1e16,"sources":[{"label":"GPS",)"
        R"("description":"UDP port 10110 on every interface","connected":true,"lines":5,)"
        R"("linesPerS":0.10000000149011612,"lastLineAgeS":0.25,"checksumFailures":1,)"
        R"("bytes":18446744073709551615,"reconnects":2,"droppedChunks":3,)"
        R"("lastError":"timed out\n","kernelDroppedDatagrams":0,"otherLinesDropped":0,)"
        R"("ceilingLinesDropped":18446744073709551615},)"
        R"({"label":"GPS","description":"UDP port 10110 on every interface","connected":false,)"
        R"("lines":0,)"
        R"("linesPerS":0.0,"lastLineAgeS":null,"checksumFailures":0,"bytes":0,"reconnects":0,)"
        R"("droppedChunks":0,"lastError":"","kernelDroppedDatagrams":0,"otherLinesDropped":0,)"
        R"("ceilingLinesDropped":0}],)"
        R"("fix":{"value":{"lat":-0.0,"lon":1e-7,"timeUtc":"2024-05-01T12:34:56.789Z",)"
        R"("quality":255,"sats":0,"hdop":0.1},"ageS":0.0},"headingTrueDeg":{"value":359.5,)"
        R"("ageS":0.5},"headingMagneticDeg":{"value":1.0,"ageS":2.0},"speedKn":{"value":null,)"
        R"("ageS":1.0},"courseDeg":{"value":90.0,"ageS":0.125},"depthM":{"value":12.5,)"
        R"("ageS":3.0},"tempC":{"value":-1.5,"ageS":4.0},"magNt":{"value":48000.25,"ageS":5.0},)"
        R"("magAutoDetected":true,"trackLengthM":1234.5,"track":[[-3.0,48.5]],)"
        R"("sessionFile":"/data/s)"
        "\xEF\xBF\xBD"
        R"(.nmealog","sessionBytes":1,"sessionRecords":2,"writeErrors":3,"overflowLines":4,)"
        R"("decoder":{"a":null,"z":0.5},"lastError":"","linesLost":6,"diskFreeBytes":0,)"
        R"("diskFloorBytes":18446744073709551615})");
}

} // namespace
} // namespace kestrune
