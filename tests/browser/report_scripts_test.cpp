/*
 * Runs each check script in node as a separate parameterized test and hands it the report template
 * folder. A test passes when its script exits with 0 and prints JSON whose failures list is empty.
 */
#include "browser/browser_process.hpp"
#include "fixtures/temporary_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The page's measuring geometry and colour tables are pure scripts: they run as modules in node,
// where each check script reports its failing cases.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

using test::kSourceRoot;

class ReportScripts : public testing::TestWithParam<const char*> {};

TEST_P(ReportScripts, PassInNode) {
    const std::optional<fs::path> node = test::find_node();
    if (!node) {
        GTEST_SKIP() << "needs node (scripts/setup installs it)";
    }
    fixtures::TemporaryFolder temp("kestrune_report_scripts");
    const test::ProcessOutput run =
        test::run_process({node->string(), (kSourceRoot / "tests/browser" / GetParam()).string(),
                           (kSourceRoot / "templates/report").string()},
                          temp.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // With false as the last argument, text that is not JSON gives a discarded value instead of an
    // exception, so the next assertion can print what the script wrote.
    const nlohmann::json result = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << run.out << run.err;
    EXPECT_EQ(result["failures"], nlohmann::json::array()) << result["failures"].dump(2);
}

// A new check script runs only once its name is listed here.
INSTANTIATE_TEST_SUITE_P(Checks, ReportScripts,
                         testing::Values("report_geom_check.mjs", "report_display_check.mjs",
                                         "report_measure_check.mjs", "report_site_check.mjs",
                                         "report_maps_check.mjs"));

} // namespace
} // namespace kestrune
