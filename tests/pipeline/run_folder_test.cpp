#include "pipeline/outputs/run_folder.hpp"
#include "pipeline/run_support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// A run's folder goes at the run's end only when nothing is in it.
TEST(RunFolderClaim, TheRunsEndRemovesOnlyAnEmptyFolder) {
    TempFolder temp;
    const fs::path empty = temp.path() / "survey";
    const fs::path filled = temp.path() / "survey_2";
    fs::create_directory(empty);
    fs::create_directory(filled);
    {
        const RunFolderClaim first(empty);
        const RunFolderClaim second(filled);
        std::ofstream(filled / "track.kml") << "<kml/>";
    }
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::is_regular_file(filled / "track.kml"));
}

// When the program closes during runs, each of their folders that holds no finished file goes,
// with the temporary pieces of a file or folder product being written; the others stay whole.
TEST(RunFolderClaim, ClosingRemovesTheFoldersThatGotNoFile) {
    TempFolder temp;
    const fs::path empty = temp.path() / "a";
    const fs::path writing = temp.path() / "b";
    const fs::path staging = temp.path() / "c";
    const fs::path filled = temp.path() / "d";
    const fs::path unclaimed = temp.path() / "e";
    for (const fs::path& folder : {empty, writing, staging, filled, unclaimed}) {
        fs::create_directory(folder);
    }
    std::ofstream(writing / "waterfall_ch4.png.tmp-123-0") << "half";
    fs::create_directory(staging / ".viewer.partial-123-1");
    std::ofstream(staging / ".viewer.partial-123-1" / "index.html") << "<html>";
    std::ofstream(filled / "waterfall_ch4.png") << "png";
    std::ofstream(filled / "waterfall_ch5.png.tmp-123-2") << "half";

    std::optional<RunFolderClaim> claims[] = {
        std::optional<RunFolderClaim>(std::in_place, empty),
        std::optional<RunFolderClaim>(std::in_place, writing),
        std::optional<RunFolderClaim>(std::in_place, staging),
        std::optional<RunFolderClaim>(std::in_place, filled),
    };
    remove_unfilled_run_folders();
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_FALSE(fs::exists(writing));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::is_regular_file(filled / "waterfall_ch4.png"));
    EXPECT_TRUE(fs::is_directory(unclaimed)) << "only the folders of runs under way";
    for (auto& claim : claims) {
        claim.reset(); // a run that ends after the close finds its folder gone
    }
    EXPECT_TRUE(fs::is_regular_file(filled / "waterfall_ch4.png"));
}

} // namespace
} // namespace kestrune
