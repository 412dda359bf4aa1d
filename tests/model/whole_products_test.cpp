/*
 * Checks that output reaches the disk whole or not at all. A set of files is written under
 * temporary names and then renamed into place, and a folder is built beside its final path until a
 * commit moves it there. Each test works in a temporary folder of its own and compares the full
 * tree afterwards, so a forgotten temporary file shows up as an extra name. Disk-full errors get
 * their own tests, by their text and on a real small file system.
 */
#include "fixtures/nmea_builder.hpp"
#include "fixtures/small_file_system.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::TemporaryFolder;
using fixtures::write_text_file;

// Every name under `folder`, hidden ones included, relative and sorted.
std::vector<std::string> tree_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const fs::path& path) {
    // A file that cannot be read gives a marker text, so the comparison fails with a readable
    // message instead of ending on an empty result.
    return read_file_text(path).value_or("<missing>");
}

TEST(WriteFilesWhole, WritesEveryFileOrNone) {
    TemporaryFolder folder;
    write_text_file(folder / "a.png", "old picture");
    const std::string script = "script";
    const std::string picture = "picture";
    // One target is new and the other exists already, so this covers both creating and replacing.
    const FileContent both[] = {{folder / "a.js", text_bytes(script)},
                                {folder / "a.png", text_bytes(picture)}};
    ASSERT_TRUE(write_files_whole(both));
    EXPECT_EQ(text_of(folder / "a.js"), "script");
    EXPECT_EQ(text_of(folder / "a.png"), "picture");

    // The second file cannot be written (its folder is missing): the first one is not left
    // behind either, and nothing under a temporary name.
    const FileContent unwritable[] = {{folder / "b.js", text_bytes(script)},
                                      {folder / "missing" / "b.png", text_bytes(picture)},
                                      {folder / "b.json", text_bytes(script)}};
    const Status failed = write_files_whole(unwritable);
    ASSERT_FALSE(failed);
    // The set fails with the error of the entry that stopped it, here ENOENT from the missing
    // folder.
    EXPECT_EQ(failed.error().message(), "No such file or directory (os error 2)");
    EXPECT_EQ(tree_of(folder.path()), (std::vector<std::string>{"a.js", "a.png"}));

    // A folder in the way of the last name fails the renames: the files renamed before it are
    // taken back.
    fs::create_directory(folder / "b.png");
    const FileContent blocked[] = {{folder / "b.js", text_bytes(script)},
                                   {folder / "b.png", text_bytes(picture)}};
    const Status refused = write_files_whole(blocked);
    ASSERT_FALSE(refused);
    // Renaming a file onto a folder gives EISDIR. That happens after b.js already has its final
    // name, so taking it back means deleting a finished file and not just a temporary one.
    EXPECT_EQ(refused.error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(tree_of(folder.path()), (std::vector<std::string>{"a.js", "a.png", "b.png"}));
}

TEST(StagedFolder, AppearsWholeOnCommitOnly) {
    TemporaryFolder folder;
    const fs::path final_path = folder / "run" / "viewer";
    {
        Result<StagedFolder> staged = StagedFolder::create(final_path);
        ASSERT_TRUE(staged) << staged.error().full_text();
        // The staging folder is a sibling of the final one, which keeps both on one file system; a
        // rename cannot cross to another.
        EXPECT_EQ(staged->path().parent_path(), final_path.parent_path());
        EXPECT_TRUE(staged->path().filename().string().starts_with(".viewer.")) << "hidden";
        write_text_file(staged->path() / "index.html", "page");
        EXPECT_FALSE(fs::exists(final_path)) << "nothing in place before the commit";
    }
    // The abandoned build leaves its parent "run", which create made, in place. Without it the
    // directory iterator would throw here instead of finding nothing.
    EXPECT_TRUE(tree_of(folder / "run").empty()) << "an abandoned folder is removed whole";

    // The first round puts the folder in a free place, the second over an earlier result. Each
    // staged object dies at the end of its round, and the committed folder must survive that.
    for (const char* content : {"first", "second"}) {
        Result<StagedFolder> staged = StagedFolder::create(final_path);
        ASSERT_TRUE(staged);
        fs::create_directory(staged->path() / "lib");
        write_text_file(staged->path() / "lib" / "page.js", content);
        ASSERT_TRUE(staged->commit());
        EXPECT_TRUE(staged->commit()) << "a second commit changes nothing";
    }
    // The second build replaced the first whole.
    EXPECT_EQ(tree_of(folder / "run"),
              (std::vector<std::string>{"viewer", "viewer/lib", "viewer/lib/page.js"}));
    EXPECT_EQ(text_of(final_path / "lib" / "page.js"), "second");
}

TEST(StagedFolder, MergeKeepsOtherFilesOfAnEarlierFolder) {
    TemporaryFolder folder;
    const fs::path final_path = folder / "report";
    fs::create_directories(final_path / "img");
    write_text_file(final_path / "keep.txt", "mine");
    write_text_file(final_path / "index.html", "old page");
    write_text_file(final_path / "img" / "old.jpg", "old picture");
    // With merge, files of the new build win by name and the rest of the old folder stays. This
    // also holds inside a subfolder both sides have: img ends up with old.jpg and new.jpg.
    Result<StagedFolder> staged = StagedFolder::create(final_path, StagedFolder::Earlier::merge);
    ASSERT_TRUE(staged);
    fs::create_directories(staged->path() / "img");
    write_text_file(staged->path() / "index.html", "new page");
    write_text_file(staged->path() / "img" / "new.jpg", "new picture");
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(
        tree_of(folder.path()),
        (std::vector<std::string>{"report", "report/img", "report/img/new.jpg",
                                  "report/img/old.jpg", "report/index.html", "report/keep.txt"}));
    EXPECT_EQ(text_of(final_path / "index.html"), "new page");
}

TEST(StagedFolder, CreateFailsWithTheSystemText) {
    TemporaryFolder folder;
    write_text_file(folder / "file", "x");
    const Result<StagedFolder> staged = StagedFolder::create(folder / "file" / "viewer");
    ASSERT_FALSE(staged);
    // The parent of the wanted path is a plain file. Either ENOTDIR (20) or EEXIST (17) is right,
    // depending on which system call meets it first.
    EXPECT_TRUE(staged.error().message().ends_with("(os error 20)") ||
                staged.error().message().ends_with("(os error 17)"))
        << staged.error().message();
}

TEST(FullDisk, TextsThatNameIt) {
    const struct {
        std::string text;
        bool full;
    } cases[] = {
        {Error::from_errno(ENOSPC).full_text(), true},
        {Error::from_errno(EDQUOT).full_text(), true},
        {"ERROR writing waterfall_ch1.png: No space left on device (os error 28)", true},
        {"Failed to create MBTiles DB: /out/sonar.mbtiles: database or disk is full", true},
        {Error::from_errno(EACCES).full_text(), false},
        {"ERROR: no channel with sonar samples", false},
    };
    // The texts come from system errors, from a finished log line and from the SQLite wording, so
    // a full disk is recognised even where just a message is left. A denied write must not count
    // as one.
    for (const auto& c : cases) {
        EXPECT_EQ(names_full_disk(c.text), c.full) << c.text;
    }
    // Added context must not hide the cause, and the context text alone must not look like one.
    EXPECT_TRUE(is_full_disk(Error::from_errno(ENOSPC).with_context("write /out/a.png")));
    EXPECT_FALSE(is_full_disk(Error("write /out/a.png")));
}

// On a file system that fills up part-way, a set of files and a staged folder leave nothing.
TEST(FullDisk, NothingHalfWrittenIsLeft) {
    fixtures::SmallFileSystem disk(64 * 1024);
    // Making a small file system may be impossible on the machine running the tests, which skips
    // this test and does not fail it.
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    // One file of 48 KiB fits in 64 KiB and two (96 KiB) do not, so the failure comes after the
    // first has been written.
    const std::vector<std::uint8_t> big(48 * 1024, 7);
    const FileContent files[] = {{disk.path() / "a.js", big}, {disk.path() / "a.png", big}};
    const Status written = write_files_whole(files);
    ASSERT_FALSE(written);
    EXPECT_TRUE(is_full_disk(written.error())) << written.error().full_text();

    {
        Result<StagedFolder> staged = StagedFolder::create(disk.path() / "viewer");
        ASSERT_TRUE(staged);
        // This write also shows that the failed set above gave its space back, since 48 KiB must
        // be free again.
        ASSERT_TRUE(write_file_atomic(staged->path() / "a.js", big));
        EXPECT_FALSE(write_file_atomic(staged->path() / "b.js", big));
    }
    EXPECT_TRUE(tree_of(disk.path()).empty());
}

} // namespace
} // namespace kestrune
