/*
 * Drives AtomicFileWriter against real folders: the target name changes on a successful commit,
 * and a writer that is dropped or fails leaves no stray file behind. Each test works in its own
 * TemporaryFolder and lists the folder's names, so a leftover temporary file shows up as an extra
 * entry. Writers that must be gone before that listing sit in an inner scope, which runs their
 * destructors first.
 */
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Sorted because directory_iterator gives entries in no specified order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A streamed file appears whole at its name on commit, and only then; an earlier file of that
// name stays untouched until the new one replaces it.
TEST(AtomicFileWriter, AppearsWholeOnCommit) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "rows.csv";
    fixtures::write_text_file(path, "old content");
    std::string expected;
    {
        // The 100 rows come to 690 bytes (10 of 6 and 90 of 7), many times the 16 given here.
        AtomicFileWriter file(path, 16);
        for (int i = 0; i < 100; ++i) {
            const std::string line = "row " + std::to_string(i) + "\n";
            file.append(line);
            expected += line;
        }
        EXPECT_EQ(*read_file_text(path), "old content") << "nothing replaced before commit";
        ASSERT_TRUE(file.commit());
        EXPECT_TRUE(file.commit()) << "a second commit changes nothing";
    }
    EXPECT_EQ(*read_file_text(path), expected);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"rows.csv"});
}

TEST(AtomicFileWriter, FailuresLeaveNothingBehind) {
    fixtures::TemporaryFolder folder;
    {
        AtomicFileWriter abandoned(folder / "abandoned.csv");
        abandoned.append("a file the run gave up on\n");
    }
    EXPECT_TRUE(names_in(folder.path()).empty()) << "dropped without commit";

    AtomicFileWriter missing_folder(folder / "missing" / "rows.csv");
    // The folder "missing" does not exist, yet neither the constructor nor append reports it here:
    // failed() shows it, and commit() returns the cause.
    missing_folder.append("text\n");
    EXPECT_TRUE(missing_folder.failed());
    const Status created = missing_folder.commit();
    ASSERT_FALSE(created);
    // rfind with position 0 tests for a prefix, so text after the system's message may vary.
    EXPECT_EQ(created.error().message().rfind("No such file or directory", 0), 0U);

    // The rename fails when a folder holds the name: the temporary file goes away.
    fs::create_directories(folder / "taken" / "inside");
    {
        AtomicFileWriter onto_folder(folder / "taken");
        onto_folder.append("text\n");
        EXPECT_FALSE(onto_folder.commit());
    }
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_directory(folder / "taken" / "inside"));
}

} // namespace
} // namespace kestrune
