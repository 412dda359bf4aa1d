/*
 * Checks how request records are read from JSON, written back and adjusted by export presets. The
 * read tests feed small texts to a reader and compare the exact refusal, while the write tests pin
 * the whole text, including key order and number format. A generic round trip then changes one key
 * at a time in each record type and proves that the reader and the writer agree on it. Defaults
 * tie these together: a key left out of the text must give the same value as the default record,
 * with the blank colour map as the exception.
 */
#include "app/json_forms/request_forms.hpp"
#include "model/diagnostics.hpp"
#include "pipeline/presets.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace kestrune {
namespace {

using nlohmann::json;

// Reads `text` with `reader`; returns "" on success or the refusal text.
template <class Reader> std::string refusal(Reader reader, const std::string& text) {
    // Malformed text would throw here before the reader runs, so every case must be valid JSON and
    // differ only in shape or values.
    const auto result = reader(json::parse(text));
    return result ? std::string() : result.error().full_text();
}

// The eight switches a pipeline request has to name when it is given as an object. There are no
// braces, so that a test can append further keys before closing the object.
const std::string kSwitches =
    R"("video":true,"kml":true,"kmz":true,"mbtiles":true,"mosaic":true,"waterfall":true,"arcgis":true,"webViewer":true)";

// Unknown keys are ignored whatever they hold, and integers pass for floats, but null is not taken
// as an absent number. The enumeration is read either as a word or as a map with one key and a
// null value. An array fills the fields in declaration order: it may stop early, as [0.5] does,
// but the record has nine fields, so a tenth element is refused.
TEST(OutputTuningJson, ReadCases) {
    struct Case {
        const char* text;
        const char* error; // "" = accepted
    };
    const Case cases[] = {
        {R"({})", ""},
        {R"({"gamma":2,"brightness":-3,"unknown":[null,{}]})", ""},
        {R"({"gamma":null})", "invalid type: null, expected f32"},
        {R"({"recordedGain":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"waterColumn":"Keep"})",
         "unknown variant `Keep`, expected one of `keep`, `remove`, `downscanFill`"},
        {R"({"waterColumn":{"remove":null}})", ""},
        {R"({"waterColumn":{"remove":1}})", "invalid type: integer `1`, expected unit variant"},
        {R"({"waterColumn":{"keep":null,"remove":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"waterColumn":3})", "invalid type: integer `3`, expected string or map"},
        {R"("x")", "invalid type: string \"x\", expected struct OutputTuning"},
        {R"([0,0,0,1,1,0,0,"keep",false,1])",
         "invalid length 10, expected fewer elements in array"},
        {R"([0.5])", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(deserialize_output_tuning, c.text), c.error) << c.text;
    }
    // 1e39 is beyond the largest float, about 3.4e38, and is read as infinity instead of being
    // refused.
    const OutputTuning t =
        *deserialize_output_tuning(json::parse(R"({"gamma":1e39,"brightness":-3})"));
    EXPECT_TRUE(std::isinf(t.gamma));
    EXPECT_EQ(t.brightness, -3.0F);
    // A lone array element lands in the first declared field, and the fields after it keep their
    // defaults.
    EXPECT_EQ(deserialize_output_tuning(json::parse("[0.5]"))->range_flatten, 0.5F);
    EXPECT_EQ(
        deserialize_output_tuning(json::parse(R"({"waterColumn":{"remove":null}})"))->water_column,
        WaterColumn::remove);
}

TEST(OutputTuningJson, Writer) {
    // The text has no spaces, follows declaration order and writes whole floats with a trailing
    // .0, which keeps them apart from integers.
    EXPECT_EQ(output_tuning_to_json(OutputTuning{}),
              R"({"rangeFlatten":0.0,"brightness":0.0,"contrast":0.0,"gamma":1.0,"equalize":1.0,)"
              R"("centreTrim":0.0,"detail":0.0,"waterColumn":"keep","recordedGain":false})");
    OutputTuning t;
    // Written with the shortest digits that identify the float. Widened to double first, it would
    // come out as 0.3499999940395355.
    t.brightness = 0.35F;
    // JSON has no infinity, so the writer puts null. The read cases above refuse a null gamma, so
    // such a record cannot be read back from its own text.
    t.gamma = std::numeric_limits<float>::infinity();
    t.water_column = WaterColumn::downscanFill;
    const std::string text = output_tuning_to_json(t);
    EXPECT_NE(text.find(R"("brightness":0.35,)"), std::string::npos);
    EXPECT_NE(text.find(R"("gamma":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("waterColumn":"downscanFill")"), std::string::npos);
}

// Integer fields are stricter than float fields: 3.0 is refused for surfaceOrder, while the
// integer 7 is accepted for spikeK. A negative number has the right type but a value out of range,
// hence "invalid value" and not "invalid type". The misspelt spikeWindow passes with a text value
// because unknown keys are never checked.
TEST(MagOptionsJson, ReadCasesAndDefaults) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"surfaceOrder":3,"spikeK":7,"spikeWindow":"skipped"})", ""},
        {R"({"surfaceOrder":3.0})", "invalid type: floating point `3.0`, expected u64"},
        {R"({"maxProfileSheets":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"spikeK":null})", "invalid type: null, expected f64"},
        {R"({"background":"Surface"})",
         "unknown variant `Surface`, expected `running_median` or `surface`"},
        {R"({"background":{"surface":null}})", ""},
        {R"({"position":true})", "invalid type: boolean `true`, expected string or map"},
        {R"(["surface",3])", ""},
        {R"(3)", "invalid type: integer `3`, expected struct MagOptions"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(mag_options_from_json, c.text), c.error) << c.text;
    }
    // Two elements set the first two fields, and the third value checked shows that a field past
    // the end of the array keeps its default.
    const MagOptions positional = *mag_options_from_json(json::parse(R"(["surface",3])"));
    EXPECT_EQ(positional.background, Background::surface);
    EXPECT_EQ(positional.surface_order, 3U);
    EXPECT_EQ(positional.spike_k, 7.0);
    // The reader does not compare the two limits with each other: a minimum of 120000 above a
    // maximum of 20000 is kept as given.
    const MagOptions crossed =
        *mag_options_from_json(json::parse(R"({"plausibleMinNt":120000,"plausibleMaxNt":20000})"));
    EXPECT_EQ(crossed.plausible_min_nt, 120000.0);

    // Pins every key with its default. Counts such as surfaceOrder are written as plain integers
    // and measures with a decimal point, which matters because the reader refuses 2.0 for a count.
    EXPECT_EQ(
        mag_options_to_json(MagOptions{}),
        R"({"background":"running_median","surfaceOrder":2,"dropFlagged":true,"dropGradient":false,)"
        R"("spikeRemoval":true,"spikeWindowS":3.0,"spikeK":7.0,"spikeFloorNt":0.5,)"
        R"("plausibleMinNt":20000.0,"plausibleMaxNt":100000.0,"maxDevFromMedianNt":5000.0,)"
        R"("position":"file","smoothTrackS":10.0,"lineGapS":15.0,"headingWindowS":12.0,"turnDeg":15.0,)"
        R"("minSpeedMps":0.3,"minLineM":150.0,"slowWindowS":120.0,"headingCorrection":false,)"
        R"("tieDistanceM":15.0,"gridCellM":0.0,"gridMaxGapM":0.0,"pickMinPpNt":3.0,"pickKNoise":8.0,)"
        R"("pickWindowM":25.0,"pickMatchM":0.0,"maxProfileSheets":40})");
}

TEST(MagOptions, DerivedValues) {
    MagOptions o;
    // The sentence is built from the options with a fixed number of decimals for each value: one
    // for the window, none for the factor and two for the floor.
    EXPECT_EQ(spike_rule_text(o),
              "drop a reading when it differs from the median of the readings within 3.0 s by more "
              "than 7 x max(robust spread, 0.50 nT)");
    // With spike removal off there is no rule to describe, so the text is empty.
    o.spike_removal = false;
    EXPECT_EQ(spike_rule_text(o), "");
    // An order outside the usable range is pulled to its nearest end: 0 becomes 1 and 7 becomes 3,
    // while 2 passes unchanged.
    for (const auto& [order, effective] : {std::pair{0, 1}, {2, 2}, {7, 3}}) {
        o.surface_order = static_cast<std::uint64_t>(order);
        EXPECT_EQ(effective_surface_order(o), static_cast<std::uint64_t>(effective));
    }
    // A tie distance of 0.2 m is raised to 1 m before it is used.
    o.tie_distance_m = 0.2;
    EXPECT_EQ(effective_tie_distance_m(o), 1.0);
}

// Unlike the tuning and magnetometer records, an alignment has no optional fields. An object must
// name all five, and the first one missing in declaration order is reported, so a text with only
// flip complains about channelId. An array must have exactly five elements, and both four and six
// are refused. The channel number has to fit 32 bits, which makes 4294967296 the first value too
// large.
TEST(ChannelAlignmentJson, ReadAndWrite) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"([])", ""},
        {R"([{"channelId":2,"role":"port_sidescan","generation":"","flip":true,"invert":false,"label":"x"}])",
         ""},
        {R"([{"channelId":2,"role":"port_sidescan","generation":"","flip":true}])",
         "missing field `invert`"},
        {R"([{"flip":true}])", "missing field `channelId`"},
        {R"([{"channelId":4294967296,"role":"","generation":"","flip":true,"invert":false}])",
         "invalid value: integer `4294967296`, expected u32"},
        {R"([{"channelId":-1,"role":"","generation":"","flip":true,"invert":false}])",
         "invalid value: integer `-1`, expected u32"},
        {R"([{"channelId":2.0,"role":"","generation":"","flip":true,"invert":false}])",
         "invalid type: floating point `2.0`, expected u32"},
        {R"([{"channelId":2,"role":5,"generation":"","flip":true,"invert":false}])",
         "invalid type: integer `5`, expected a string"},
        {R"([[2,"port_sidescan","",true,false]])", ""},
        {R"([[2,"port_sidescan","",true]])",
         "invalid length 4, expected struct ChannelAlignment with 5 elements"},
        {R"([[2,"port_sidescan","",true,false,1]])",
         "invalid length 6, expected fewer elements in array"},
        {R"([7])", "invalid type: integer `7`, expected struct ChannelAlignment"},
        {R"({"channelId":2})", "invalid type: map, expected a sequence"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(deserialize_channel_alignments, c.text), c.error) << c.text;
    }
    // Both entries use channel 2 on purpose: the list keeps repeated channels, in order, and does
    // not merge them.
    const std::vector<ChannelAlignment> two = {{2, "port_sidescan", "", true, false},
                                               {2, "port_sidescan", "uhd", false, true}};
    JsonWriter out;
    serialize_channel_alignments(two, out);
    EXPECT_EQ(
        out.text(),
        R"([{"channelId":2,"role":"port_sidescan","generation":"","flip":true,"invert":false},)"
        R"({"channelId":2,"role":"port_sidescan","generation":"uhd","flip":false,"invert":true}])");
    // The written text must also be accepted by the reader and give back equal entries.
    EXPECT_EQ(*deserialize_channel_alignments(json::parse(out.text())), two);
}

TEST(PipelineOptionsJson, ReadCases) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The switches without the last one, for the cases where a required key is missing.
    const std::string kNoViewer =
        R"("video":true,"kml":true,"kmz":true,"mbtiles":true,"mosaic":true,"waterfall":true,"arcgis":true)";
    // A key may be null only where the field itself can be absent, as with outputDir; colormap and
    // the lists refuse null. Reading stops at the first bad value, so a null video is reported as
    // a wrong type although seven other switches are missing too. substr(13) cuts off the leading
    // "video":true, and shows that "Video" does not stand in for it. As an array the request needs
    // nine elements, outputDir and the eight switches, so eight are too few.
    const Case cases[] = {
        {"{" + kSwitches + "}", ""},
        {"{" + kNoViewer + "}", "missing field `webViewer`"},
        {R"({"kml":true})", "missing field `video`"},
        {"{" + kNoViewer.substr(13) + R"(,"webViewer":true,"Video":true})",
         "missing field `video`"},
        {"{" + kSwitches + R"(,"unknownKey":[null]})", ""},
        {"{" + kSwitches + R"(,"outputDir":null,"stitchLayoutId":null,"mosaicMaxGridDim":null})",
         ""},
        {"{" + kSwitches + R"(,"colormap":null})", "invalid type: null, expected a string"},
        {"{" + kSwitches + R"(,"channelAlignments":null})",
         "invalid type: null, expected a sequence"},
        {R"({"video":null})", "invalid type: null, expected a boolean"},
        {"{" + kSwitches + R"(,"videoHeight":720.0})",
         "invalid type: floating point `720.0`, expected u32"},
        {"{" + kSwitches + R"(,"videoHeight":-1})", "invalid value: integer `-1`, expected u32"},
        {"{" + kSwitches + R"(,"videoHeight":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {"{" + kSwitches + R"(,"tuning":{"gamma":"x"}})",
         "invalid type: string \"x\", expected f32"},
        {"{" + kSwitches + R"(,"mag":[]})", ""},
        {"{" + kSwitches + R"(,"channelAlignments":{}})", "invalid type: map, expected a sequence"},
        {R"([null,true,true,true,true,true,true,true,true])", ""},
        {R"([null,true,true,true,true,true,true,true])",
         "invalid length 8, expected struct PipelineOptions with 52 elements"},
        {"true", "invalid type: boolean `true`, expected struct PipelineOptions"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(deserialize_pipeline_options, c.text), c.error) << c.text;
    }
    // The positional form of the default record, in declaration order, plus one element.
    json long_array = json::array();
    // The ordered type keeps the keys as written. The plain json type sorts them by name, which
    // would put the values in the wrong positions of the array.
    const auto ordered =
        nlohmann::ordered_json::parse(pipeline_options_to_json(pipeline_options_default()));
    for (const auto& [key, value] : ordered.items()) {
        // Going through text turns the ordered value into the plain type that the reader takes.
        long_array.push_back(json::parse(value.dump()));
    }
    // Has to equal the count named in the reader's own message, so a new option changes this
    // number and the refusal text above.
    ASSERT_EQ(long_array.size(), 52U);
    EXPECT_EQ(*deserialize_pipeline_options(long_array), pipeline_options_default());
    // One element past the last field, to show that extra values are refused and not dropped.
    long_array.push_back(1);
    const auto too_long = deserialize_pipeline_options(long_array);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().full_text(), "invalid length 53, expected fewer elements in array");
}

TEST(PipelineOptionsJson, AbsentValuesAndRoundTrip) {
    const PipelineOptions read = *deserialize_pipeline_options(json::parse("{" + kSwitches + "}"));
    PipelineOptions expected = pipeline_options_default();
    // A request without a colour map reads as blank, not as the "amber" of the default record.
    // This is the one field where the two differ.
    expected.colormap = "";
    EXPECT_EQ(read, expected);
    // An integer is accepted for the float threshold, and an optional number that is present is
    // stored.
    EXPECT_EQ(
        deserialize_pipeline_options(
            json::parse("{" + kSwitches + R"(,"curveletThreshold":1,"mosaicMaxGridDim":8192})"))
            ->mosaic_max_grid_dim,
        8192U);

    PipelineOptions o = pipeline_options_default();
    // The quotes and the space make the writer escape the path and the reader undo it.
    o.output_dir = "/tmp/out \"quoted\"";
    o.channel_alignments = {{3, "starboard_sidescan", "uhd2", true, false}};
    o.extra_input_files = {"a.rsd", "b.rsd"};
    o.mosaic_max_grid_dim = 4096;
    o.tuning.brightness = 0.1F;
    o.mag.background = Background::surface;
    o.detection_sensitivity = 2.5F;
    o.transducer_offset_m = 0.1;
    for (const PipelineOptions& record : {pipeline_options_default(), o}) {
        const std::string text = pipeline_options_to_json(record);
        // The default text must contain no space at all. The second record is excused because its
        // output path has one.
        EXPECT_EQ(text.find(' ') == std::string::npos || record.output_dir.has_value(), true);
        // Covers the float 0.1F as well: its short text has to read back to exactly the same
        // float.
        EXPECT_EQ(*deserialize_pipeline_options(json::parse(text)), record);
    }
    const std::string text = pipeline_options_to_json(pipeline_options_default());
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(text.rfind(R"({"outputDir":null,"video":true,"kml":true,)", 0), 0U);
    EXPECT_NE(
        text.find(
            R"("detectionSensitivity":3.0,"detectionClutter":0.0,"channelAlignments":[],"stitchLayoutId":null,)"),
        std::string::npos);
    EXPECT_NE(text.find(R"("curveletThreshold":0.05,)"), std::string::npos);
    EXPECT_NE(text.find(R"("mosaicMaxGridDim":null,"tuning":{"rangeFlatten":0.0,)"),
              std::string::npos);
    // The last 22 characters are this key, its value and the closing brace, so formatDefaults has
    // to stay the last key.
    EXPECT_EQ(text.substr(text.size() - 22), R"("formatDefaults":true})");
}

TEST(PipelineOptionsJson, WrittenText) {
    // The full text of the default record. A changed default, a renamed key or a new field in the
    // middle all show up here.
    EXPECT_EQ(
        pipeline_options_to_json(pipeline_options_default()),
        R"({"outputDir":null,"video":true,"kml":true,"kmz":true,"mbtiles":true,"mosaic":true,)"
        R"("waterfall":true,"arcgis":true,"webViewer":true,"noaaEnc":false,)"
        R"("mag":{"background":"running_median","surfaceOrder":2,"dropFlagged":true,)"
        R"("dropGradient":false,"spikeRemoval":true,"spikeWindowS":3.0,"spikeK":7.0,)"
        R"("spikeFloorNt":0.5,"plausibleMinNt":20000.0,"plausibleMaxNt":100000.0,)"
        R"("maxDevFromMedianNt":5000.0,"position":"file","smoothTrackS":10.0,"lineGapS":15.0,)"
        R"("headingWindowS":12.0,"turnDeg":15.0,"minSpeedMps":0.3,"minLineM":150.0,)"
        R"("slowWindowS":120.0,"headingCorrection":false,"tieDistanceM":15.0,"gridCellM":0.0,)"
        R"("gridMaxGapM":0.0,"pickMinPpNt":3.0,"pickKNoise":8.0,"pickWindowM":25.0,)"
        R"("pickMatchM":0.0,"maxProfileSheets":40},"colormap":"amber",)"
        R"("removeWaterColumn":false,"videoHeight":1080,"videoFps":24,"overlayDepth":false,)"
        R"("overlayTemperature":false,"overlayGps":false,"overlayTransducer":false,)"
        R"("overlaySpeed":false,"videoSimple":true,"videoDownscopeRtl":false,)"
        R"("scientificVideo":false,"reportPage":false,"unitSystem":"imperial",)"
        R"("detectionMode":"","detectionMinSize":4,"detectionMaxSize":500000,)"
        R"("detectionSensitivity":3.0,"detectionClutter":0.0,"channelAlignments":[],)"
        R"("stitchLayoutId":null,"videoSpeedMode":"readable","videoReadablePingsPerSec":2.0,)"
        R"("showPayloadDebugOverlay":false,"nadirMode":"stitch","vireon":false,)"
        R"("vireonTiles":20,"curveletDenoise":false,"curveletAuto":true,)"
        R"("curveletThreshold":0.05,"exportPreset":"","transducerOffsetM":0.0,)"
        R"("perWingTvg":true,"extraInputFiles":[],"mosaicMaxGridDim":null,)"
        R"("tuning":{"rangeFlatten":0.0,"brightness":0.0,"contrast":0.0,"gamma":1.0,)"
        R"("equalize":1.0,"centreTrim":0.0,"detail":0.0,"waterColumn":"keep",)"
        R"("recordedGain":false},"segments":true,"segmentLengthM":0.0,"skipStationary":true,)"
        R"("alignPasses":false,"formatDefaults":true})");
    // The second record collects the values that are hard to write: the largest integers, numbers
    // that are not finite, very small numbers and a negative zero.
    PipelineOptions o = pipeline_options_default();
    o.output_dir = "/out";
    o.video = false;
    o.colormap = "jet";
    // The largest 32-bit value, which a signed conversion on the way would turn negative.
    o.video_height = 4294967295U;
    // A float field is written with float digits and gives 0.1. The same number stored in the
    // double field for the transducer offset gives 0.10000000149011612.
    o.detection_sensitivity = 0.1F;
    // Not a number is written as null, like infinity.
    o.detection_clutter = std::numeric_limits<float>::quiet_NaN();
    o.channel_alignments = {{3, "starboard_sidescan", "uhd2", true, false}};
    o.stitch_layout_id = "pair_4_5";
    // The largest 64-bit value. Passing through a double would round it up to
    // 18446744073709551616.
    o.vireon_tiles = 18446744073709551615ULL;
    o.curvelet_threshold = 1e-7F;
    o.transducer_offset_m = static_cast<double>(0.1F);
    o.extra_input_files = {"a.rsd"};
    o.mosaic_max_grid_dim = 8192;
    o.tuning.water_column = WaterColumn::downscanFill;
    // The sign of zero survives and is written as -0.0.
    o.tuning.contrast = -0.0F;
    o.mag.position = PositionSource::computed;
    o.mag.spike_k = std::numeric_limits<double>::infinity();
    o.mag.pick_match_m = 1e-7;
    o.segment_length_m = 150.0;
    EXPECT_EQ(
        pipeline_options_to_json(o),
        R"({"outputDir":"/out","video":false,"kml":true,"kmz":true,"mbtiles":true,)"
        R"("mosaic":true,"waterfall":true,"arcgis":true,"webViewer":true,"noaaEnc":false,)"
        R"("mag":{"background":"running_median","surfaceOrder":2,"dropFlagged":true,)"
        R"("dropGradient":false,"spikeRemoval":true,"spikeWindowS":3.0,"spikeK":null,)"
        R"("spikeFloorNt":0.5,"plausibleMinNt":20000.0,"plausibleMaxNt":100000.0,)"
        R"("maxDevFromMedianNt":5000.0,"position":"computed","smoothTrackS":10.0,)"
        R"("lineGapS":15.0,"headingWindowS":12.0,"turnDeg":15.0,"minSpeedMps":0.3,)"
        R"("minLineM":150.0,"slowWindowS":120.0,"headingCorrection":false,"tieDistanceM":15.0,)"
        R"("gridCellM":0.0,"gridMaxGapM":0.0,"pickMinPpNt":3.0,"pickKNoise":8.0,)"
        R"("pickWindowM":25.0,"pickMatchM":1e-7,"maxProfileSheets":40},"colormap":"jet",)"
        R"("removeWaterColumn":false,"videoHeight":4294967295,"videoFps":24,)"
        R"("overlayDepth":false,"overlayTemperature":false,"overlayGps":false,)"
        R"("overlayTransducer":false,"overlaySpeed":false,"videoSimple":true,)"
        R"("videoDownscopeRtl":false,"scientificVideo":false,"reportPage":false,)"
        R"("unitSystem":"imperial","detectionMode":"","detectionMinSize":4,)"
        R"("detectionMaxSize":500000,"detectionSensitivity":0.1,"detectionClutter":null,)"
        R"("channelAlignments":[{"channelId":3,"role":"starboard_sidescan","generation":"uhd2",)"
        R"("flip":true,"invert":false}],"stitchLayoutId":"pair_4_5",)"
        R"("videoSpeedMode":"readable","videoReadablePingsPerSec":2.0,)"
        R"("showPayloadDebugOverlay":false,"nadirMode":"stitch","vireon":false,)"
        R"("vireonTiles":18446744073709551615,"curveletDenoise":false,"curveletAuto":true,)"
        R"("curveletThreshold":1e-7,"exportPreset":"","transducerOffsetM":0.10000000149011612,)"
        R"("perWingTvg":true,"extraInputFiles":["a.rsd"],"mosaicMaxGridDim":8192,)"
        R"("tuning":{"rangeFlatten":0.0,"brightness":0.0,"contrast":-0.0,"gamma":1.0,)"
        R"("equalize":1.0,"centreTrim":0.0,"detail":0.0,"waterColumn":"downscanFill",)"
        R"("recordedGain":false},"segments":true,"segmentLengthM":150.0,"skipStationary":true,)"
        R"("alignPasses":false,"formatDefaults":true})");
}

// Mistyped keys leave their field at its other value and are reported with the name of the record
// they were found in. The notes follow the order in which the parsed object is walked, which is
// sorted by key and not as typed: capital letters come first, so "Video" leads, and
// channelAlignments comes before legacyGain, mag and tuning.
TEST(PipelineOptionsJson, UnknownKeysAreNotedWithTheirRecordAndTheRequestIsRead) {
    DiagnosticCapture notes;
    const auto read = deserialize_pipeline_options(json::parse(
        "{" + kSwitches +
        R"(,"Video":false,"legacyGain":2,"mag":{"spikeWindow":4},"tuning":{"sharpen":1},)"
        R"("channelAlignments":[{"channelId":2,"role":"port_sidescan","generation":"",)"
        R"("flip":true,"invert":false,"label":"x"}]})"));
    ASSERT_TRUE(read) << read.error().full_text();
    // The capitalised key said false, but only the exact name counts.
    EXPECT_TRUE(read->video);
    // The value 4 was given to spikeWindow, so spikeWindowS keeps its default of 3.
    EXPECT_EQ(read->mag.spike_window_s, 3.0);
    EXPECT_EQ(read->channel_alignments.size(), 1U);
    EXPECT_EQ(notes.lines(), (std::vector<std::string>{
                                 R"([request] PipelineOptions: unknown key "Video" ignored)",
                                 R"([request] ChannelAlignment: unknown key "label" ignored)",
                                 R"([request] PipelineOptions: unknown key "legacyGain" ignored)",
                                 R"([request] MagOptions: unknown key "spikeWindow" ignored)",
                                 R"([request] OutputTuning: unknown key "sharpen" ignored)",
                             }));
    // A separate capture for the opposite case: the writer must not produce a key that the reader
    // does not know.
    DiagnosticCapture quiet;
    ASSERT_TRUE(deserialize_pipeline_options(
        json::parse(pipeline_options_to_json(pipeline_options_default()))));
    EXPECT_TRUE(quiet.lines().empty()) << quiet.text();
}

TEST(ExportPresets, ParseAndApply) {
    // Words match without regard to case, and a hyphen counts as an underscore. Spaces are not
    // trimmed or converted, so " ge" and "google earth" select no preset, and neither does an
    // output format such as kmz.
    const std::pair<const char*, ExportPreset> words[] = {
        {"ge", ExportPreset::google_earth},
        {"GoogleEarth", ExportPreset::google_earth},
        {"google_earth", ExportPreset::google_earth},
        {"Google_Earth", ExportPreset::google_earth},
        {"reef", ExportPreset::reefmaster_style},
        {"reefmaster", ExportPreset::reefmaster_style},
        {"REEFMASTER_STYLE", ExportPreset::reefmaster_style},
        {"Reefmaster-Style", ExportPreset::reefmaster_style},
        {"pub", ExportPreset::publication},
        {"publication", ExportPreset::publication},
        {"kmz", ExportPreset::none},
        {" ge", ExportPreset::none},
        {"google earth", ExportPreset::none},
        {"", ExportPreset::none},
    };
    for (const auto& [word, preset] : words) {
        EXPECT_EQ(parse_export_preset(word), preset) << word;
    }

    PipelineOptions o = pipeline_options_default();
    apply_export_preset(ExportPreset::none, o);
    EXPECT_EQ(o, pipeline_options_default());

    // The same record can be used again because the preset before it changed nothing.
    apply_export_preset(ExportPreset::reefmaster_style, o);
    EXPECT_TRUE(o.kml);
    EXPECT_TRUE(o.arcgis);
    EXPECT_FALSE(o.kmz || o.mbtiles || o.web_viewer || o.video);
    EXPECT_EQ(o.colormap, "grayscale");
    EXPECT_TRUE(o.curvelet_denoise);

    PipelineOptions p = pipeline_options_default();
    // The two video settings start away from their defaults to tell them apart: the preset puts
    // the frame rate back to 24 but leaves the height of 720 alone.
    p.video_fps = 60;
    p.video_height = 720;
    apply_export_preset(ExportPreset::publication, p);
    EXPECT_EQ(p.video_fps, 24U);
    EXPECT_EQ(p.video_height, 720U);
    EXPECT_EQ(p.colormap, "viridis");
    EXPECT_TRUE(p.overlay_depth && p.overlay_speed);

    PipelineOptions g = pipeline_options_default();
    apply_export_preset(ExportPreset::google_earth, g);
    EXPECT_EQ(g.nadir_mode, "fill");
    EXPECT_TRUE(g.remove_water_column);
    EXPECT_FALSE(g.waterfall || g.arcgis || g.video);

    // The survey report and the tile-pair report are the user's own choice under every preset.
    for (const ExportPreset preset :
         {ExportPreset::google_earth, ExportPreset::reefmaster_style, ExportPreset::publication}) {
        // Both states are tried, because a preset that forced a switch to one value would pass
        // unnoticed if the record already had that value.
        for (const bool ticked : {false, true}) {
            PipelineOptions r = pipeline_options_default();
            r.report_page = r.vireon = ticked;
            apply_export_preset(preset, r);
            EXPECT_EQ(r.report_page, ticked);
            EXPECT_EQ(r.vireon, ticked);
        }
    }
}

using ordered_json = nlohmann::ordered_json;
using JsonPath = ordered_json::json_pointer;

// Every leaf of a written record: nested records are followed, lists and values are leaves.
void collect_leaves(const ordered_json& value, const JsonPath& at, std::vector<JsonPath>& out) {
    // Null and empty lists end up here too, so an absent option is still a leaf to be changed.
    if (!value.is_object()) {
        out.push_back(at);
        return;
    }
    for (const auto& [key, member] : value.items()) {
        // The path grows by one key for each level, as in /mag/spikeK, so equal key names in
        // different records stay distinct.
        collect_leaves(member, at / key, out);
    }
}

// A value the reader accepts for `key` that differs from `value`: enumeration words, lists and
// absent values by key, the rest by their JSON type.
ordered_json changed_value(const std::string& key, const ordered_json& value) {
    // These keys cannot be changed by their type alone. A null does not tell what the field
    // accepts, and an enumeration word with a letter added would be refused. A new key of this
    // kind needs an entry here.
    static const std::map<std::string, ordered_json> by_key = {
        {"outputDir", "/tmp/out"},
        {"stitchLayoutId", "layout-2"},
        {"mosaicMaxGridDim", 4096},
        {"waterColumn", "remove"},
        {"background", "surface"},
        {"position", "computed"},
        {"extraInputFiles", ordered_json::array({"a.rsd"})},
        {"channelAlignments",
         ordered_json::parse(R"([{"channelId":3,"role":"starboard_sidescan",)"
                             R"("generation":"uhd2","flip":true,"invert":false}])")},
    };
    if (const auto found = by_key.find(key); found != by_key.end()) {
        return found->second;
    }
    if (value.is_boolean()) {
        return !value.get<bool>();
    }
    // Must come before the general number test, which is true for integers as well. Adding 1.0
    // there would write 5.0 for a 4, and the reader refuses that for an integer field.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() + 1;
    }
    if (value.is_number()) {
        return value.get<double>() + 1.0;
    }
    if (value.is_string()) {
        // Free text fields take unknown words, so "amber" simply becomes "amberx".
        return value.get<std::string>() + "x";
    }
    // Reached by a null or a list without an entry in the map. The failure is recorded and the
    // value returned unchanged, so the caller goes on to the next key.
    ADD_FAILURE() << "no changed value for " << key << " = " << value.dump();
    return value;
}

// For every key of the written record, one at a time: the record read with that key changed
// writes the change under the same key and nowhere else, and reads back as itself.
template <class Record, class Read, class Write>
void expect_every_key_round_trips(const Record& base, Read read, Write write) {
    const ordered_json written = ordered_json::parse(write(base));
    std::vector<JsonPath> leaves;
    collect_leaves(written, JsonPath(), leaves);
    for (const JsonPath& leaf : leaves) {
        // Each round starts from the untouched text, so one changed key is all that can explain a
        // difference.
        ordered_json changed = written;
        changed[leaf] = changed_value(leaf.back(), written[leaf]);
        // Writing and parsing again converts to the plain json type and sends the change through
        // real text.
        const Result<Record> record = read(nlohmann::json::parse(changed.dump()));
        ASSERT_TRUE(record) << leaf.to_string() << ": " << record.error().full_text();
        const std::string text = write(*record);
        // Reading the written text once more must give the same record, so nothing is lost in the
        // second pass.
        EXPECT_EQ(read(nlohmann::json::parse(text)), record) << leaf.to_string();
        const ordered_json again = ordered_json::parse(text);
        for (const JsonPath& other : leaves) {
            // The changed key has to differ from the original text, which fails if either side
            // ignores it. Every other key has to stay equal, which fails if two keys are wired to
            // the same field.
            if (other == leaf) {
                EXPECT_NE(again[other], written[other]) << leaf.to_string() << " was not read";
            } else {
                EXPECT_EQ(again[other], written[other])
                    << "changing " << leaf.to_string() << " changed " << other.to_string();
            }
        }
    }
}

TEST(RequestFormsJson, EveryKeyRoundTrips) {
    expect_every_key_round_trips(OutputTuning{}, deserialize_output_tuning, output_tuning_to_json);
    expect_every_key_round_trips(MagOptions{}, mag_options_from_json, mag_options_to_json);
    expect_every_key_round_trips(ChannelAlignment{}, deserialize_channel_alignment,
                                 [](const ChannelAlignment& alignment) {
                                     // The alignment writer appends to a JsonWriter, so this
                                     // wrapper gives it the same shape as the writers that return
                                     // text.
                                     JsonWriter out;
                                     serialize_channel_alignment(alignment, out);
                                     return out.take();
                                 });
    expect_every_key_round_trips(pipeline_options_default(), deserialize_pipeline_options,
                                 pipeline_options_to_json);
}

TEST(RequestFormsJson, AnEmptyRecordTakesTheDefaults) {
    EXPECT_EQ(*deserialize_output_tuning(json::object()), OutputTuning{});
    EXPECT_EQ(*mag_options_from_json(json::object()), MagOptions{});
    // Only the required switches are sent, since an empty pipeline request would be refused.
    PipelineOptions absent = pipeline_options_default();
    absent.colormap.clear();
    // The fallback functions used for absent keys have to agree with the reader. An earlier test
    // finds the default record's own values in these two fields, so all three sources must stay
    // the same.
    absent.unit_system = default_unit_system();
    absent.nadir_mode = default_nadir_mode();
    EXPECT_EQ(*deserialize_pipeline_options(json::parse("{" + kSwitches + "}")), absent);
}

} // namespace
} // namespace kestrune
