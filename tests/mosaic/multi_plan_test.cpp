/*
 * Runs the multi-file mosaic plan writer against real files in a temporary folder and checks both
 * what it returns and what it leaves on disk. The tests cover the exact JSON text, input order and
 * overwriting, and then the failures in the order the writer meets them: too few inputs, a missing
 * input, a folder that cannot be created, a file that cannot be written. Each test owns its
 * TemporaryFolder, so none depends on another's files.
 */
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "mosaic/multi_plan.hpp"

#include <fstream>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Creates a small file and hands its path back, so that it can be used inside an initializer. The
// stream is a temporary and closes at the end of its statement, so the content is on disk before
// the path is returned. The parent folder must already exist, since ofstream creates none.
fs::path touch(const fs::path& path) {
    std::ofstream(path) << "x";
    return path;
}

TEST(WriteMultiMosaicPlan, WritesThePlanBesideTheRun) {
    fixtures::TemporaryFolder temp("kestrune_multi_plan");
    // The quotes in the second name make the JSON escaping visible: the returned plan keeps the
    // plain name, the file holds it with backslashes.
    const std::vector<fs::path> inputs = {touch(temp / "a.RSD"), touch(temp / "b \"2\".RSD")};
    const fs::path folder = temp / "run" / "multi_mosaic";
    const Result<MultiMosaicPlan> plan = write_multi_mosaic_plan(inputs, folder, "viridis");
    ASSERT_TRUE(plan) << plan.error().full_text();
    EXPECT_EQ(plan->input_files,
              (std::vector<std::string>{inputs[0].string(), inputs[1].string()}));
    EXPECT_EQ(plan->output_dir, folder.string());
    EXPECT_EQ(plan->shared_colormap, "viridis");
    ASSERT_EQ(plan->notes.size(), 3U);

    const Result<std::string> text = read_file_text(folder / "multi_mosaic_plan.json");
    ASSERT_TRUE(text);
    // The whole text is compared, so indentation, key order and the absence of a final newline are
    // all fixed. The other paths are inserted unescaped, which relies on a temporary path without
    // quotes or backslashes.
    EXPECT_EQ(*text,
              "{\n"
              "  \"input_files\": [\n"
              "    \"" +
                  inputs[0].string() +
                  "\",\n"
                  "    \"" +
                  (temp / "b \\\"2\\\".RSD").string() +
                  "\"\n"
                  "  ],\n"
                  "  \"output_dir\": \"" +
                  folder.string() +
                  "\",\n"
                  "  \"shared_colormap\": \"viridis\",\n"
                  "  \"notes\": [\n"
                  "    \"v0.8.8 stub: per-file mosaics run separately; unified grid merge "
                  "pending\",\n"
                  "    \"Use identical colormap + removeWaterColumn for visual consistency\",\n"
                  "    \"Overlap trim by timestamp will be added in next iteration\"\n"
                  "  ]\n"
                  "}");
}

TEST(WriteMultiMosaicPlan, KeepsOrderFoldersAndAnEmptyColourMapAndOverwrites) {
    fixtures::TemporaryFolder temp("kestrune_multi_plan");
    std::vector<fs::path> inputs;
    // Names run down from f9 to f0, so a writer that sorted its inputs would fail the order check
    // below.
    for (int i = 9; i >= 0; --i) {
        inputs.push_back(touch(temp / ("f" + std::to_string(i))));
    }
    inputs[3] = temp.path(); // a folder: its metadata can be read
    const fs::path folder = temp / "plan";
    // This first plan lists only f9 and f8, so f0 can appear in the file only through the second
    // call.
    ASSERT_TRUE(write_multi_mosaic_plan(std::span(inputs).first(2), folder, "amber"));
    const Result<MultiMosaicPlan> plan = write_multi_mosaic_plan(inputs, folder, "");
    ASSERT_TRUE(plan) << plan.error().full_text();
    ASSERT_EQ(plan->input_files.size(), 10U);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(plan->input_files[i], inputs[i].string());
    }
    const Result<std::string> text = read_file_text(folder / "multi_mosaic_plan.json");
    ASSERT_TRUE(text);
    // An empty colour map is written as an empty string; the key is not left out.
    EXPECT_NE(text->find("\"shared_colormap\": \"\""), std::string::npos);
    EXPECT_NE(text->find("f0"), std::string::npos); // the second call replaced the first file
}

TEST(WriteMultiMosaicPlan, Failures) {
    fixtures::TemporaryFolder temp("kestrune_multi_plan");
    const fs::path present = touch(temp / "a.RSD");
    const fs::path folder = temp / "plan";

    // The input exists, so the count alone is what refuses it.
    const std::vector<fs::path> one = {present};
    EXPECT_EQ(write_multi_mosaic_plan(one, folder, "amber").error().full_text(),
              "multi_mosaic requires at least two input files");

    // The first missing input ends the call before anything is created.
    const std::vector<fs::path> missing = {present, temp / "gone.RSD", temp / "also gone"};
    EXPECT_EQ(write_multi_mosaic_plan(missing, folder, "amber").error().full_text(),
              "missing input: " + (temp / "gone.RSD").string());
    EXPECT_FALSE(fs::exists(folder));

    // A plan folder under a file cannot be created.
    const fs::path blocked = touch(temp / "file") / "multi_mosaic";
    // The same path twice satisfies the minimum of two, which lets the call get as far as creating
    // the folder.
    const std::vector<fs::path> two = {present, present};
    const Result<MultiMosaicPlan> refused = write_multi_mosaic_plan(two, blocked, "amber");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "create " + blocked.string());
    // More than one link means the underlying cause is kept beneath the "create" message.
    EXPECT_GT(refused.error().chain().size(), 1U);

    // A folder where the file belongs: the write fails and names the file.
    fs::create_directories(folder / "multi_mosaic_plan.json");
    const Result<MultiMosaicPlan> unwritable = write_multi_mosaic_plan(two, folder, "amber");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message(),
              "write " + (folder / "multi_mosaic_plan.json").string());
}

} // namespace
} // namespace kestrune
