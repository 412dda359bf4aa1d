/*
 * Checks the two sides of sending events to the page: file drops, where a URI list becomes local
 * paths and then a JSON payload, and subscriptions, where EventListeners hands out ids and a
 * delivery script names the ids to call. Entries that are not local files give no path and no
 * error.
 */
#include "desktop/lib/page_events.hpp"

#include <gtest/gtest.h>

namespace kestrune::desktop {
namespace {

TEST(FileDrop, LocalPathsOfAUriList) {
    struct Case {
        std::string_view uri_list;
        std::vector<std::string> paths;
    };
    // Lines may end in \r\n, in \n or at the end of the text. Escapes are decoded to bytes before
    // the text is read as UTF-8: %C3%98 gives Ø, %25 gives %, and the lone byte %FF turns into EF
    // BF BD. A query or fragment is dropped, so "/a.rsd?x=1#frag" gives "/a.rsd".
    const std::vector<Case> cases = {
        {"file:///data/survey/Sonar_0001.RSD\r\n", {"/data/survey/Sonar_0001.RSD"}},
        {"file:///a.rsd\r\nfile:///b.xtf\r\nfile:///c.jsf", {"/a.rsd", "/b.xtf", "/c.jsf"}},
        {"file:///data/%C3%98resund%20survey/x%25.sl2\r\n", {"/data/Øresund survey/x%.sl2"}},
        {"file://localhost/srv/a.dvs\n", {"/srv/a.dvs"}},
        {"FILE:///srv/b.dvs\n", {"/srv/b.dvs"}},
        {"# a comment\r\n\r\nfile:///x.son\r\n", {"/x.son"}},
        // Not local files: other schemes, other hosts, damaged escapes, a NUL inside.
        {"https://example.org/a.rsd\r\nfile://server/share/a.rsd\r\n", {}},
        {"file:///bad%2\r\nfile:///bad%zz\r\nfile:///nul%00x\r\nfile:relative\r\n", {}},
        {"file:///a.rsd?x=1#frag\n", {"/a.rsd"}},
        // Bytes that are not UTF-8 are shown with the replacement character.
        {"file:///d/%FFname.rsd\n", {"/d/\xEF\xBF\xBDname.rsd"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_drop_paths(c.uri_list), c.paths) << c.uri_list;
    }
    const std::vector<std::string> paths = {"/a b/\"c\".rsd", "/d.xtf"};
    EXPECT_EQ(file_drop_payload(paths), R"({"paths":["/a b/\"c\".rsd","/d.xtf"]})");
}

TEST(PageEvents, SubscriptionsAndDeliveryScript) {
    EventListeners listeners;
    const std::uint64_t a = listeners.listen("pipeline-progress");
    const std::uint64_t b = listeners.listen("pipeline-progress");
    const std::uint64_t c = listeners.listen("file-drop");
    // Both subscriptions to one event are kept, in the order they were made.
    EXPECT_EQ(listeners.ids_for("pipeline-progress"), (std::vector<std::uint64_t>{a, b}));
    EXPECT_TRUE(listeners.unlisten(a));
    EXPECT_FALSE(listeners.unlisten(a));
    EXPECT_EQ(listeners.ids_for("pipeline-progress"), (std::vector<std::uint64_t>{b}));
    listeners.clear();
    EXPECT_TRUE(listeners.ids_for("file-drop").empty());
    // Ids are never reused after a reload, so an old release function cannot drop a new one.
    EXPECT_GT(listeners.listen("file-drop"), c);

    const std::vector<std::uint64_t> ids = {3, 7};
    // The name is quoted as a string while the payload goes in unchanged as an object, "</script>"
    // included.
    EXPECT_EQ(event_delivery_script("pipeline-progress", ids, R"({"step":"</script>","pct":5})"),
              "window.__KESTRUNE_DELIVER__&&window.__KESTRUNE_DELIVER__([3,7],"
              "\"pipeline-progress\",{\"step\":\"</script>\",\"pct\":5});");
}

} // namespace
} // namespace kestrune::desktop
