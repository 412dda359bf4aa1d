/*
 * Runs the tile-pair check through api_run_vireon and turns a finished run into JSON. Each run
 * test passes a recording, a tile count and an optional channel, then looks either at the report
 * and its sheet or at the exact error text. The demo survey serves the successful runs, while a
 * missing path and a small generated DVS file serve the failures. The JSON test fills a VireonRun
 * by hand, so it depends on no recording.
 */
#include "app/app_api/vireon_command.hpp"
#include "app/json_forms/preview_forms.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

TEST(RunVireon, DemoSurveyChecksTheResolvedPortWingUnlessAChannelIsAsked) {
    const auto run = api_run_vireon("demo:survey", 4, std::nullopt);
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    EXPECT_EQ(run->report.channel, 4U);
    EXPECT_EQ(run->report.pairs.size(), 4U);
    EXPECT_TRUE(run->sheet.starts_with("data:image/png;base64,"));

    // A requested channel that has samples is used as given: 5 here, where the same call without a
    // request settles on 4.
    const auto starboard = api_run_vireon("demo:survey", 4, 5U);
    ASSERT_TRUE(starboard.has_value());
    EXPECT_EQ(starboard->report.channel, 5U);

    // A channel without samples gives way to the busiest one.
    const auto unknown = api_run_vireon("demo:survey", 4, 99U);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_NE(unknown->report.channel, 99U);
}

TEST(RunVireon, CacheErrorsAndRecordingsWithoutSamples) {
    fixtures::TemporaryFolder dir("kestrune_vireon_command");
    const std::string missing = (dir / "gone.rsd").string();
    const auto absent = api_run_vireon(missing, 20, std::nullopt);
    ASSERT_FALSE(absent.has_value());
    EXPECT_EQ(absent.error().full_text(), "File not found: " + missing);

    // 16 samples a ping: none has more than 32.
    fixtures::DvsHeaderSpec header;
    // The header's 16 has to agree with the 16 values assigned to each side of every record below.
    header.samples = 16;
    std::vector<fixtures::DvsRecordSpec> records(50);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each record lies 1e-7 rad further north, about 0.64 m on a sphere of 6371 km, so the 50
        // records form a track of roughly 31 m.
        records[i].latitude_rad = 0.7 + 1e-7 * static_cast<double>(i);
        records[i].longitude_rad = -1.1;
        records[i].port.assign(16, 90);
        records[i].starboard.assign(16, 90);
    }
    const std::filesystem::path path = dir / "short.dvs";
    ASSERT_TRUE(write_file_atomic(path, fixtures::encode_dvs(header, records)).has_value());
    const auto run = api_run_vireon(path.string(), 20, std::nullopt);
    // The file exists and holds 50 records, so the error comes from the search for a usable
    // channel, not from a missing recording.
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().full_text(), "No channel with sonar samples in this file.");
}

// The page clamps its field to 4..200; the command refuses other counts itself, before any
// recording is read.
TEST(RunVireon, TileCountsOutsideTheFieldsRangeAreRefused) {
    // 3 and 201 are the nearest refused counts on either side. The largest value needs 64 bits,
    // and the message must still print it in full.
    for (const std::uint64_t tiles : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{201},
                                      std::uint64_t{1000000000000000000}}) {
        const auto run = api_run_vireon("/no/such/file.rsd", tiles, std::nullopt);
        ASSERT_FALSE(run.has_value()) << tiles;
        EXPECT_EQ(
            run.error().full_text(),
            fmt::format("The number of tile pairs must be between 4 and 200, not {}.", tiles));
    }
    // The ends of the range pass on to the recording.
    for (const std::uint64_t tiles : {std::uint64_t{4}, std::uint64_t{200}}) {
        const auto run = api_run_vireon("/no/such/file.rsd", tiles, std::nullopt);
        ASSERT_FALSE(run.has_value());
        EXPECT_EQ(run.error().full_text(), "File not found: /no/such/file.rsd") << tiles;
    }
}

TEST(VireonRunJson, CompactReportWithoutErrorKeysOfMatchedPairs) {
    VireonRun run;
    run.report.channel = 3;
    run.report.tile_width = 512;
    VireonTilePair matched;
    matched.index = 0;
    matched.inlier_ratio = 0.5;
    VireonTilePair failed;
    failed.index = 1;
    failed.error = "too few features";
    run.report.pairs = {matched, failed};
    run.report.verdict = "poor";
    run.sheet = "data:image/png;base64,AAAA";
    const std::string json = vireon_run_to_json(run);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // ordered_json keeps the keys in the order of the text, which the key list below compares; the
    // plain json type would sort them.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
    EXPECT_FALSE(parsed["report"]["pairs"][0].contains("error"));
    EXPECT_EQ(parsed["report"]["pairs"][1]["error"], "too few features");
    EXPECT_EQ(parsed["sheet"], run.sheet);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"report", "sheet"}));
    // The height 64 and step 16 were not set above, so this prefix also pins the report's default
    // values, along with the key order.
    EXPECT_TRUE(json.starts_with("{\"report\":{\"channel\":3,\"tileHeight\":64,\"tileStep\":16,"
                                 "\"tileWidth\":512,\"pairs\":[{\"index\":0,"));
}

} // namespace
} // namespace kestrune
