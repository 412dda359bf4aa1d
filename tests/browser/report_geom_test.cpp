#include "browser/browser_process.hpp"
#include "fixtures/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The page's measuring geometry is pure script: it runs as a module in node, where its cases
// (ground ranges, heights, rulers, shadows, areas, mosaic look-ups, simplification) are checked.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceRoot = fs::path(__FILE__).parent_path().parent_path().parent_path();

TEST(ReportGeometry, MeasuresInNode) {
    const std::optional<fs::path> node = test::find_node();
    if (!node) {
        GTEST_SKIP() << "needs node (scripts/setup installs it)";
    }
    fixtures::TemporaryFolder temp("kestrune_report_geom");
    const test::ProcessOutput run = test::run_process(
        {node->string(), (kSourceRoot / "tests/browser/report_geom_check.mjs").string(),
         (kSourceRoot / "templates/report").string()},
        temp.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << run.out << run.err;
    EXPECT_EQ(result["failures"], nlohmann::json::array()) << result["failures"].dump(2);
}

} // namespace
} // namespace kestrune
