/*
 * Runs the app's routing, pipeline and inspection calls on four recordings from a folder named by
 * an environment variable, and skips as a whole when one of them is absent. All four paths are
 * routed first. The multibeam file must then be refused alike by the pipeline and by inspection,
 * while the NMEA log and the SL2 file must be inspected with counts and positions inside fixed
 * ranges.
 */
#include "app/app_api/input_kind.hpp"
#include "app/app_api/inspect.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "fixtures/temporary_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> real_input_file(const char* name) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    // The null test has to come first, because building a path from a null pointer is undefined.
    if (root == nullptr || !fs::exists(fs::path(root) / name)) {
        return std::nullopt;
    }
    return fs::path(root) / name;
}

// Files from other devices and programs: each is routed as its kind, and what cannot be
// processed yet fails with its branch's text instead of a product list.
TEST(RealInputs, RoutingAndInspection) {
    const auto mag = real_input_file("magnetometrygui_snippetBob_SeaSPY.txt");
    const auto kmall = real_input_file("mbsystem_TN136HS.309.snipped.mb261.kmall");
    const auto nmea = real_input_file("signalk_gps.log");
    const auto lowrance = real_input_file("sonarlogapi_input.sl2");
    if (!mag || !kmall || !nmea || !lowrance) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    EXPECT_EQ(input_kind(mag->string()), InputKind::magnetometer);
    EXPECT_EQ(input_kind(kmall->string()), InputKind::multibeam);
    EXPECT_EQ(input_kind(nmea->string()), InputKind::nmea_log);
    EXPECT_EQ(input_kind(lowrance->string()), InputKind::sonar);

    fixtures::TemporaryFolder folder;
    PipelineOptions options;
    // The folder "out" does not exist yet, so the last check on this input proves that a refused
    // run leaves no output directory behind.
    options.output_dir = (folder / "out").string();
    const auto no_soundings = api_run_pipeline(kmall->string(), options, nullptr);
    ASSERT_FALSE(no_soundings);
    EXPECT_EQ(no_soundings.error().message(),
              "Multibeam read failed: no soundings found (no readable #MRZ datagrams)");
    const auto inspected_kmall = api_inspect_file(kmall->string());
    ASSERT_FALSE(inspected_kmall);
    EXPECT_EQ(inspected_kmall.error().message(), no_soundings.error().message());
    EXPECT_FALSE(fs::exists(*options.output_dir));

    const auto gps = api_inspect_file(nmea->string());
    ASSERT_TRUE(gps) << gps.error().full_text();
    ASSERT_FALSE(gps->channels.empty());
    EXPECT_EQ(gps->channels[0].id, 0U);
    // One fix a second: GGA and RMC of a second are one position.
    EXPECT_GT(gps->channels[0].pings, 1000U);
    // Counting both sentences of each second over more than 1000 seconds would give upwards of
    // 2000, so this bound catches a lost merge.
    EXPECT_LT(gps->channels[0].pings, 1300U);
    EXPECT_TRUE(gps->has_gps);
    EXPECT_GT(gps->duration_s, 1000.0);
    EXPECT_LE(gps->track.size(), 1599U);

    const auto sl2 = api_inspect_file(lowrance->string());
    ASSERT_TRUE(sl2) << sl2.error().full_text();
    EXPECT_EQ(sl2->format, "Lowrance SL2");
    EXPECT_GT(sl2->ping_count, 200U);
    // Stops the test before front() is read when the file gave no position.
    ASSERT_TRUE(sl2->has_gps);
    EXPECT_NEAR(sl2->track.front().latitude, 60.149, 0.01);
    EXPECT_TRUE(sl2->stitch_layout.has_value());
}

} // namespace
} // namespace kestrune
