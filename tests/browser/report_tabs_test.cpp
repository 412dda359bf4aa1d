/*
 * Processes a recording through the pipeline, hands the finished report folder to a node script
 * that opens it in the browser, and compares the JSON the script prints with expected values. The
 * demo survey is processed once and shared by the fixture's tests, while the down-looking and the
 * real-data test each process a recording of their own. browser_missing() has to be asked first,
 * because run_check() relies on node being found. An empty report path means that the pipeline run
 * failed.
 */
#include "app/app_api/run_pipeline.hpp"
#include "browser/browser_process.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "pipeline/presets.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

// A processed survey's report opened offline in Chromium: every tab shows without a console
// error, the Map tab draws the mosaic, the track and the detections, the Measure tab measures by
// pointer input and keeps what was saved across a reload.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::kSourceRoot;

// The three things a check needs: the browser, node and the playwright-core package under the
// source root. If one is missing the tests skip instead of failing.
bool browser_missing() {
    return !fs::exists(test::kChromium) || !test::find_node() ||
           !fs::exists(kSourceRoot / "node_modules/playwright-core");
}

// The run's report folder, processed with the report, the web viewer and the detector on.
fs::path processed_report(const fs::path& folder, const std::string& input) {
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    options.report_page = true;
    options.video = false;
    options.detection_mode = "basic";
    // A first run can succeed and still stop at a question: it then carries a stitch layout
    // proposal and asks for confirmation, which the branch below answers.
    Result<PipelineResult> run = api_run_pipeline(input, options, nullptr);
    // The user confirms the proposed stitch layout and runs again, into a folder of its own.
    if (run && run->layout_confirmation_required && run->stitch_layout) {
        // Only the layout id changes; the other options stay, so the second run has the same
        // outputs switched on. Its result replaces the first, and the returned folder is that of
        // the confirmed run.
        options.stitch_layout_id = run->stitch_layout->recommended_id;
        run = api_run_pipeline(input, options, nullptr);
    }
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful run.
    EXPECT_TRUE(run) << run.error().full_text();
    // A failed run gives an empty path, which callers must test before they open the report.
    return run ? fs::path(run->outputs.output_dir) / "report" : fs::path();
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. A bad exit
// status is recorded as a failure and the output is parsed all the same; output that is not JSON
// comes back discarded, and callers assert on that before reading keys.
nlohmann::json run_check(const char* script, const fs::path& report, const fs::path& capture,
                         const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {test::find_node()->string(),
                                     (kSourceRoot / "tests/browser" / script).string(),
                                     report.string()};
    // Extra words follow the report folder, so a script finds them after its fixed argument, for
    // example "imperial" for the views check.
    args.insert(args.end(), more.begin(), more.end());
    const test::ProcessOutput run = test::run_process(args, capture);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

// One processed demo survey shared by the checks of this suite.
class ReportTabs : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the browser both pointers stay null and no survey is processed; SetUp() then
        // skips each test before report() or capture() can dereference them.
        if (browser_missing()) {
            return;
        }
        // The folder has to exist first, since the pipeline writes its runs below it.
        temp_ = new fixtures::TemporaryFolder("kestrune_report_tabs");
        report_ = new fs::path(processed_report(temp_->path(), "demo:survey"));
    }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds when the set-up returned early. The
        // pointers are cleared afterwards so that a repeated suite starts from null again.
        delete report_;
        delete temp_;
        report_ = nullptr;
        temp_ = nullptr;
    }
    void SetUp() override {
        if (browser_missing()) {
            GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
        }
        // A fatal failure in SetUp() keeps the test body from running, so the tests can use
        // report() without checking it. The path is empty when processed_report() failed.
        ASSERT_TRUE(report_ != nullptr && !report_->empty());
    }
    static const fs::path& report() { return *report_; }
    static const fs::path& capture() { return temp_->path(); }

  private:
    static inline fixtures::TemporaryFolder* temp_ = nullptr;
    static inline fs::path* report_ = nullptr;
};

TEST_F(ReportTabs, DemoSurveyOffline) {
    const nlohmann::json page = run_check("report_tabs_check.mjs", report(), capture());
    ASSERT_FALSE(page.is_discarded());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    // JSON arrays compare in order, so this fixes the sequence of the tabs as well as their names.
    // The loop below looks only at the tabs that were reported and would not notice an absent one.
    EXPECT_EQ(page["tabNames"], nlohmann::json::parse(R"(["overview","metrics","detections","map",
        "charts","earth","imagery","measure","video","files"])"));
    for (const auto& [tab, shown] : page["tabs"].items()) {
        EXPECT_TRUE(shown.get<bool>()) << tab;
    }

    const nlohmann::json& map = page["map"];
    EXPECT_GT(map["sonarLayers"].get<int>(), 0);
    EXPECT_GT(map["paintedShare"].get<double>(), 0.05) << "the mosaic is drawn on the canvas";
    EXPECT_GT(map["track"].get<int>(), 0);
    EXPECT_GT(map["detections"].get<int>(), 0);
    EXPECT_EQ(map["message"], "");
    // Exactly one note is allowed, and the assertion stops the test before note[0] is read from an
    // empty list.
    ASSERT_EQ(map["note"].size(), 1U) << map["note"];
    EXPECT_TRUE(
        map["note"][0].get<std::string>().starts_with("Offline: the base maps need internet"))
        << map["note"];
    EXPECT_EQ(map["noaa"], nlohmann::json::array({"NOAA nautical chart (not available here)"}));
    EXPECT_EQ(page["focus"]["tab"], "map");
    EXPECT_EQ(page["focus"]["zoom"], 18);

    EXPECT_TRUE(page["charts"]["noaaDisabled"].get<bool>());
    EXPECT_EQ(page["charts"]["base"], "esri") << "a saved copy has no chart";
    ASSERT_EQ(page["charts"]["note"].size(), 2U) << page["charts"];
    EXPECT_EQ(page["charts"]["note"][0], "The nautical chart layer needs the server, so it is off "
                                         "in a saved copy of this report.");
    EXPECT_EQ(page["globe"], "The 3D globe could not be loaded (no network connection). It needs "
                             "internet access the first time.");

    const nlohmann::json& ruler = page["ruler"];
    EXPECT_EQ(ruler["placed"], nlohmann::json::parse("[true,true]")) << ruler.dump(2);
    EXPECT_TRUE(ruler["ok"].get<bool>()) << ruler.dump(2);
    EXPECT_TRUE(ruler["saveEnabled"].get<bool>());
    // Every row KTMeasure computes for those points is what the read-out shows.
    for (const auto& row : ruler["want"]) {
        // The search goes one way: a computed row missing from the read-out fails, while
        // additional rows or another order do not.
        EXPECT_NE(std::find(ruler["shown"].begin(), ruler["shown"].end(), row),
                  ruler["shown"].end())
            << row << " in " << ruler["shown"].dump();
    }
    ASSERT_EQ(page["area"].size(), 1U) << page.dump(2);
    // Checks the form only: an area in square metres, followed by a second figure in brackets.
    EXPECT_TRUE(page["area"][0].get<std::string>().find(" m² (") != std::string::npos)
        << page["area"];
    EXPECT_EQ(page["savedCount"], "2");
    EXPECT_EQ(page["removeDrawn"], true);
    EXPECT_EQ(page["viewsDrawn"],
              nlohmann::json::parse(R"({"ps4":true,"ps5":true,"stitch":true,"mos":true})"));
    // The two names match the saved count of 2 above and must come back in this order.
    EXPECT_EQ(page["afterReload"], nlohmann::json::parse(R"(["Test ruler","Box area 1"])"));

    const nlohmann::json& withheld = page["withheld"];
    // Compared with the full list above, map, charts and earth are gone and the other seven tabs
    // keep their order. The measuring views lose "mos" in the same way.
    EXPECT_EQ(withheld["tabs"], nlohmann::json::parse(R"(["overview","metrics","detections",
        "imagery","measure","video","files"])"));
    EXPECT_EQ(withheld["panels"], 0);
    EXPECT_EQ(withheld["mapActions"], nlohmann::json::array());
    EXPECT_EQ(withheld["views"], nlohmann::json::parse(R"(["ps4","ps5","stitch"])"))
        << "no mosaic to measure on";
    // Prints the whole page once after any non-fatal failure. A failed ASSERT has already left the
    // test by then, so those carry their own output.
    if (HasFailure()) {
        std::cout << "what the page showed: " << page.dump(2) << '\n';
    }
}

// The lengths the page writes itself follow the chosen units, small ones keep their digits,
// the demo (no file on disk) shows no size, the speeds say what they are measured over, the
// file names of the size chart can be told apart, and the Overview's two cards end together.
TEST_F(ReportTabs, ViewsFollowTheUnits) {
    struct Case {
        const char* units;
        const char* unit;
        const char* hand_value; // the starting 2 m
    };
    // The script runs once for each unit system on the same report. The trace names the units in a
    // failure message; a failed ASSERT ends the whole test, so the metric case is then not
    // reached.
    for (const Case& c : {Case{"imperial", "ft", "6.56"}, Case{"metric", "m", "2"}}) {
        SCOPED_TRACE(c.units);
        const nlohmann::json page =
            run_check("report_views_check.mjs", report(), capture(), {c.units});
        ASSERT_FALSE(page.is_discarded());
        EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
        // The leading blank makes the unit a whole word: "3 m" ends with " m", but "3 km" and "30
        // cm" do not.
        const std::string suffix = std::string(" ") + c.unit;

        const nlohmann::json& measure = page["measure"];
        // A loop over an empty list would pass without checking anything, so the labels must exist
        // first.
        ASSERT_FALSE(measure["scale"].empty()) << measure.dump(2);
        for (const nlohmann::json& label : measure["scale"]) {
            EXPECT_TRUE(label.get<std::string>().ends_with(suffix)) << label;
        }
        EXPECT_NE(measure["hover"].get<std::string>().find("slant "), std::string::npos);
        // The blank after the unit asks for the complete word inside the hover text, so " m/s"
        // does not count as metres.
        EXPECT_NE(measure["hover"].get<std::string>().find(suffix + " "), std::string::npos)
            << measure["hover"];
        ASSERT_EQ(measure["hand"].size(), 2U) << measure.dump(2);
        for (const nlohmann::json& row : measure["hand"]) {
            EXPECT_TRUE(row.get<std::string>().ends_with(suffix)) << row;
        }
        // 2 m times 3.28084 is 6.5617 ft, shown as 6.56; in metric the value stays 2 without
        // decimals.
        EXPECT_EQ(measure["handValue"], c.hand_value);

        const nlohmann::json& metrics = page["metrics"];
        const std::string resolution = metrics["Range resolution"]["value"];
        EXPECT_TRUE(resolution.ends_with(suffix)) << resolution;
        // A small length rounded to one decimal would read "0.0 m" or "0.0 ft", which tells the
        // reader nothing.
        EXPECT_FALSE(resolution.starts_with("0.0 ")) << resolution;
        EXPECT_EQ(page["facts"]["Samples"].get<std::string>().find(" 0.0 "), std::string::npos)
            << page["facts"]["Samples"];
        EXPECT_EQ(metrics["Input"]["value"], "\u2014") << "the demo is no file";
        EXPECT_EQ(page["facts"]["File"], "DemoSurvey.RSD");
        // The stored text carries its own label; the table row names it once.
        ASSERT_TRUE(page["facts"].contains("Water column")) << page["facts"].dump(2);
        EXPECT_FALSE(page["facts"]["Water column"].get<std::string>().starts_with("water column"))
            << page["facts"]["Water column"];
        for (const char* figure : {"Avg speed"}) {
            // The speed stands in two places, the overview and the metrics, and both have to name
            // the interval it was measured over.
            EXPECT_NE(page["overview"][figure]["small"].get<std::string>().find(
                          "from positions 20 s apart"),
                      std::string::npos)
                << page["overview"][figure];
            EXPECT_NE(metrics[figure]["small"].get<std::string>().find("from positions 20 s apart"),
                      std::string::npos)
                << metrics[figure];
        }

        // The demo writes several mosaic_* files: each name keeps enough to be told apart.
        const nlohmann::json& outputs = page["outputs"];
        ASSERT_TRUE(outputs.is_object()) << page.dump(2);
        EXPECT_EQ(outputs["overruns"], 0) << outputs.dump(2);
        EXPECT_GT(outputs["labels"].size(), 3U);
        const auto labels = outputs["labels"].get<std::vector<std::string>>();
        // A set drops duplicates, so the sizes agree only when the labels are all different: a, b,
        // a would give 2 against 3.
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size())
            << outputs.dump(2);
        for (const nlohmann::json& title : outputs["titles"]) {
            EXPECT_FALSE(title.get<std::string>().empty()) << "the whole name as a tooltip";
        }
        EXPECT_LT(page["coverageGap"].get<int>(), 40) << "empty space under the coverage picture";
        EXPECT_LT(page["columnsGap"].get<int>(), 120) << "empty space under the shorter card";
    }
}

// A down-looking recording has no mosaic to lay on the map although the viewer was written:
// the Map tab gives that reason and offers no mosaic layer.
TEST(ReportViews, DownLookingRecordingHasNoMosaicLayer) {
    // This test stands outside the ReportTabs fixture, so it checks for the browser itself and
    // processes its own recording rather than the demo.
    if (browser_missing()) {
        GTEST_SKIP() << "needs /usr/bin/chromium, node and playwright-core (scripts/setup)";
    }
    fixtures::TemporaryFolder temp("kestrune_report_down");
    const fs::path file = temp / "down.sl2";
    fixtures::write_file(file, fixtures::lowrance_range_change_file());
    const fs::path report = processed_report(temp.path(), file.string());
    ASSERT_FALSE(report.empty());
    // The report and the viewer are neighbours in the run's output folder. With the viewer
    // present, the missing mosaic layer cannot be put down to the viewer being off.
    ASSERT_TRUE(fs::exists(report / ".." / "viewer" / "index.html")) << "the viewer was written";
    const nlohmann::json page =
        run_check("report_views_check.mjs", report, temp.path(), {"imperial"});
    ASSERT_FALSE(page.is_discarded());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    const nlohmann::json& map = page["map"];
    ASSERT_TRUE(map.is_object()) << page.dump(2);
    EXPECT_NE(map["text"].get<std::string>().find(
                  "No georeferenced mosaic in this run: the recording has no side-scan channel "
                  "to place."),
              std::string::npos)
        << map["text"];
    // That hint would send the user to an option that is already on.
    EXPECT_EQ(map["text"].get<std::string>().find("turn on the web viewer"), std::string::npos);
    for (const nlohmann::json& row : map["rows"]) {
        EXPECT_EQ(row.get<std::string>().find("Sonar mosaic"), std::string::npos) << row;
    }
    // Needed after the loop, which passes on an empty list.
    EXPECT_FALSE(map["rows"].empty()) << "the track and detection layers stay";
}

// Served from a stand-in for the review site: the ask box and a closer look post the three
// fields to the site's answer form with the site's cookie, and nothing goes anywhere else.
TEST_F(ReportTabs, AskBoxOnTheReviewSite) {
    const nlohmann::json page = run_check("report_review_check.mjs", report(), capture());
    ASSERT_FALSE(page.is_discarded());
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    EXPECT_EQ(page["foreign"], nlohmann::json::array()) << "requests only to the page's origin";
    EXPECT_EQ(page["labels"], nlohmann::json::parse(R"({"send":"Send","closer":"Send"})"));
    // The entries are read by position below, the question as the first and the closer look as the
    // fourth, so the count is asserted before any of them is used.
    ASSERT_EQ(page["posts"].size(), 4U) << page.dump(2);
    for (const nlohmann::json& post : page["posts"]) {
        EXPECT_EQ(post["cookie"], "session=alice-1");
        EXPECT_EQ(post["fields"].size(), 3U) << post;
        // The choice joins survey and recording with a slash; the closer look further down carries
        // the same two parts separately as survey and rec.
        EXPECT_EQ(post["fields"]["choice"], "harbour north/line 7") << "decoded from the path";
    }
    EXPECT_EQ(page["posts"][0]["fields"]["topic"], "Question");
    // The open tab is added on a line of its own in what is posted, while the box and the list of
    // recent questions hold just the typed text.
    EXPECT_EQ(page["posts"][0]["fields"]["text"], "Is T001 a wreck?\n[tab Detections]");
    EXPECT_EQ(page["signedOut"]["status"],
              "You are signed out: sign in on the reviewer site, come back to this page and "
              "press Send again. Your text is still in the box.");
    EXPECT_EQ(page["signedOut"]["box"], "Is T001 a wreck?");
    EXPECT_EQ(page["unconfirmed"]["status"],
              "The site did not confirm (200). Nothing was saved; your text is still in the box.");
    EXPECT_EQ(page["saved"]["status"], "Sent, thank you. The operator reads every one.");
    // The box is emptied only after a confirmed save; the signed-out case above keeps the text so
    // that the user can send it again.
    EXPECT_EQ(page["saved"]["box"], "");
    EXPECT_EQ(page["recent"], nlohmann::json::array({"Question: Is T001 a wreck?"}));
    EXPECT_EQ(page["empty"], "Type your question or suggestion first.");
    EXPECT_GT(page["chartTiles"].get<int>(), 0);
    EXPECT_TRUE(page["chartEnabled"].get<bool>()) << "the site serves chart tiles here";

    EXPECT_TRUE(page["closerOpen"].get<bool>());
    const nlohmann::json& delivered = page["delivered"];
    EXPECT_EQ(delivered["badge"], "2");
    // One entry has a link and its title keeps the tags as plain characters. The second entry
    // appears only in the text list, checked next.
    EXPECT_EQ(delivered["links"], nlohmann::json::parse(R"([["https://sheets.example.org/cl-1",
        "Bow <b>close</b>","noopener noreferrer"]])"));
    EXPECT_EQ(delivered["text"][1], "cl-2 2026-01-03") << "shown as text, not as a link";
    const nlohmann::json& closer = page["posts"][3]["fields"];
    EXPECT_EQ(closer["topic"], "Closer look");
    const std::string text = closer["text"];
    ASSERT_TRUE(text.starts_with("CLOSER-LOOK {")) << text;
    // "CLOSER-LOOK " is 12 characters long, so the rest starts at the opening brace. This parse
    // throws on bad JSON, which the test framework reports as a failure.
    const nlohmann::json body = nlohmann::json::parse(text.substr(12));
    EXPECT_EQ(body["survey"], "harbour north");
    EXPECT_EQ(body["rec"], "line 7");
    EXPECT_EQ(body["note"], "What is this?");
    EXPECT_EQ(body["region"]["shape"], "box");
    EXPECT_EQ(body["region"]["side"], "starboard");
    const std::string region = page["regionText"];
    EXPECT_TRUE(region.starts_with("Starboard waterfall (ch 5): pings ")) << region;
    // The list entry is built from the region text read above, so the page has to describe the
    // region in the same words in both places.
    EXPECT_EQ(page["sentList"],
              nlohmann::json::array({region + " \u00b7 \u201cWhat is this?\u201d"}));
}

// The shared Lowrance log from another device, processed and opened like the demo.
TEST(ReportTabsRealData, LowranceLog) {
    const char* realdata = std::getenv("KESTRUNE_REALDATA");
    // A null pointer must not reach the path constructor, so an unset variable becomes an empty
    // string; the path then serves only for the skip message.
    const fs::path input = fs::path(realdata ? realdata : "") / "sonarlogapi_input.sl2";
    // The variable is tested before the file, so a log of that name in the working directory is
    // not picked up when the variable is unset.
    if (browser_missing() || !realdata || !fs::exists(input)) {
        GTEST_SKIP() << "needs the browser and " << input;
    }
    fixtures::TemporaryFolder temp("kestrune_report_real");
    const fs::path report = processed_report(temp.path(), input.string());
    ASSERT_FALSE(report.empty());
    const nlohmann::json page = run_check("report_tabs_check.mjs", report, temp.path());
    ASSERT_FALSE(page.is_discarded());
    // Uses the same script as the demo but asserts less: no page errors, every reported tab shown,
    // a track on the map and a ruler that is right and survives the reload.
    EXPECT_EQ(page["errors"], nlohmann::json::array()) << page.dump(2);
    for (const auto& [tab, shown] : page["tabs"].items()) {
        EXPECT_TRUE(shown.get<bool>()) << tab;
    }
    EXPECT_GT(page["map"]["track"].get<int>(), 0) << page["map"];
    EXPECT_TRUE(page["ruler"]["ok"].get<bool>()) << page["ruler"];
    EXPECT_EQ(page["afterReload"][0], "Test ruler");
}

} // namespace
} // namespace kestrune
