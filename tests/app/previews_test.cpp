/*
 * Checks the previews a user sees before a full run: the map and waterfall of a recording, their
 * JSON form, suggested tuning, image thumbnails and colour tables. Requests go through the api
 * functions with files written to a temporary folder, the built-in demo survey or, where
 * available, real recordings. The caches behind those requests are also tested alone, with
 * counters and marks showing which work was redone. Their tests share one concern: a result may be
 * reused for the same input, yet must not leak into a request with another recording, log or
 * setting. Shared logs are compared by pointer, so equal content does not count as the same log.
 */
#include "app/app_api/previews.hpp"
#include "app/json_forms/preview_forms.hpp"
#include "app_test_support.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/session_record.hpp"
#include "raster/encoding.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files written by one test are not in
// the folder object of another.
class Previews : public ::testing::Test {
  protected:
    // A failed write is reported without stopping the test, and the path is returned either way; a
    // later failure on that path may be a consequence of it.
    fs::path write(const std::string& name, std::string_view text) {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(write_file_atomic(path, text).has_value());
        return path;
    }
    fixtures::TemporaryFolder dir_{"kestrune_previews"};
};

TEST_F(Previews, TextLogsAreRefusedWithTheirKindNmeaFirst) {
    struct Case {
        std::string name;
        std::string text;
        std::string error;
    };
    // Refusal goes by content, with the NMEA check ahead of the magnetometer check. The second row
    // shares its .txt extension with the first and satisfies both checks, so it is the row that
    // fixes the order.
    const Case cases[] = {
        {"track.txt", test::gga_lines(40), kNmeaPreviewRefusal},
        // Passes both tests: the preview names it an NMEA log (a run would take it as a
        // magnetometer export).
        {"both.txt", test::mag_log_with_nmea(), kNmeaPreviewRefusal},
        {"mag.csv",
         "reading_date,reading_time,field,lat,lon\n2024-01-01,10:00:00,51234.5,45.0,-63.0\n",
         kMagnetometerPreviewRefusal},
    };
    for (const Case& c : cases) {
        const fs::path path = write(c.name, c.text);
        // The two flags ask for the waterfall and the map, in that order, and the last number
        // limits the size in pixels; here a map alone is requested.
        const auto preview =
            api_render_preview(path.string(), pipeline_options_default(), false, true, 512);
        ASSERT_FALSE(preview.has_value()) << c.name;
        EXPECT_EQ(preview.error().full_text(), c.error) << c.name;
    }
}

TEST_F(Previews, RecordingCacheAndMultibeamErrors) {
    const std::string missing = (dir_ / "missing.rsd").string();
    const auto absent = api_render_preview(missing, pipeline_options_default(), true, true, 512);
    ASSERT_FALSE(absent.has_value());
    // A missing file is named in full and carries no "Preview failed: " prefix, unlike the
    // unreadable multibeam file below.
    EXPECT_EQ(absent.error().full_text(), "File not found: " + missing);

    const fs::path kmall = write("survey.kmall", "not really a multibeam file");
    const auto multibeam =
        api_render_preview(kmall.string(), pipeline_options_default(), false, true, 512);
    ASSERT_FALSE(multibeam.has_value());
    // The prefix alone is checked, which leaves the reader's own explanation free to change.
    EXPECT_TRUE(multibeam.error().full_text().starts_with("Preview failed: "));
}

TEST(DemoPreview, MapOfTheDemoSurveyAndItsAnswer) {
    PipelineOptions options = pipeline_options_default();
    // With "auto" the side-scan pair is worked out from the recording; the checks below expect
    // channels 4 and 5, with no confirmation asked of the user.
    options.stitch_layout_id = "auto";
    const auto preview = api_render_preview("demo:survey", options, false, true, 300);
    ASSERT_TRUE(preview.has_value()) << preview.error().full_text();
    EXPECT_FALSE(preview->waterfall.has_value());
    ASSERT_TRUE(preview->map.has_value());
    const GeoImage& map = *preview->map;
    // The limit applies to the longer side, so neither width nor height may pass 300.
    EXPECT_LE(std::max(map.image.width, map.image.height), 300U);
    EXPECT_LT(map.west, map.east);
    EXPECT_LT(map.south, map.north);
    EXPECT_GT(map.resolution_m, 0.0);
    // A preview pixel covers at least as much ground as an exported one; the 1e-9 absorbs
    // floating-point rounding when the two are equal.
    EXPECT_GE(map.resolution_m, map.export_resolution_m - 1e-9);
    EXPECT_FALSE(preview->layout_confirmation_required);
    EXPECT_EQ(preview->resolved_sidescan_pair, (SidescanPair{4, 5}));
    ASSERT_TRUE(preview->stitch_layout.has_value());
    ASSERT_TRUE(preview->water_column.has_value());

    // ordered_json keeps the keys in the order they were written. Plain nlohmann::json would sort
    // them, and the order checks below would prove nothing.
    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(preview_result_to_json(*preview));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // There is no "waterfall" key, because a part that was not drawn is left out and not written
    // as null.
    EXPECT_EQ(keys, (std::vector<std::string>{"map", "stitchLayout", "layoutConfirmationRequired",
                                              "resolvedSidescanPair", "resolvedAlignments", "notes",
                                              "waterColumn", "elapsedMs"}));
    EXPECT_EQ(json["resolvedSidescanPair"], nlohmann::ordered_json::parse("[4,5]"));
    std::vector<std::string> map_keys;
    for (const auto& item : json["map"].items()) {
        map_keys.push_back(item.key());
    }
    EXPECT_EQ(map_keys, (std::vector<std::string>{"image", "west", "south", "east", "north",
                                                  "resolutionM", "exportResolutionM"}));
    EXPECT_TRUE(
        json["map"]["image"]["png"].get<std::string>().starts_with("data:image/png;base64,"));
}

// The page asks for a change's map, then for the same request's waterfall: the waterfall drawn
// beside the map is the one a request of its own draws, and a waterfall asked for another size
// or other options is drawn for that request.
TEST(DemoPreview, TheWaterfallDrawnBesideTheMapIsTheOneAskedFor) {
    // Both ping-level strengths are above zero, so the comparison covers a log that really was
    // tuned, not the prepared one passed through.
    PipelineOptions options = pipeline_options_default();
    options.stitch_layout_id = "auto";
    options.tuning.range_flatten = 0.4F;
    options.tuning.detail = 0.2F;
    // Draws the waterfall directly with render_sonar_preview, without api_render_preview and
    // anything it may have drawn in advance. That makes it an independent reference for the same
    // options and size.
    const auto fresh = [&](const PipelineOptions& o, std::uint32_t px) {
        const auto recording = open_recording_cached("demo:survey");
        EXPECT_TRUE(recording.has_value());
        const SharedSonarLog log = tuned_recording_log("demo:survey", *recording, o.tuning);
        auto drawn = render_sonar_preview(*log, (*recording)->discovery, o, true, false, px);
        EXPECT_TRUE(drawn.has_value());
        // Timing differs from run to run, so it is zeroed on both sides before the results are
        // compared as a whole.
        drawn->elapsed_ms = 0;
        return *drawn;
    };
    // Brightness is not one of the two strengths that tuned_log receives, so a reuse that compared
    // the tuned log alone would miss this change.
    PipelineOptions brighter = options;
    brighter.tuning.brightness = 0.3F;
    struct Case {
        const char* what;
        PipelineOptions waterfall_options;
        std::uint32_t waterfall_px;
    };
    const Case cases[] = {
        {"the same request", options, 300},
        {"another size", options, 256},
        {"other options", brighter, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The map is requested again in each round, so every waterfall request directly follows a
        // map made with the original options at 300 pixels.
        ASSERT_TRUE(api_render_preview("demo:survey", options, false, true, 300).has_value());
        auto waterfall =
            api_render_preview("demo:survey", c.waterfall_options, true, false, c.waterfall_px);
        ASSERT_TRUE(waterfall.has_value()) << waterfall.error().full_text();
        ASSERT_TRUE(waterfall->waterfall.has_value());
        waterfall->elapsed_ms = 0;
        EXPECT_TRUE(*waterfall == fresh(c.waterfall_options, c.waterfall_px));
    }
}

// Only the drawing started for exactly the request is taken, once; a newer start drops the
// older drawing, and a drawing that throws passes the exception to its request.
TEST(WaterfallAhead, TakenOnlyByItsOwnRequest) {
    // Two empty logs with equal content but different addresses: the refusal further down shows
    // that the log is matched by identity.
    const SharedSonarLog log = std::make_shared<SonarLog>();
    const SharedSonarLog other = std::make_shared<SonarLog>();
    const PipelineOptions options = pipeline_options_default();
    PipelineOptions brighter = options;
    brighter.tuning.brightness = 0.5F;
    // Uses elapsed_ms as a label, so the result taken tells which start() produced it.
    const auto drawn = [](std::uint64_t ms) {
        return [ms]() -> Result<PreviewResult> {
            PreviewResult result;
            result.elapsed_ms = ms;
            return result;
        };
    };
    WaterfallAhead ahead;
    ahead.start("a.rsd", log, options, 300, drawn(1));
    // Each of these four requests differs in one part: name, log, options or size. Besides being
    // refused they must leave the drawing in place, since the matching request after them still
    // receives it.
    EXPECT_FALSE(ahead.take("b.rsd", log, options, 300).has_value());
    EXPECT_FALSE(ahead.take("a.rsd", other, options, 300).has_value());
    EXPECT_FALSE(ahead.take("a.rsd", log, brighter, 300).has_value());
    EXPECT_FALSE(ahead.take("a.rsd", log, options, 299).has_value());
    const auto taken = ahead.take("a.rsd", log, options, 300);
    // Two layers are checked: the outer one says whether a drawing was there for this request, the
    // inner one whether that drawing succeeded.
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_EQ((*taken)->elapsed_ms, 1U);
    EXPECT_FALSE(ahead.take("a.rsd", log, options, 300).has_value()) << "taken once";

    ahead.start("a.rsd", log, options, 300, drawn(2));
    ahead.start("a.rsd", log, options, 300, drawn(3));
    // Both starts used the same request, so the label alone tells them apart; 3 means the newer
    // drawing replaced the older one.
    EXPECT_EQ((*ahead.take("a.rsd", log, options, 300))->elapsed_ms, 3U);

    ahead.start("a.rsd", log, options, 300,
                []() -> Result<PreviewResult> { throw std::runtime_error("drawing failed"); });
    // The exception must surface in take(), where the request can handle it, and not at start() or
    // in the work behind it.
    EXPECT_THROW((void)ahead.take("a.rsd", log, options, 300), std::runtime_error);
    ahead.start("a.rsd", log, options, 300, drawn(4)); // left untaken: the end waits for it
}

TEST(PreviewResultJson, AbsentPartsAreLeftOutAndNonFiniteIsNull) {
    PreviewResult result;
    // A side without a channel is written as null inside the pair, so the array keeps its two
    // places and 7 stays in the second.
    result.resolved_sidescan_pair = SidescanPair{std::nullopt, 7};
    result.notes = {"a", "b"};
    result.elapsed_ms = 12;
    EXPECT_EQ(preview_result_to_json(result),
              "{\"layoutConfirmationRequired\":false,\"resolvedSidescanPair\":[null,7],"
              "\"resolvedAlignments\":[],\"notes\":[\"a\",\"b\"],\"elapsedMs\":12}");
    GeoImage map;
    map.image = PreviewImage{"data:image/png;base64,", 1, 2};
    // JSON has no NaN, so the value becomes null, while the key stays and the bounds keep their
    // fixed set of names.
    map.west = std::numeric_limits<double>::quiet_NaN();
    map.south = 1.0;
    map.resolution_m = 0.25;
    result.map = map;
    const std::string json = preview_result_to_json(result);
    // East, north and the export resolution were left at their defaults and appear as 0.0: whole
    // doubles keep a decimal point, unlike the integer width and height.
    EXPECT_TRUE(json.starts_with("{\"map\":{\"image\":{\"png\":\"data:image/png;base64,\","
                                 "\"width\":1,\"height\":2},\"west\":null,\"south\":1.0,"
                                 "\"east\":0.0,\"north\":0.0,\"resolutionM\":0.25,"
                                 "\"exportResolutionM\":0.0},"))
        << json;
}

TEST(PreviewResultJson, EveryPartPresent) {
    PreviewResult result;
    result.waterfall = PreviewImage{"data:image/png;base64,AA==", 640, 480};
    GeoImage map;
    map.image = PreviewImage{"data:image/png;base64,BB==", 300, 200};
    map.west = -3.5;
    map.south = 48.0;
    map.east = 1e-7;
    map.north = 48.25;
    // A float widened to double shows its real value, 0.10000000149011612. The confidences below
    // remain floats and must print as 0.1, so the writer has to format each type at its own
    // precision.
    map.resolution_m = static_cast<double>(0.1F);
    map.export_resolution_m = 2.0;
    result.map = map;
    StitchLayoutProposal proposal;
    proposal.auto_confidence = 0.1F;
    proposal.needs_confirmation = false;
    proposal.recommended_id = "pair_4_5";
    proposal.candidates = {
        {"pair_4_5", "Port 4 / Starboard 5", 0.1F, "butterfly", 4, 5, {"w"}, true, false}};
    result.stitch_layout = proposal;
    result.layout_confirmation_required = true;
    result.resolved_sidescan_pair = SidescanPair{4, 5};
    result.resolved_alignments = {{4, "port_sidescan", "", true, false}};
    result.notes = {"a \"b\""};
    // The note and the downscan channel are left unset here and are written as null. Inside this
    // report absent values keep their keys, while absent parts of the whole result lose theirs.
    WaterColumnReport wc;
    wc.requested = WaterColumn::remove;
    wc.applied = WaterColumn::remove;
    wc.map = WaterColumn::remove;
    wc.pings = 10;
    wc.tracked = 9;
    wc.carried = 1;
    wc.metres_per_pixel = 0.04;
    result.water_column = wc;
    // The largest unsigned 64-bit value. Going through a signed integer or a double on the way to
    // text would change its digits.
    result.elapsed_ms = 18446744073709551615ULL;
    EXPECT_EQ(
        preview_result_to_json(result),
        R"({"waterfall":{"png":"data:image/png;base64,AA==","width":640,"height":480},)"
        R"("map":{"image":{"png":"data:image/png;base64,BB==","width":300,"height":200},)"
        R"("west":-3.5,"south":48.0,"east":1e-7,"north":48.25,)"
        R"("resolutionM":0.10000000149011612,"exportResolutionM":2.0},)"
        R"("stitchLayout":{"autoConfidence":0.1,"needsConfirmation":false,)"
        R"("recommendedId":"pair_4_5","candidates":[{"id":"pair_4_5",)"
        R"("label":"Port 4 / Starboard 5","confidence":0.1,"mode":"butterfly","portChannel":4,)"
        R"("starChannel":5,"warnings":["w"],"portFlip":true,"starFlip":false}]},)"
        R"("layoutConfirmationRequired":true,"resolvedSidescanPair":[4,5],)"
        R"("resolvedAlignments":[{"channelId":4,"role":"port_sidescan","generation":"",)"
        R"("flip":true,"invert":false}],"notes":["a \"b\""],)"
        R"("waterColumn":{"requested":"remove","applied":"remove","map":"remove","note":null,)"
        R"("pings":10,"tracked":9,"carried":1,"downscanChannel":null,"filled":0,"unfilled":0,)"
        R"("metresPerPixel":0.04},"elapsedMs":18446744073709551615})");
}

// A recording of its own for each test, so that the keys are under the test's control.
SharedRecording recording_with(std::size_t pings) {
    auto recording = std::make_shared<LoadedRecording>();
    // The ping count serves as a visible label: a log tuned from this recording has the same
    // number of pings, which tells recordings of 3 and 4 apart.
    recording->prepared.pings.resize(pings);
    return recording;
}

// Each stage leaves its name and strength in the copy's notes, so a copy tells which tuning
// made it.
TunedPreviewCache marking_cache(int& stages) {
    const auto mark = [&stages](char stage) {
        return [&stages, stage](SonarLog& log, float strength) {
            ++stages;
            // The letter joins the six-decimal text of the strength, so flattening at 1.0 leaves
            // "f1.000000".
            log.notes.push_back(stage + std::to_string(strength));
        };
    };
    return TunedPreviewCache(
        [flatten = mark('f')](SonarLog& log, float strength, const RangeFlattenPlan&) {
            flatten(log, strength);
        },
        mark('d'));
}

std::string marks_of(const SonarLog& log) {
    std::string text;
    for (const std::string& note : log.notes) {
        text += note;
    }
    return text;
}

// Builds the marks a correct copy should carry. A strength of zero means the stage does not run
// and leaves nothing: (0, 0.0625) gives "d0.062500" and (1, 0) gives "f1.000000".
std::string marks(float range_flatten, float detail) {
    return (range_flatten > 0.0F ? "f" + std::to_string(range_flatten) : "") +
           (detail > 0.0F ? "d" + std::to_string(detail) : "");
}

TEST(TunedPreviewCache, KeyedByNameRecordingAndBothStrengths) {
    int stages = 0;
    TunedPreviewCache cache = marking_cache(stages);
    const SharedRecording first = recording_with(3);
    const SharedSonarLog a = cache.tuned_log("a.rsd", first, 1.0F, 0.0F);
    EXPECT_EQ(stages, 1);
    // Only the two ping-level strengths and the input decide.
    EXPECT_EQ(cache.tuned_log("a.rsd", first, 1.0F, 0.0F), a);
    EXPECT_EQ(stages, 1);

    struct Move {
        const char* name;
        float range_flatten;
        float detail;
    };
    // (0, 0.0625) once shared a key with (1, 0); 0.96 / 0 with 0 / 0.06.
    SharedSonarLog previous = a;
    // Neighbouring rows change the name's case or the strengths, and each must give a new log. A
    // key that mixed both strengths into one number, or ignored case, would return the previous
    // one.
    for (const Move m :
         {Move{"a.rsd", 0.0F, 0.0625F}, Move{"a.rsd", 1.0F, 0.0F}, Move{"A.rsd", 1.0F, 0.0F},
          Move{"A.rsd", 0.96F, 0.0F}, Move{"A.rsd", 0.0F, 0.06F}}) {
        const SharedSonarLog tuned = cache.tuned_log(m.name, first, m.range_flatten, m.detail);
        EXPECT_EQ(marks_of(*tuned), marks(m.range_flatten, m.detail)) << m.name;
        EXPECT_NE(tuned, previous) << m.name << " " << m.range_flatten << " " << m.detail;
        // Holding the previous log keeps its memory in use, so a new log cannot turn up at the
        // same address and look like a reused one.
        previous = tuned;
    }

    // The same name and strengths on another recording of that name (the file changed).
    (void)cache.tuned_log("b.rsd", first, 0.5F, 0.5F);
    const int before = stages;
    const SharedRecording second = recording_with(4);
    const SharedSonarLog fresh = cache.tuned_log("b.rsd", second, 0.5F, 0.5F);
    // Both strengths are above zero, so a full rebuild adds two stages; reusing the flattened copy
    // of the first recording would add just one.
    EXPECT_EQ(stages, before + 2);
    EXPECT_EQ(fresh->pings.size(), 4U);
    // A copy handed out earlier outlives its replacement.
    EXPECT_EQ(a->pings.size(), 3U);
}

// Tuning flattens, then sharpens the flattened log: a move of the detail slider sharpens the
// kept flattened copy again, a move of the flatten slider does both, and the copy is the one
// the whole tuning makes of the prepared log.
TEST(TunedPreviewCache, ADetailMoveSharpensTheKeptFlattenedCopy) {
    auto recording = std::make_shared<LoadedRecording>();
    recording->prepared = fixtures::generated_sidescan_log(400);
    const SharedRecording shared = recording;
    int flattens = 0;
    int sharpens = 0;
    // The stages do the real work and count themselves, so one table can check both how often they
    // ran and what they produced.
    TunedPreviewCache cache(
        [&flattens](SonarLog& log, float strength, const RangeFlattenPlan& plan) {
            ++flattens;
            apply_range_flatten(log, strength, plan);
        },
        [&sharpens](SonarLog& log, float strength) {
            ++sharpens;
            apply_detail(log, strength);
        });
    // The reference result: the complete tuning applied in one go to a copy of the prepared log,
    // with no cache involved.
    const auto whole_tuning = [&](float range_flatten, float detail) {
        SonarLog copy = recording->prepared;
        OutputTuning tuning;
        tuning.range_flatten = range_flatten;
        tuning.detail = detail;
        apply_preview_tuning(copy, tuning);
        return copy.pings;
    };
    // The two counts are running totals since the cache was made, not the work of one move, so the
    // order of the rows matters.
    struct Move {
        float range_flatten;
        float detail;
        int flattens;
        int sharpens;
    };
    // Traced through the totals: going from 0.4 to 0.3 detail raises sharpens from 1 to 2 and
    // leaves flattens at 1, while 0.7 with detail off raises flattens to 2 and leaves sharpens
    // alone. The last row has no flattening, so just the sharpening runs.
    const Move moves[] = {
        {0.6F, 0.4F, 1, 1},                     // first: both stages
        {0.6F, 0.3F, 1, 2},                     // detail moved: sharpened again, not flattened
        {0.6F, 0.0F, 1, 2},                     // detail off: the flattened copy itself
        {0.7F, 0.0F, 2, 2},                     // flatten moved
        {0.7F, 0.5F, 2, 3}, {0.0F, 0.5F, 2, 4}, // flatten off: sharpened from the prepared log
    };
    for (const Move& m : moves) {
        const SharedSonarLog tuned = cache.tuned_log("s.xtf", shared, m.range_flatten, m.detail);
        EXPECT_EQ(flattens, m.flattens) << m.range_flatten << " " << m.detail;
        EXPECT_EQ(sharpens, m.sharpens) << m.range_flatten << " " << m.detail;
        // Sharpening a copy that was already sharpened would pass the counts above but fail here,
        // as the pings would differ from a single complete tuning.
        EXPECT_TRUE(tuned->pings == whole_tuning(m.range_flatten, m.detail))
            << m.range_flatten << " " << m.detail;
    }
    // The generator is run again with the same argument for comparison, which relies on it giving
    // the same log each time.
    EXPECT_TRUE(recording->prepared.pings == fixtures::generated_sidescan_log(400).pings)
        << "the prepared log is never changed";
}

// A slider move makes a new tuned log: what was worked out for the old one goes, except the
// water column's trackability, which is judged on the recording itself (as a run judges it).
TEST(PreviewPreparationCache, OnlyTheRecordingsTrackabilityOutlivesItsLog) {
    const SharedRecording recording = recording_with(3);
    const SharedSonarLog first = std::make_shared<SonarLog>();
    const SharedSonarLog second = std::make_shared<SonarLog>();
    // Holds one answer of each kind: trackability, which judged_on ties to the recording's raw
    // log, and a water column plan, which belongs to the tuned log.
    PreviewPreparation worked_out;
    worked_out.trackable = false;
    worked_out.judged_on = &recording->raw;
    worked_out.water_column = PreviewPreparation::WaterColumnPlan{};

    PreviewPreparationCache cache;
    cache.keep(first, recording, worked_out);
    const PreviewPreparation same = cache.take(first, recording);
    // Trackable is optional, so "judged as false" differs from "not judged yet"; comparing with
    // optional(false) makes sure the answer itself was kept.
    EXPECT_EQ(same.trackable, std::optional(false));
    EXPECT_TRUE(same.water_column.has_value());
    const PreviewPreparation moved = cache.take(second, recording);
    EXPECT_EQ(moved.trackable, std::optional(false));
    // The plan was worked out for the first log and would not fit the pings of the second, so it
    // must be worked out again.
    EXPECT_FALSE(moved.water_column.has_value());
    // The other recording has the same number of pings, so it is the recording's identity that
    // counts, not its size or content.
    EXPECT_FALSE(cache.take(first, recording_with(3)).trackable.has_value()) << "another recording";

    // Judged on its own (tuned) log, the answer belongs to that log only.
    worked_out.judged_on = nullptr;
    cache.keep(first, recording, worked_out);
    EXPECT_FALSE(cache.take(second, recording).trackable.has_value());
}

// The map and the waterfall of one change keep what each worked out, in either order: neither
// drops what the other left for the same log; another log starts afresh.
TEST(PreviewPreparationCache, APreviewOfTheSameLogKeepsWhatTheOtherWorkedOut) {
    const SharedRecording recording = recording_with(3);
    const SharedSonarLog log = std::make_shared<SonarLog>();
    // The two previews each bring a part the other lacks, layout here and water column plan below,
    // while both refer to the same cache of corrected pings.
    PreviewPreparation map;
    map.layout = PreviewPreparation::Layout{};
    map.corrected = std::make_shared<CorrectedPingCache>();
    PreviewPreparation waterfall;
    waterfall.water_column = PreviewPreparation::WaterColumnPlan{};
    waterfall.corrected = map.corrected;

    PreviewPreparationCache cache;
    cache.keep(log, recording, map);
    // This second keep() has no layout of its own. If it replaced the entry instead of merging
    // into it, the layout stored one line earlier would be lost.
    cache.keep(log, recording, waterfall);
    const PreviewPreparation both = cache.take(log, recording);
    EXPECT_TRUE(both.layout.has_value());
    EXPECT_TRUE(both.water_column.has_value());
    EXPECT_EQ(both.corrected, map.corrected);

    const SharedSonarLog moved = std::make_shared<SonarLog>();
    // Merging stops at the log: the layout kept for the earlier log must not be carried over to
    // this one, though the recording is the same.
    cache.keep(moved, recording, waterfall);
    EXPECT_FALSE(cache.take(moved, recording).layout.has_value());
}

TEST_F(Previews, SuggestTuningOfInputsWithoutImageryIsNeutral) {
    // The upper-case extension and the meaningless content both matter: the file gets neutral
    // tuning and no error, so its extension must be recognised in either case and its content not
    // rejected.
    const fs::path kmall = write("survey.KMALL", "x");
    const fs::path nmea = write("track.nmea", test::gga_lines(40));
    const fs::path mag = write("mag.txt", test::mag_log_with_nmea());
    for (const fs::path& path : {kmall, nmea, mag}) {
        const auto tuning = api_suggest_tuning(path.string());
        ASSERT_TRUE(tuning.has_value()) << path;
        // Neutral means equal to a default-constructed OutputTuning, so the caller can apply the
        // answer without asking what kind of file it was.
        EXPECT_EQ(*tuning, OutputTuning{}) << path;
    }
    const auto missing = api_suggest_tuning((dir_ / "gone.rsd").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().full_text().starts_with("File not found: "));
}

TEST(SuggestTuning, DemoSurveyIsMeasured) {
    const auto tuning = api_suggest_tuning("demo:survey");
    ASSERT_TRUE(tuning.has_value());
    const auto recording = open_recording_cached("demo:survey");
    ASSERT_TRUE(recording.has_value());
    // Measured on the prepared log of the cached recording, so the suggestion must be the same as
    // a direct calculation from that log.
    EXPECT_EQ(*tuning, suggest_output_tuning((*recording)->prepared));
}

TEST_F(Previews, ThumbnailErrorsCarryNoPrefix) {
    // The file exists, so the refusal is about its kind and not about a missing path; the message
    // must stand alone without a "Preview failed: " in front.
    const fs::path jpg = write("mosaic.jpg", "x");
    const auto thumbnail = api_image_thumbnail(jpg.string(), 400);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error().full_text(), "not an image output: " + jpg.string());

    // The buffer must hold width times height bytes, here 10 by 10, one grey value per pixel.
    GrayPicture picture{10, 10, std::vector<std::uint8_t>(100, 50)};
    const fs::path png = dir_ / "waterfall.png";
    ASSERT_TRUE(write_file_atomic(png, *encode_png_gray(picture)).has_value());
    // A requested size of 0 must still give a picture and not an error or a division by zero.
    const auto small = api_image_thumbnail(png.string(), 0);
    ASSERT_TRUE(small.has_value());
    EXPECT_TRUE(small->starts_with("data:image/png;base64,"));
}

TEST(ColormapLuts, TenPalettesOf768BytesInNameOrder) {
    const std::map<std::string, std::string> tables = api_colormap_luts();
    ASSERT_EQ(tables.size(), 10U);
    for (const auto& [name, text] : tables) {
        // Base64 turns 3 bytes into 4 characters, so 768 bytes give 768 / 3 * 4 = 1024 characters
        // with no padding.
        EXPECT_EQ(text.size(), 1024U) << name;
    }
    const auto grey = base64_decode_canonical(tables.at("grayscale"));
    ASSERT_TRUE(grey.has_value());
    ASSERT_EQ(grey->size(), 768U);
    EXPECT_EQ(static_cast<unsigned char>((*grey)[0]), 0);
    // The table has 256 entries of 3 bytes, so index 765 = 255 * 3 is the first byte of the last
    // entry; grey runs from 0 there up to 255.
    EXPECT_EQ(static_cast<unsigned char>((*grey)[765]), 255);

    const nlohmann::ordered_json json =
        nlohmann::ordered_json::parse(colormap_luts_to_json(tables));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // std::map sorts by name and the JSON writer must keep that order, so the list here is
    // alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"amber", "grayscale", "inferno", "iron", "jet",
                                              "magma", "ocean", "plasma", "sonar", "viridis"}));
}

// Gives nothing when the variable is unset or the file is absent, so a machine without the
// recordings skips the test and does not fail it.
std::optional<fs::path> real_file(const char* name) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    if (root == nullptr || !fs::exists(fs::path(root) / name)) {
        return std::nullopt;
    }
    return fs::path(root) / name;
}

// Files from other devices: the recording previews with its notes, the logs are refused with
// their kind's text.
TEST(RealInputPreviews, RecordingsPreviewAndLogsAreRefused) {
    const auto lowrance = real_file("sonarlogapi_input.sl2");
    const auto nmea = real_file("signalk_gps.log");
    const auto mag = real_file("magnetometrygui_snippetBob_SeaSPY.txt");
    const auto kmall = real_file("mbsystem_TN136HS.309.snipped.mb261.kmall");
    // All four files are required: one missing file skips the whole test, including the checks
    // that the others could have served.
    if (!lowrance || !nmea || !mag || !kmall) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    const PipelineOptions options = pipeline_options_default();
    // Primary and downscan channels only: no side-scan pair, so no map, and the waterfall
    // asks for side-scan pings.
    for (const bool waterfall : {true, false}) {
        const auto preview =
            api_render_preview(lowrance->string(), options, waterfall, !waterfall, 512);
        ASSERT_TRUE(preview.has_value()) << preview.error().full_text();
        EXPECT_FALSE(preview->map.has_value());
        EXPECT_FALSE(preview->waterfall.has_value());
        // Order counts in the comparison: the missing side-scan pair is noted first, and the
        // waterfall request adds its own note after it.
        std::vector<std::string> notes{kNoSidescanNote};
        if (waterfall) {
            notes.emplace_back(kShortWaterfallNote);
        }
        EXPECT_EQ(preview->notes, notes);
        // A default pair has no channel on either side. The request still succeeds, with a layout
        // proposal and a water column report but no picture.
        EXPECT_EQ(preview->resolved_sidescan_pair, SidescanPair{});
        EXPECT_TRUE(preview->stitch_layout.has_value());
        EXPECT_TRUE(preview->water_column.has_value());
        // accept() parses without building a document or throwing, which is enough to show that a
        // result without pictures is still valid JSON.
        EXPECT_TRUE(nlohmann::json::accept(preview_result_to_json(*preview)));
    }
    const struct {
        fs::path path;
        std::string error;
    } refused[] = {
        {*nmea, kNmeaPreviewRefusal},
        {*mag, kMagnetometerPreviewRefusal},
    };
    for (const auto& r : refused) {
        const auto preview = api_render_preview(r.path.string(), options, false, true, 512);
        ASSERT_FALSE(preview.has_value()) << r.path;
        EXPECT_EQ(preview.error().full_text(), r.error) << r.path;
    }
    // A real multibeam file is turned down with the same prefix as the made-up one earlier, so the
    // refusal does not depend on the file being damaged.
    const auto multibeam = api_render_preview(kmall->string(), options, false, true, 512);
    ASSERT_FALSE(multibeam.has_value());
    EXPECT_TRUE(multibeam.error().full_text().starts_with("Preview failed: "));
}

} // namespace
} // namespace kestrune
