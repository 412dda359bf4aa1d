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
    OpenerBackend backend = recording_opener(folder / "opened.log");

    OpenerFixture() {
        const std::string root = folder.path().string();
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
    std::string at(std::string_view name) const { return folder.path().string() + "/" += name; }
};

TEST(Opener, PathSpellingsAreResolvedBeforeTheyAreChecked) {
    OpenerFixture f;
    struct Case {
        std::string path;
        std::string opened; // empty: refused
    };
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
            EXPECT_EQ(status.error().message(), "Not allowed to open path " + c.paths.back());
        } else {
            EXPECT_TRUE(status) << c.paths.back();
            expected_log += c.revealed;
        }
    }
    EXPECT_EQ(f.opened(), expected_log);
    EXPECT_EQ(reveal_folder(launch_path(f.at("sub/../data.png"))), f.folder.path());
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
            expected_log += "open_url " + c.url + "\n";
        } else if (!status) {
            EXPECT_EQ(status.error().message(), "Not allowed to open url " + c.url);
        }
    }
    EXPECT_EQ(f.opened(), expected_log);
}

} // namespace
} // namespace kestrune::desktop
