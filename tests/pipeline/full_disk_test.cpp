#include "app/app_api/demo_survey.hpp"
#include "fixtures/small_file_system.hpp"
#include "model/diagnostics.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;

const SonarLog& full_disk_demo_leg() {
    static const SonarLog log = synthesize_demo_survey(1, false);
    return log;
}

PipelineOptions map_and_page_products(const fs::path& folder) {
    PipelineOptions options = no_products(folder);
    options.waterfall = options.mosaic = options.kml = options.kmz = options.mbtiles = true;
    options.arcgis = options.web_viewer = options.vireon = options.report_page = true;
    options.stitch_layout_id = "recommended";
    return options;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// What a run folder must never hold: a half product (a picture's side files without the
// picture or the reverse, vireon.json without vireon.png, a folder product missing its page)
// or a piece under a temporary or staging name.
std::vector<std::string> half_products(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") || name.find(".tmp-") != std::string::npos) {
            found.push_back("temporary " + name);
        }
        const fs::path path = entry.path();
        if (path.extension() == ".js" && path.stem().string().ends_with("_i") &&
            !present(fs::path(path).replace_extension("png"))) {
            found.push_back(name + " without its picture");
        }
        if (path.extension() == ".png" && path.stem().string().find("_i") != std::string::npos &&
            path.parent_path() == folder && !present(fs::path(path).replace_extension("js"))) {
            found.push_back(name + " without its script");
        }
    }
    if (present(folder / "vireon.json") != present(folder / "vireon.png")) {
        found.emplace_back("vireon.json and vireon.png apart");
    }
    const struct {
        const char* product;
        std::vector<const char*> files;
    } folders[] = {{"viewer", {"index.html", "data.js", "mosaic.js", "segments.js"}},
                   {"report", {"index.html", "report-data.js"}}};
    for (const auto& product : folders) {
        if (!present(folder / product.product)) {
            continue;
        }
        for (const char* file : product.files) {
            if (!present(folder / product.product / file)) {
                found.push_back(std::string(product.product) + " without " + file);
            }
        }
    }
    return found;
}

// Once the disk is full the run stops and fails with the system's words; what it wrote before
// is whole. Sizes from a disk too small for the first pictures to one that fills up among the
// map products.
TEST(FullDisk, TheRunFailsAndLeavesOnlyWholeProducts) {
    for (const std::uint64_t size : {300ULL << 10, 1ULL << 20, 3ULL << 20}) {
        SCOPED_TRACE(size);
        fixtures::SmallFileSystem disk(size);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.why_not();
        }
        const DiagnosticCapture notes;
        const Result<PipelineOutputs> outputs = run_output_pipeline(
            "DemoSurvey.RSD", full_disk_demo_leg(), map_and_page_products(disk.path()), nullptr);
        ASSERT_FALSE(outputs) << "a run on a full disk is no success";
        const std::string error = outputs.error().full_text();
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        // The text says where, before the system's words: the file that could not be written.
        EXPECT_FALSE(error.starts_with("No space left on device")) << error;
        // A folder that got nothing is gone; one that got files holds only whole products.
        if (present(disk.path() / "DemoSurvey")) {
            EXPECT_EQ(half_products(disk.path() / "DemoSurvey"), std::vector<std::string>{});
            EXPECT_FALSE(fs::is_empty(disk.path() / "DemoSurvey"));
        }
    }
}

// The same products on a disk with room enough: the check above has something to find.
TEST(FullDisk, RoomEnoughGivesEveryProduct) {
    fixtures::SmallFileSystem disk(256ULL << 20);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const DiagnosticCapture notes;
    const Result<PipelineOutputs> outputs = run_output_pipeline(
        "DemoSurvey.RSD", full_disk_demo_leg(), map_and_page_products(disk.path()), nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    for (const OutputArtifact& artifact : outputs->artifacts) {
        EXPECT_FALSE(artifact.details.starts_with("ERROR")) << artifact.details;
        EXPECT_TRUE(present(artifact.path)) << artifact.path;
    }
    const fs::path folder = outputs->output_dir;
    EXPECT_TRUE(present(folder / "viewer" / "index.html"));
    EXPECT_TRUE(present(folder / "report" / "index.html"));
    EXPECT_TRUE(present(folder / "mosaic_geographic_i.js"));
    EXPECT_EQ(half_products(folder), std::vector<std::string>{});
}

} // namespace
} // namespace kestrune
