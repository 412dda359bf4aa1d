/*
 * Checks which paths and URLs the opener hands to the desktop and which it refuses, with a backend
 * that writes to a log instead of launching. The tests build a folder of sample items, send
 * requests through the scope checks and compare the log with the requests that should have passed.
 * The whole log is compared, so it shows that accepted requests arrive resolved and in order and
 * that a refused one leaves no trace. Opening needs an AllowedCall and so goes through the
 * permission check first; revealing takes only the backend and the paths.
 */
#include "desktop/lib/opener.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::desktop {
namespace {

namespace fs = std::filesystem;

// A folder with a program, a script, a launcher, links to them and two ordinary items; the
// opener records what it would have opened.
struct OpenerFixture {
    fixtures::TemporaryFolder folder{"opener"};
    // The log lies inside the temporary folder, so folder has to be declared first: members are
    // initialised in declaration order.
    OpenerBackend backend = recording_opener(folder / "opened.log");

    // EXPECT is used because the fatal ASSERT macros return from the function and do not compile
    // in a constructor.
    OpenerFixture() {
        const std::string root = folder.path().string();
        // The literal is split after \x7f because E is a hex digit and would otherwise be read as
        // part of the escape.
        EXPECT_TRUE(write_file_atomic(folder / "tool", std::string_view("\x7f"
                                                                        "ELF\x02\x01\x01")));
        EXPECT_TRUE(write_file_atomic(folder / "run.sh", std::string_view("#!/bin/sh\n")));
        EXPECT_TRUE(write_file_atomic(folder / "evil.desktop",
                                      std::string_view("[Desktop Entry]\nExec=xterm\n")));
        EXPECT_TRUE(write_file_atomic(folder / "data.png", std::string_view("png")));
        fs::create_directories(folder / "sub");
        fs::create_directories(folder / "folder.desktop");
        fs::create_symlink(folder / "evil.desktop", folder / "notes.txt");
        fs::create_symlink(folder / "tool", folder / "picture.png");
    }

    AllowedCall call(std::string_view operation) const {
        return check_operation_access(page_permissions(), operation, Caller{"main", true}).value();
    }
    std::string opened() const { return read_file_text(folder / "opened.log").value_or(""); }
    // Joins plain text, so spellings such as "tool/x/.." or "sub/" reach the opener unresolved.
    std::string at(std::string_view name) const { return folder.path().string() + "/" += name; }
};

TEST(Opener, PathSpellingsAreResolvedBeforeTheyAreChecked) {
    OpenerFixture f;
    struct Case {
        std::string path;
        std::string opened; // empty: refused
    };
    // No x exists below tool, evil.desktop, sub or /bin/ls: "tool/x/.." has to come down to "tool"
    // by its text, where asking the file system would fail on the missing step. folder.desktop is
    // a real directory like sub, and is refused for its name.
    const std::vector<Case> cases = {
        {f.at("tool"), ""},
        {f.at("tool/."), ""},
        {f.at("tool/x/.."), ""},
        {f.at("tool/"), ""},
        {f.at("sub/../tool"), ""},
        {f.folder.path().string() + "//tool", ""},
        {f.at("run.sh/."), ""},
        {f.at("evil.desktop/"), ""},
        {f.at("evil.desktop/x/.."), ""},
        {f.at("folder.desktop/."), ""},
        {f.at("notes.txt"), ""},   // a link to a launcher
        {f.at("picture.png"), ""}, // a link to a program
        {"/bin/ls/.", ""},
        {"/bin/ls/x/..", ""},
        {"", ""},
        {f.at("data.png"), f.at("data.png")},
        {f.at("sub/../data.png"), f.at("data.png")},
        {f.at("./data.png"), f.at("data.png")},
        {f.at("sub/"), f.at("sub")},
        {f.at("sub/./"), f.at("sub")},
        {f.at("sub/x/.."), f.at("sub")},
    };
    const AllowedCall call = f.call("opener.open_path");
    std::string expected_log;
    for (const Case& c : cases) {
        const Status status = open_path_in_scope(f.backend, call, c.path);
        if (c.opened.empty()) {
            // Stops the test on a wrongly accepted path, since the next line reads the error. The
            // message repeats the path as the caller spelled it, not as resolved.
            ASSERT_FALSE(status) << c.path;
            EXPECT_EQ(status.error().message(), "Not allowed to open path " + c.path);
        } else {
            EXPECT_TRUE(status) << c.path;
            expected_log += "open_path " + c.opened + "\n";
        }
    }
    // The launcher is handed exactly the path that was checked.
    EXPECT_EQ(f.opened(), expected_log);
}

TEST(Opener, RevealRefusesItemsWhoseFolderIsAProgram) {
    OpenerFixture f;
    struct Case {
        std::vector<std::string> paths;
        std::string revealed; // empty: refused
    };
    // What is judged is the folder that would be opened to show the item, after resolving:
    // "tool/./x" becomes "tool/x", whose folder is the program tool.
    const std::vector<Case> cases = {
        {{f.at("tool/x")}, ""},
        {{f.at("tool/./x")}, ""},
        {{f.at("evil.desktop/x")}, ""},
        {{f.at("picture.png/x")}, ""},
        {{"/bin/ls/x"}, ""},
        {{f.at("data.png"), f.at("tool/x")}, ""}, // one bad item refuses the request
        {{""}, ""},
        {{f.at("data.png")}, "reveal " + f.at("data.png") + "\n"},
        {{f.at("sub/../data.png")}, "reveal " + f.at("data.png") + "\n"},
        // The item itself may be a program: the file manager shows it, nothing runs it.
        {{f.at("tool")}, "reveal " + f.at("tool") + "\n"},
    };
    std::string expected_log;
    for (const Case& c : cases) {
        const Status status = reveal_items(f.backend, c.paths);
        if (c.revealed.empty()) {
            ASSERT_FALSE(status) << c.paths.back();
            // The message names the path that failed, not the first in the request; back() finds
            // it because the mixed case lists its bad item last.
            EXPECT_EQ(status.error().message(), "Not allowed to open path " + c.paths.back());
        } else {
            EXPECT_TRUE(status) << c.paths.back();
            expected_log += c.revealed;
        }
    }
    EXPECT_EQ(f.opened(), expected_log);
    // launch_path turns "sub/../data.png" into "data.png" first, so the folder is the fixture's
    // own and not "sub/..".
    EXPECT_EQ(reveal_folder(launch_path(f.at("sub/../data.png"))), f.folder.path());
}

// Judged by the content type GIO's launcher goes by: only what the program makes and reads
// reaches its default application, whatever the file is named.
TEST(Opener, OpensOnlyContentTypesThatAreViewed) {
    OpenerFixture f;
    const auto write = [&](std::string_view name, std::string_view bytes) {
        EXPECT_TRUE(write_file_atomic(f.folder / std::string(name), bytes));
        return f.at(name);
    };
    const std::string entry = "[Desktop Entry]\nType=Application\nExec=xterm\n";
    // blob.bin begins with a NUL, so its length is passed along; a view made from the bare literal
    // would be empty. plain.sh has no "#!" line and is refused all the same.
    const std::vector<std::string> refused = {
        write("evil.kdelnk", entry),
        write("app.jar", std::string_view("PK\x03\x04\x14\x00", 6)),
        write("tool.deb", "!<arch>\ndebian-binary   "),
        write("app.flatpakref", "[Flatpak Ref]\nName=org.example.App\n"),
        write("setup.msi", "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"),
        write("tool.rpm", "\xed\xab\xee\xdb"),
        write("app.apk", std::string_view("PK\x03\x04", 4)),
        write("plain.sh", "echo hi\n"),
        write("tool.py", "print(1)\n"),
        write("blob.bin", std::string_view("\x00\x01\x02\x03", 4)),
        f.at("evil.desktop"),
        f.at("tool"),
    };
    // track.kmz holds the same four bytes as app.apk above, yet one opens and the other is
    // refused: the name takes part in finding the content type.
    const std::vector<std::string> opened = {
        write("mosaic.png", "\x89PNG\r\n\x1a\n"),
        write("frame.jpg", "\xff\xd8\xff\xe0"),
        write("tile.webp", "RIFF\x00\x00\x00\x00WEBPVP8 "),
        write("track.kml",
              "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"/>"),
        write("track.kmz", std::string_view("PK\x03\x04", 4)),
        write("track.geojson", "{\"type\":\"FeatureCollection\"}"),
        write("arcgis_layer.json", "{}"),
        write("sonar.mbtiles", std::string_view("SQLite format 3\0", 16)),
        write("index.html", "<!doctype html><html></html>"),
        write("sonar_waterfall.mp4", std::string_view("\0\0\0\x18"
                                                      "ftypisom",
                                                      12)),
        write("picks.csv", "a,b\n"),
        write("notes.txt", "text\n"),
        write("session-20240301-120000.nmealog", "#kestrune-session v1\n"),
        write("gps.log", "$GPGGA,\n"),
        f.at("sub"),
    };
    const AllowedCall call = f.call("opener.open_path");
    std::string expected_log;
    for (const std::string& path : refused) {
        const Status status = open_path_in_scope(f.backend, call, path);
        ASSERT_FALSE(status) << path;
        EXPECT_EQ(status.error().message(), "Not allowed to open path " + path);
        // Nor does its folder open as a folder to reveal an item in.
        const std::vector<std::string> inside = {path + "/x"};
        const Status revealed = reveal_items(f.backend, inside);
        ASSERT_FALSE(revealed) << path;
        EXPECT_EQ(revealed.error().message(), "Not allowed to open path " + path + "/x");
    }
    for (const std::string& path : opened) {
        EXPECT_TRUE(open_path_in_scope(f.backend, call, path)) << path;
        expected_log += "open_path " + path + "\n";
    }
    // A link is judged by what it points to as well as by its own name.
    fs::create_symlink(f.at("evil.kdelnk"), f.folder / "map.png");
    EXPECT_FALSE(open_path_in_scope(f.backend, call, f.at("map.png")));
    fs::create_symlink(f.at("mosaic.png"), f.folder / "latest.png");
    EXPECT_TRUE(open_path_in_scope(f.backend, call, f.at("latest.png")));
    // The log shows latest.png, not mosaic.png: the link is checked through to its target but
    // handed over under its own name.
    expected_log += "open_path " + f.at("latest.png") + "\n";
    // A file that is not there is the launcher's failure, with its reason.
    const Status missing = open_path_in_scope(f.backend, call, f.at("gone.png"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);
    EXPECT_EQ(f.opened(), expected_log);

    EXPECT_TRUE(opens_for_viewing("inode/directory"));
    for (const char* type : {"application/x-desktop", "application/x-executable",
                             "application/x-shellscript", "application/vnd.debian.binary-package",
                             "application/octet-stream", "text/x-python", ""}) {
        EXPECT_FALSE(opens_for_viewing(type)) << type;
    }
}

// Without a file manager each folder opens a window of its own: one reveal call shows each
// item once, opens each folder once and names at most kRevealItemsMax items.
TEST(Opener, RevealShowsEachItemOnceAndIsCapped) {
    OpenerFixture f;
    // Exactly kRevealItemsMax entries are still allowed, and the equal paths collapse into one log
    // line.
    const std::vector<std::string> copies(kRevealItemsMax, f.at("data.png"));
    ASSERT_TRUE(reveal_items(f.backend, copies));
    EXPECT_EQ(f.opened(), "reveal " + f.at("data.png") + "\n");

    // These 200 paths are all the same item and would collapse to one, yet the call is refused:
    // entries are counted before duplicates are dropped. The unchanged log shows that no part of
    // the request was carried out.
    const std::vector<std::string> too_many(200, f.at("data.png"));
    const Status refused = reveal_items(f.backend, too_many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Not allowed to reveal 200 items in one call: at most 20");
    EXPECT_EQ(f.opened(), "reveal " + f.at("data.png") + "\n");

    // Four items give two folders, in order of first appearance: data.png and tool share the
    // fixture folder, a.png and b.png share sub. Neither file in sub exists, so the folders come
    // from the paths alone.
    const std::vector<fs::path> items = {f.folder / "data.png", f.folder / "sub" / "a.png",
                                         f.folder / "tool", f.folder / "sub" / "b.png"};
    EXPECT_EQ(reveal_folders(items), (std::vector<fs::path>{f.folder.path(), f.folder / "sub"}));
}

TEST(Opener, UrlsWithControlCharactersOrAttachmentsAreRefused) {
    OpenerFixture f;
    struct Case {
        std::string url;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/a\nb", false},
        {"https://example.org/a\r\nb", false},
        {"https://example.org/\ta", false},
        {std::string("https://example.org/\x01", 21), false},
        {"https://example.org/\x7f", false},
        {std::string("https://example.org/\0x", 22), false},
        {"mailto:a@example.org?attach=/etc/passwd", false},
        {"mailto:a@example.org?subject=hi&Attach=%2Fetc%2Fpasswd", false},
        {"mailto:a@example.org?%61ttach=/etc/passwd", false},
        {"mailto:a@example.org?body=x;attachment=file:///etc/passwd", false},
        {"mailto:a@example.org?subject=x& attach =y", false},
        {"file:///etc/passwd", false},
        // Fields opened without "?", names escaped twice.
        {"mailto:a@b.c&attach=/etc/passwd", false},
        {"mailto:a@b.c;attachment=/etc/passwd", false},
        {"mailto:a@b.c?%2561ttach=/etc/passwd", false},
        {"mailto:a@b.c%26attach=/etc/passwd", false},
        {"mailto:a@b.c?%25252525252525252561ttach=/etc/passwd", false}, // escapes without end
        // Unicode line breaks and C1 controls, as UTF-8.
        {"https://example.org/a\u0085b", false},
        {"https://example.org/a\u2028b", false},
        {"https://example.org/a\u2029b", false},
        {"https://example.org/a\u009bb", false},
        {"https://example.org/caf\u00e9/\u2030", true},
        {"mailto:a@b.c&subject=hi", true},
        {"mailto:a@example.org?subject=attach%20this&body=attach=1", true},
        {"mailto:a@example.org", true},
        {"https://example.org/?attach=1", true},
        {"tel:+4712345678", true},
    };
    const AllowedCall call = f.call("opener.open_url");
    std::string expected_log;
    for (const Case& c : cases) {
        const Status status = open_url_in_scope(f.backend, call, c.url);
        EXPECT_EQ(static_cast<bool>(status), c.opened) << c.url;
        if (c.opened) {
            // The inner check keeps the error from being read when the expectation above has
            // already failed; EXPECT lets the remaining URLs run.
            expected_log += "open_url " + c.url + "\n";
        } else if (!status) {
            EXPECT_EQ(status.error().message(), "Not allowed to open url " + c.url);
        }
    }
    EXPECT_EQ(f.opened(), expected_log);
}

} // namespace
} // namespace kestrune::desktop
