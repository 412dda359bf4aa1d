/*
 * Checks which page calls are granted, and which paths and URLs a granted call may then open. A
 * test first gets an AllowedCall from check_operation_access for an operation and a caller, then
 * passes it to scope_allows or to the opener functions, which decide on the concrete value.
 * Refusals are compared by their message as well as by their outcome. The opener tests use a
 * recording backend that logs into a temporary folder, so the log shows which requests got
 * through. Wildcard matching and the test for local page addresses are also checked on their own.
 */
#include "desktop/lib/opener.hpp"
#include "desktop/lib/permissions.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune::desktop {
namespace {

namespace fs = std::filesystem;

// The caller that holds the grants in the tables below: the window label "main" together with a
// local page. Other callers change one of the two, which shows that both are needed.
const Caller kMainPageCaller{"main", true};

// Every row is checked against the same page_permissions(). A refusal has to name the requested
// operation exactly as it was given, even a malformed one: "event." gives "Command event. not
// allowed by ACL".
TEST(Permissions, AccessDecisionTable) {
    struct Case {
        std::string_view requested;
        Caller caller;
        bool allowed;
    };
    const Caller remote{"main", false};
    const Caller other_window{"second", true};
    // The near misses matter here: "Event.listen" differs only in case, "event." ends after the
    // dot and "event" has no dot at all. A lookup that ignored case or accepted prefixes would let
    // at least one of them through.
    const std::vector<Case> cases = {
        {"event.listen", kMainPageCaller, true},
        {"event.unlisten", kMainPageCaller, true},
        {"opener.open_url", kMainPageCaller, true},
        {"opener.open_path", kMainPageCaller, true},
        {"opener.reveal_item_in_dir", kMainPageCaller, true},
        // What the page does not use is not granted.
        {"event.emit", kMainPageCaller, false},
        {"event.emit_to", kMainPageCaller, false},
        {"window.inner_size", kMainPageCaller, false},
        {"window.set_title", kMainPageCaller, false},
        {"window.close", kMainPageCaller, false},
        {"window.set_size", kMainPageCaller, false},
        {"window.start_dragging", kMainPageCaller, false},
        {"webview.internal_toggle_devtools", kMainPageCaller, false},
        {"menu.new", kMainPageCaller, false},
        {"tray.new", kMainPageCaller, false},
        {"app.version", kMainPageCaller, false},
        {"opener.open_program", kMainPageCaller, false},
        {"Event.listen", kMainPageCaller, false},
        {"event.", kMainPageCaller, false},
        {"event", kMainPageCaller, false},
        // Only the main window's own page holds the grants.
        {"event.listen", remote, false},
        {"opener.open_url", remote, false},
        {"event.listen", other_window, false},
        {"opener.open_path", Caller{"", true}, false},
    };
    for (const Case& c : cases) {
        auto decision = check_operation_access(page_permissions(), c.requested, c.caller);
        EXPECT_EQ(decision.has_value(), c.allowed)
            << c.requested << " from " << c.caller.window_label << " local " << c.caller.local_page;
        if (!decision) {
            EXPECT_EQ(decision.error().message(),
                      "Command " + std::string(c.requested) + " not allowed by ACL");
        }
    }
}

// Holding the grant is only half of the decision: scope_allows must also find an entry whose key
// and pattern fit the value. The value is matched as given and not trimmed, so a single leading
// space is enough to refuse an otherwise good https address.
TEST(Permissions, OpenerScopes) {
    const AllowedCall url =
        check_operation_access(page_permissions(), "opener.open_url", kMainPageCaller).value();
    const AllowedCall path =
        check_operation_access(page_permissions(), "opener.open_path", kMainPageCaller).value();
    struct Case {
        std::string_view value;
        bool allowed;
    };
    for (const Case& c : std::vector<Case>{{"https://example.org/page?q=1", true},
                                           {"http://example.org", true},
                                           {"mailto:someone@example.org", true},
                                           {"tel:+44123", true},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"ftp://example.org", false},
                                           {"kestrune://localhost/index.html", false},
                                           {"data:text/html,x", false},
                                           {" https://example.org", false},
                                           {"", false}}) {
        EXPECT_EQ(scope_allows(url, "url", c.value), c.allowed) << c.value;
        // The URL entries do not open paths, and the path entry opens no URL.
        EXPECT_FALSE(scope_allows(url, "path", c.value)) << c.value;
    }
    // The path scope does not restrict the form of a path: the root, a relative path and
    // Windows-style text all pass. Programs are turned away later, by open_path_in_scope, with
    // this same kind of call.
    for (std::string_view p : {"/home/user/survey/mosaic.png", "/", "relative/folder", "C:\\x"}) {
        EXPECT_TRUE(scope_allows(path, "path", p)) << p;
    }
    // Without the command scope the open-path grant would open nothing.
    AllowedCall without_scope = path;
    // Only the copy loses its scope. The "url" check still succeeds afterwards, so those entries
    // reach the call by another way than the command scope.
    without_scope.command_scope = nullptr;
    EXPECT_FALSE(scope_allows(without_scope, "path", "/home/user/survey"));
    EXPECT_TRUE(scope_allows(without_scope, "url", "https://example.org"));
}

TEST(Permissions, DeniedEntriesWin) {
    // The first list holds the allowed entries, the second the denied ones. The call below keeps a
    // pointer to this object, so it has to outlive the call.
    const Scope command{{{"path", "**"}}, {{"path", "/secret/*"}}};
    const AllowedCall call{{"opener", "open_path"}, &command, nullptr};
    EXPECT_TRUE(scope_allows(call, "path", "/home/a.png"));
    EXPECT_FALSE(scope_allows(call, "path", "/secret/a.png"));
}

TEST(Permissions, WildcardMatch) {
    struct Case {
        std::string_view pattern;
        std::string_view text;
        bool match;
    };
    for (const Case& c : std::vector<Case>{{"main", "main", true},
                                           {"main", "mains", false},
                                           {"main", "", false},
                                           {"**", "", true},
                                           {"**", "/a/b/c", true},
                                           {"http://*", "http://", true},
                                           {"http://*", "https://x", false},
                                           {"a*b*c", "axxbyyc", true},
                                           {"a*b*c", "axxbyy", false},
                                           {"*.png", "x.png.exe", false},
                                           {"*", "anything at all", true}}) {
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
    }
}

TEST(Permissions, LocalPageAddresses) {
    EXPECT_TRUE(is_local_page_uri("kestrune://localhost/index.html"));
    EXPECT_TRUE(is_local_page_uri("kestrune://localhost/"));
    for (std::string_view uri : {"kestrune://localhost", "kestrune://localhost.evil.org/index.html",
                                 "kestrune://localhost:8080/index.html", "https://localhost/",
                                 "KESTRUNE://localhost/", "about:blank", ""}) {
        EXPECT_FALSE(is_local_page_uri(uri)) << uri;
    }
}

// The opener opens products with their default applications and never starts a program.
TEST(Opener, RefusesProgramsAndLaunchersOpensTheRest) {
    fixtures::TemporaryFolder folder;
    const auto write = [&](std::string_view name, std::string_view bytes, bool executable) {
        const fs::path path = folder / std::string(name);
        EXPECT_TRUE(write_file_atomic(path, bytes));
        if (executable) {
            ::chmod(path.c_str(), 0755);
        }
        return path;
    };
    // The mode bit alone does not decide: the picture is executable and still opens, while the
    // script, the .exe and the launcher are not executable and are still refused.
    const fs::path png = write("mosaic.png", "\x89PNG\r\n", true); // e.g. on a FAT stick
    const fs::path csv = write("track.csv", "lat,lon\n", false);
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and the E of ELF is one.
    const fs::path elf = write("tool",
                               "\x7f"
                               "ELF\x02\x01",
                               true);
    const fs::path script = write("run.sh", "#!/bin/sh\necho hi\n", false);
    const fs::path exe = write("setup.exe", "MZ\x90\x00", false);
    const fs::path launcher = write("Open me.Desktop", "[Desktop Entry]\nExec=sh\n", false);
    const fs::path image = write("tool.AppImage", "\x00\x01", false);
    fs::create_directory(folder / "products");

    const fs::path log = folder / "opened.log";
    const OpenerBackend opener = recording_opener(log);
    const AllowedCall call =
        check_operation_access(page_permissions(), "opener.open_path", kMainPageCaller).value();
    for (const fs::path& ok : {png, csv, folder / "products"}) {
        EXPECT_TRUE(open_path_in_scope(opener, call, ok.string())) << ok;
    }
    for (const fs::path& refused : {elf, script, exe, launcher, image}) {
        auto opened = open_path_in_scope(opener, call, refused.string());
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error().message(), "Not allowed to open path " + refused.string());
    }
    EXPECT_FALSE(open_path_in_scope(opener, call, ""));
    // Three lines in call order, one for each accepted path. The five refused files and the empty
    // path left none, so a refusal happens before the backend is reached.
    EXPECT_EQ(read_file_text(log).value(), "open_path " + png.string() + "\nopen_path " +
                                               csv.string() + "\nopen_path " +
                                               (folder / "products").string() + "\n");
}

// One log serves an accepted and a refused address. It must end up with the accepted one alone,
// while the refused one appears in full in the error message.
TEST(Opener, UrlOutsideTheScopeIsRefusedWithItsText) {
    fixtures::TemporaryFolder folder;
    const OpenerBackend opener = recording_opener(folder / "opened.log");
    const AllowedCall call =
        check_operation_access(page_permissions(), "opener.open_url", kMainPageCaller).value();
    EXPECT_TRUE(open_url_in_scope(opener, call, "https://example.org/download"));
    auto refused = open_url_in_scope(opener, call, "file:///home/user/a.kmz");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Not allowed to open url file:///home/user/a.kmz");
    EXPECT_EQ(read_file_text(folder / "opened.log").value(),
              "open_url https://example.org/download\n");
}

} // namespace
} // namespace kestrune::desktop
