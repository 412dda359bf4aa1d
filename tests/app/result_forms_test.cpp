/*
 * Pins the exact JSON text of pipeline answers by filling the result structs by hand and comparing
 * whole strings, so member order, null forms and number spelling all count. A full answer goes
 * through pipeline_result_to_json, while a smaller record is handed to its own serializer through
 * the helper written. The file paths in the data are plain text here; no pipeline runs and nothing
 * is read from disk. Changing the order of members in a serializer breaks these tests even if the
 * JSON means the same.
 */
#include "app/json_forms/result_forms.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Gives one serializer a fresh JsonWriter and takes the finished text, so a nested record can be
// compared without the answer around it.
template <class Record, class Writer> std::string written(const Record& record, Writer writer) {
    JsonWriter out;
    writer(record, out);
    return out.take();
}

// The two candidates take opposite forms where a member has two: a starboard channel or null, a
// finite confidence or NaN, no warnings or two, and a label with quotes that must be escaped. Keep
// it in step with kTwoCandidateJson, which spells out the same data.
StitchLayoutProposal two_candidate_proposal() {
    StitchLayoutProposal proposal;
    proposal.auto_confidence = 0.82F;
    proposal.needs_confirmation = true;
    proposal.recommended_id = "pair_4_5";
    // Filled by position. The last two flags are port flip, then starboard flip: false, true in
    // the first row must come out as "portFlip":false,"starFlip":true.
    proposal.candidates = {
        {"pair_4_5", "Port 4 / Starboard 5", 0.82F, "butterfly", 4, 5, {}, false, true},
        {"single_6",
         "Single wing 6 \"tall\"",
         std::numeric_limits<float>::quiet_NaN(),
         "single_wing",
         6,
         std::nullopt,
         {"no partner", "weak"},
         false,
         false},
    };
    return proposal;
}

// Inside a raw literal \" is a backslash and a quote, which is the JSON escape itself. The NaN
// confidence and the absent starboard channel both become null.
const std::string kTwoCandidateJson =
    R"({"autoConfidence":0.82,"needsConfirmation":true,"recommendedId":"pair_4_5","candidates":[)"
    R"({"id":"pair_4_5","label":"Port 4 / Starboard 5","confidence":0.82,"mode":"butterfly",)"
    R"("portChannel":4,"starChannel":5,"warnings":[],"portFlip":false,"starFlip":true},)"
    R"({"id":"single_6","label":"Single wing 6 \"tall\"","confidence":null,"mode":"single_wing",)"
    R"("portChannel":6,"starChannel":null,"warnings":["no partner","weak"],"portFlip":false,)"
    R"("starFlip":false}]})";

TEST(PipelineResultJson, AnswerWithoutLayoutOrWaterColumn) {
    // What a live-session or NMEA run answers: products only, each with its status, its key and
    // its label after the three members that stored answers hold; a product the input cannot
    // make names no file.
    PipelineResult result;
    result.outputs.output_dir = "/data/session-products";
    // One artifact for each status, so the three helper functions are compared side by side.
    result.outputs.artifacts = {
        written_product(Product::nmea_track_geojson, "/data/session-products/track.geojson",
                        "Track \u00b7 12 fixes \u00b7 1115 ft"),
        failed_product(Product::nmea_summary, "/data/session-products/nmea_summary.json",
                       "ERROR \"disk\"\nfull"),
        skipped_product(Product::video, "", "Skipped \u2014 the video needs a side-scan recording"),
    };
    EXPECT_EQ(pipeline_result_to_json(result),
              R"({"outputs":{"outputDir":"/data/session-products","artifacts":[)"
              R"({"kind":"track_geojson","path":"/data/session-products/track.geojson",)"
              "\"details\":\"Track \u00b7 12 fixes \u00b7 1115 ft\","
              R"("status":"written","product":"nmea_track_geojson","label":"GeoJSON"},)"
              R"({"kind":"summary","path":"/data/session-products/nmea_summary.json",)"
              R"("details":"ERROR \"disk\"\nfull","status":"failed","product":"nmea_summary",)"
              R"("label":"Summary"},{"kind":"video","path":"",)"
              "\"details\":\"Skipped \u2014 the video needs a side-scan recording\","
              R"("status":"skipped","product":"video","label":"Video"}],)"
              R"("layoutConfirmationRequired":false,)"
              R"("resolvedSidescanPair":[null,null],"resolvedAlignments":[]},)"
              R"("layoutConfirmationRequired":false,"videoRendering":false})");
}

// A failed video keeps the kind and the encoder's words that stored answers carry; its status
// says what the words do not.
TEST(PipelineResultJson, FailedVideoIsFailedAsData) {
    // The kind becomes "video_error" while the product stays "video". The failed NMEA summary in
    // the test above keeps its kind, so kind alone does not tell a failure.
    const OutputArtifact video =
        failed_product(Product::video, "/runs/a/sonar_waterfall_enhanced.mp4",
                       "Video export failed: Failed to encode video: frame too small");
    EXPECT_EQ(written(video, serialize_output_artifact),
              R"({"kind":"video_error","path":"/runs/a/sonar_waterfall_enhanced.mp4",)"
              R"("details":"Video export failed: Failed to encode video: frame too small",)"
              R"("status":"failed","product":"video","label":"Video"})");
    EXPECT_EQ(written(written_product(Product::video, "/runs/a/sonar_waterfall.mp4", "AV1"),
                      serialize_output_artifact),
              R"({"kind":"video","path":"/runs/a/sonar_waterfall.mp4","details":"AV1",)"
              R"("status":"written","product":"video","label":"Video"})");
}

TEST(PipelineResultJson, SonarAnswerWithLayoutAndDownscanFill) {
    PipelineOutputs outputs;
    outputs.output_dir = "/runs/DemoSurvey";
    outputs.artifacts = {
        written_product(Product::waterfall, "/runs/DemoSurvey/waterfall_ch4.png", "Ch 4")};
    // Set once on the outputs. pipeline_result_from repeats the layout and the flag at the top
    // level, which is why the expected text holds kTwoCandidateJson twice.
    outputs.stitch_layout = two_candidate_proposal();
    outputs.layout_confirmation_required = true;
    // Half a pair keeps its place in the array: [4,null], not [4].
    outputs.resolved_sidescan_pair = {4, std::nullopt};
    // The first row has an empty generation, which is written as "" and not as null.
    outputs.resolved_alignments = {{4, "port_sidescan", "", false, false},
                                   {5, "starboard_sidescan", "uhd", true, true}};
    // The counts all differ, so two swapped members would change the text. The numbers also fit
    // together: 7900 tracked and 18 carried make 7918 pings.
    WaterColumnReport wc;
    wc.requested = WaterColumn::downscanFill;
    wc.applied = WaterColumn::downscanFill;
    wc.map = WaterColumn::remove;
    wc.pings = 7918;
    wc.tracked = 7900;
    wc.carried = 18;
    wc.downscan_channel = 6;
    wc.filled = 3900;
    wc.unfilled = 59;
    wc.metres_per_pixel = 0.04;
    outputs.water_column = wc;

    const std::string wc_json =
        R"({"requested":"downscanFill","applied":"downscanFill","map":"remove","note":null,)"
        R"("pings":7918,"tracked":7900,"carried":18,"downscanChannel":6,"filled":3900,)"
        R"("unfilled":59,"metresPerPixel":0.04})";
    // Member order differs between the two levels: inside outputs the layout comes before the
    // confirmation flag, at the top level it comes after.
    EXPECT_EQ(pipeline_result_to_json(pipeline_result_from(outputs)),
              R"({"outputs":{"outputDir":"/runs/DemoSurvey","artifacts":[{"kind":"waterfall",)"
              R"("path":"/runs/DemoSurvey/waterfall_ch4.png","details":"Ch 4","status":"written",)"
              R"("product":"waterfall","label":"Waterfall"}],"stitchLayout":)" +
                  kTwoCandidateJson +
                  R"(,"layoutConfirmationRequired":true,"resolvedSidescanPair":[4,null],)"
                  R"("resolvedAlignments":[{"channelId":4,"role":"port_sidescan",)"
                  R"("generation":"","flip":false,"invert":false},{"channelId":5,)"
                  R"("role":"starboard_sidescan","generation":"uhd","flip":true,"invert":true}],)"
                  R"("waterColumn":)" +
                  wc_json + R"(},"layoutConfirmationRequired":true,"stitchLayout":)" +
                  kTwoCandidateJson + R"(,"videoRendering":false})");
}

TEST(PipelineResultJson, FallbacksAndEmptyProposal) {
    // With three members set, the rest of the expected text shows the defaults: "keep" for applied
    // and map, 0 for counts, and null for the optional channel and scale. Unset members are still
    // written.
    WaterColumnReport refused;
    refused.requested = WaterColumn::remove;
    refused.note = "no side scan channel in this file";
    refused.pings = 12;
    EXPECT_EQ(written(refused, serialize_water_column_report),
              R"({"requested":"remove","applied":"keep","map":"keep",)"
              R"("note":"no side scan channel in this file","pings":12,"tracked":0,"carried":0,)"
              R"("downscanChannel":null,"filled":0,"unfilled":0,"metresPerPixel":null})");

    // A default proposal asks for confirmation and recommends "none". Its zero confidence is
    // written 0.0, with the decimal part.
    EXPECT_EQ(written(StitchLayoutProposal{}, serialize_stitch_layout_proposal),
              R"({"autoConfidence":0.0,"needsConfirmation":true,"recommendedId":"none",)"
              R"("candidates":[]})");
}

TEST(PipelineResultJson, FloatForms) {
    constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf32 = std::numeric_limits<float>::infinity();
    // Confidences are 32-bit: their own shortest digits, never the widened double's.
    const std::pair<float, const char*> confidences[] = {
        {0.35F, "0.35"}, {0.1F, "0.1"},   {1.0F, "1.0"},   {-0.0F, "-0.0"},
        {1e-7F, "1e-7"}, {nan32, "null"}, {inf32, "null"}, {-inf32, "null"},
    };
    // The same value goes into the proposal and into its candidate, so both confidence members are
    // checked for each row.
    for (const auto& [value, text] : confidences) {
        StitchLayoutProposal proposal;
        proposal.auto_confidence = value;
        StitchLayoutCandidate candidate;
        candidate.confidence = value;
        proposal.candidates.push_back(candidate);
        const std::string json = written(proposal, serialize_stitch_layout_proposal);
        // The comma after the number matters: without it "0.1" would also match the start of
        // 0.10000000149011612, the widened form this must rule out.
        EXPECT_TRUE(json.starts_with(std::string(R"({"autoConfidence":)") + text + ",")) << json;
        EXPECT_NE(json.find(std::string(R"("confidence":)") + text + ","), std::string::npos)
            << json;
    }
    // The water-column scale is 64-bit.
    const std::pair<std::optional<double>, const char*> scales[] = {
        {0.1, "0.1"},
        {2.0, "2.0"},
        {static_cast<double>(0.1F), "0.10000000149011612"},
        {1e-7, "1e-7"},
        {1e16, "1e16"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nullopt, "null"},
    };
    // The scale is the last member, so the closing brace ends the number as the comma did above.
    // 0.1F widened to double needs 17 digits here, though it prints as 0.1 when written as a
    // float. NaN, infinity and an unset scale all read null, so the text cannot tell them apart.
    for (const auto& [value, text] : scales) {
        WaterColumnReport report;
        report.metres_per_pixel = value;
        const std::string json = written(report, serialize_water_column_report);
        EXPECT_TRUE(json.ends_with(std::string(R"("metresPerPixel":)") + text + "}")) << json;
    }
}

} // namespace
} // namespace kestrune
