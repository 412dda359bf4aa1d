/*
 * Builds small zip archives in memory, unpacks them into temporary folders and compares the whole
 * resulting tree, so a file in the wrong place is noticed as well as a missing one. Entry names
 * are first tested alone through kit_entry_path and then as part of extract_kit, which takes the
 * archive bytes and a staging folder. The refusal tests nest or link the staging folder so that an
 * escaping entry would land somewhere the test looks.
 */
#include "fixtures/temporary_folder.hpp"
#include "installer/kit_archive.hpp"
#include "installer/kit_builder.hpp"
#include "model/file_io.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace kestrune::installer {
namespace {

using testing::build_kit;
using testing::KitEntry;

// Every path below `root`, relative to it, so a test can see all that was written.
std::set<std::string> tree_of(const std::filesystem::path& root) {
    // A sorted set makes the result independent of the order in which the file system lists its
    // entries. Folders are included, so a stray empty one shows too.
    std::set<std::string> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        paths.insert(std::filesystem::relative(item.path(), root).string());
    }
    return paths;
}

mode_t permissions_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Masks off the file type but keeps the set-user-id, set-group-id and sticky bits, so a test
    // can tell 04755 from 0755.
    return info.st_mode & 07777;
}

TEST(KitEntryPath, RefusesNamesThatLeaveTheStagingFolder) {
    // Backslashes become slashes, and empty and "." parts vanish. A trailing slash is kept. Two
    // dots are harmless inside a longer name, as in "a..b"; they matter as a whole part.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"install_kestrune_full.sh", "install_kestrune_full.sh"},
        {"lib/kestrune_install.sh", "lib/kestrune_install.sh"},
        {"lib\\x.sh", "lib/x.sh"},
        {"ui//app.js", "ui/app.js"},
        {"./ui/./index.html", "ui/index.html"},
        {"ui/", "ui/"},
        {"a..b/c..", "a..b/c.."},
    };
    for (const auto& [name, path] : accepted) {
        Result<std::filesystem::path> relative = kit_entry_path(name);
        ASSERT_TRUE(relative) << name << ": " << relative.error().full_text();
        EXPECT_EQ(relative->string(), path) << name;
        EXPECT_TRUE(relative->is_relative()) << name;
    }
    // A ".." part is refused wherever it stands, even in "ui/..", which would stay inside the
    // staging folder. Names with a drive letter are refused on every platform, with or without a
    // slash after the colon, and so are names that come down to nothing.
    for (const std::string name :
         {"", ".", "./", "/etc/passwd", "\\etc\\passwd", "../evil", "..\\evil", "lib/../../evil",
          "ui/..", "C:/Windows/evil", "c:evil", "C:\\evil"}) {
        Result<std::filesystem::path> relative = kit_entry_path(name);
        ASSERT_FALSE(relative) << name;
        // The message quotes the name as it stood in the archive, backslashes included, and not
        // the converted path.
        EXPECT_EQ(relative.error().full_text(), "unsafe entry name in kit: " + name);
    }
}

TEST(ExtractKit, WritesEveryEntryInPlaceWithItsMode) {
    fixtures::TemporaryFolder folder("kit_extract");
    const std::filesystem::path staging = folder / "staging";
    std::filesystem::create_directory(staging);
    // A file left from before is overwritten, not appended to.
    std::filesystem::create_directory(staging / "ui");
    // The old text is longer than the new one, so "new" followed by leftover bytes would show if
    // the file were not cut to its new length.
    ASSERT_TRUE(write_file_atomic(staging / "ui" / "app.js", std::string_view("old old old")));

    const std::string big(300'000, 'k');
    // No entry stands for a folder: "lib" has to be created from the path of the file in it. The
    // mode 0104755 is a regular file (0100000) with set-user-id (04000) and 0755, of which the
    // last part alone may arrive. Entries without a mode cover the default, checked below as 0644.
    const std::vector<std::uint8_t> kit = build_kit({
        {.name = "lib\\kestrune_install.sh", .data = "log() { :; }\n"},
        {.name = "ui/app.js", .data = "new"},
        {.name = "ui/empty.css", .data = ""},
        {.name = "install_kestrune_full.sh", .data = "exit 0\n", .unix_mode = 0100755},
        {.name = "kestrune", .data = big, .deflate = false, .unix_mode = 0104755},
    });
    ASSERT_TRUE(extract_kit(kit, staging));

    // Comparing the full set also catches temporary files that were left behind.
    EXPECT_EQ(tree_of(staging),
              (std::set<std::string>{"lib", "lib/kestrune_install.sh", "ui", "ui/app.js",
                                     "ui/empty.css", "install_kestrune_full.sh", "kestrune"}));
    EXPECT_EQ(read_file_text(staging / "lib" / "kestrune_install.sh").value(), "log() { :; }\n");
    EXPECT_EQ(read_file_text(staging / "ui" / "app.js").value(), "new");
    EXPECT_EQ(read_file_text(staging / "ui" / "empty.css").value(), "");
    EXPECT_EQ(read_file_text(staging / "kestrune").value(), big);
    EXPECT_EQ(permissions_of(staging / "install_kestrune_full.sh"), 0755U);
    EXPECT_EQ(permissions_of(staging / "kestrune"), 0755U) << "no set-user-id bit travels";
    EXPECT_EQ(permissions_of(staging / "ui" / "app.js"), 0644U);
}

struct RefusedKit {
    const char* label;
    KitEntry entry;
    // Compared with the end of the message, so a case need not spell out any text that comes
    // before it.
    std::string error;
};

TEST(ExtractKit, RefusesABadEntryAndWritesNothingOutsideTheStagingFolder) {
    // A `crc` replaces the right checksum, so the damage is noticed when the data is read. The NUL
    // case passes its length, 16, because a string built from the literal alone would end after
    // "a"; the message shows the NUL as a backslash and a zero. In the last two cases the name is
    // harmless and the file type in `unix_mode` is the reason for the refusal: 0120000 marks a
    // symbolic link, 010000 a named pipe.
    const std::vector<RefusedKit> cases = {
        {"wrong CRC, deflated",
         {.name = "kestrune", .data = "program", .crc = 0x1234},
         "CRC error"},
        {"wrong CRC, stored",
         {.name = "kestrune", .data = "program", .deflate = false, .crc = 0x1234},
         "CRC error"},
        {"encrypted",
         {.name = "kestrune", .data = "program", .encrypted = true},
         "kestrune: No password provided"},
        {"escaping", {.name = "../escaped", .data = "x"}, "unsafe entry name in kit: ../escaped"},
        {"escaping with backslashes",
         {.name = "..\\escaped", .data = "x"},
         "unsafe entry name in kit: ..\\escaped"},
        {"escaping from a folder",
         {.name = "ui/../../escaped", .data = "x"},
         "unsafe entry name in kit: ui/../../escaped"},
        {"absolute",
         {.name = "/tmp/escaped", .data = "x"},
         "unsafe entry name in kit: /tmp/escaped"},
        // libzip reads this name as "a".
        {"NUL byte in the name",
         {.name = std::string("a\0/../../escaped", 16), .data = "x"},
         "unsafe entry name in kit: a\\0/../../escaped"},
        {"symbolic link",
         {.name = "lib/link", .data = "/etc/passwd", .unix_mode = 0120777},
         "unsafe entry name in kit: lib/link"},
        {"named pipe",
         {.name = "pipe", .data = "", .unix_mode = 010644},
         "unsafe entry name in kit: pipe"},
    };
    for (const RefusedKit& c : cases) {
        fixtures::TemporaryFolder folder("kit_refuse");
        // Two levels down, so that "../escaped" would arrive at inner/escaped, still within the
        // temporary folder where tree_of finds it and where it is cleaned up.
        const std::filesystem::path staging = folder / "inner" / "staging";
        std::filesystem::create_directories(staging);
        const std::vector<std::uint8_t> kit =
            build_kit({{.name = "ui/index.html", .data = "<html>"}, c.entry});

        Status extracted = extract_kit(kit, staging);
        ASSERT_FALSE(extracted) << c.label;
        EXPECT_THAT(extracted.error().full_text(), ::testing::EndsWith(c.error)) << c.label;
        // What came before the bad entry stays; nothing lands beside or above the folder.
        EXPECT_EQ(read_file_text(staging / "ui" / "index.html").value(), "<html>") << c.label;
        EXPECT_EQ(tree_of(folder.path()).count("inner/escaped") +
                      tree_of(folder.path()).count("escaped"),
                  0U)
            << c.label;
        EXPECT_FALSE(std::filesystem::exists("/tmp/escaped")) << c.label;
        // A refused name or file type must be turned down before a file or parent folder is made
        // for it; the link case would otherwise leave "lib" behind. The checksum and password
        // cases are not held to this.
        if (c.error.starts_with("unsafe entry name")) {
            EXPECT_EQ(tree_of(staging), (std::set<std::string>{"ui", "ui/index.html"})) << c.label;
        }
    }
}

TEST(ExtractKit, RefusesAFolderLinkThatLeadsOutside) {
    // The staging folder is always fresh, so only an outside hand could plant this link; it
    // must still not be followed.
    fixtures::TemporaryFolder folder("kit_link");
    const std::filesystem::path staging = folder / "staging";
    std::filesystem::create_directories(staging);
    std::filesystem::create_directories(folder / "outside");
    std::filesystem::create_directory_symlink(folder / "outside", staging / "lib");
    // The target does not exist, so opening the link for writing would create it in `outside`, and
    // the last check would find it.
    std::filesystem::create_symlink(folder / "outside" / "target", staging / "file");

    Status through_folder = extract_kit(build_kit({{.name = "lib/x.sh", .data = "x"}}), staging);
    ASSERT_FALSE(through_folder);
    // The message has to say where the link leads, not just that the entry was refused.
    EXPECT_THAT(through_folder.error().full_text(), ::testing::HasSubstr("outside"));
    Status through_file = extract_kit(build_kit({{.name = "file", .data = "x"}}), staging);
    ASSERT_FALSE(through_file);
    EXPECT_TRUE(std::filesystem::is_empty(folder / "outside"));
}

TEST(ExtractKit, ReportsAnArchiveThatIsNotAZip) {
    fixtures::TemporaryFolder folder("kit_bad");
    // One hundred letters "A" hold no zip structure, so opening the archive fails before any entry
    // is looked at and the folder stays empty.
    const std::vector<std::uint8_t> garbage(100, 0x41);
    Status extracted = extract_kit(garbage, folder.path());
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().full_text(), "Not a zip archive");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

} // namespace
} // namespace kestrune::installer
