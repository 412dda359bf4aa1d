#include "desktop/lib/page_calls.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

const Caller kMainPage{"main", true};

struct Fixture {
    fixtures::TemporaryFolder folder;
    BlockingPool pool;
    CommandEnv commands;
    EventListeners listeners;
    PageCallEnv env;

    Fixture() {
        commands.pool = &pool;
        commands.operations.live_status = [] { return std::optional<LiveStatus>(); };
        env.commands = &commands;
        env.permissions = &page_permissions();
        env.listeners = &listeners;
        env.opener = recording_opener(folder / "opened.log");
    }

    // Sync calls only: the answer is there when the call returns.
    CommandReply call(std::string_view name, Json args, Caller caller = kMainPage) {
        std::optional<CommandReply> reply;
        int answers = 0;
        handle_page_call(name, std::move(args), caller, env, [&](CommandReply r) {
            reply = std::move(r);
            ++answers;
        });
        EXPECT_EQ(answers, 1) << name;
        return reply.value_or(fail(std::string("no answer")));
    }
    std::string opened() const { return read_file_text(folder / "opened.log").value_or(""); }
};

TEST(PageCalls, EventSubscriptionsGoThroughTheShell) {
    Fixture f;
    const std::string first = f.call("event.listen", Json{{"event", "pipeline-progress"}}).value();
    const std::string second = f.call("event.listen", Json{{"event", "file-drop"}}).value();
    EXPECT_NE(first, second);
    EXPECT_EQ(f.listeners.ids_for("pipeline-progress"),
              std::vector<std::uint64_t>{std::stoull(first)});
    EXPECT_EQ(
        f.call("event.unlisten", Json{{"event", "pipeline-progress"}, {"id", std::stoull(first)}})
            .value(),
        "null");
    EXPECT_TRUE(f.listeners.ids_for("pipeline-progress").empty());
    EXPECT_EQ(f.listeners.ids_for("file-drop").size(), 1U);
    auto bad = f.call("event.listen", Json{{"name", "pipeline-progress"}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().message().find("`event`"), std::string::npos);
}

TEST(PageCalls, OpenerOperationsAndTheirRefusals) {
    Fixture f;
    EXPECT_EQ(
        f.call("opener.open_url", Json{{"url", "https://example.org/"}, {"with", nullptr}}).value(),
        "null");
    EXPECT_EQ(f.call("opener.open_path", Json{{"path", f.folder.path().string()}}).value(), "null");
    EXPECT_EQ(f.call("opener.reveal_item_in_dir", Json{{"paths", "/data/a.png"}}).value(), "null");

    struct Refusal {
        std::string_view name;
        Json args;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {"opener.open_url", Json{{"url", "file:///etc/passwd"}},
         "Not allowed to open url file:///etc/passwd"},
        // The page never chooses the program.
        {"opener.open_url", Json{{"url", "https://example.org/"}, {"with", "/bin/sh"}},
         "Not allowed to open url https://example.org/"},
        {"opener.open_path", Json{{"path", "/data"}, {"with", "xterm"}},
         "Not allowed to open path /data"},
        {"window.set_title", Json{{"title", "x"}}, "Command window.set_title not allowed by ACL"},
        {"window.inner_size", Json::object(), "Command window.inner_size not allowed by ACL"},
        {"event.emit", Json{{"event", "x"}}, "Command event.emit not allowed by ACL"},
    };
    for (const Refusal& r : refusals) {
        auto reply = f.call(r.name, r.args);
        ASSERT_FALSE(reply) << r.name;
        EXPECT_EQ(reply.error().message(), r.text);
    }
    EXPECT_EQ(f.opened(), "open_url https://example.org/\nopen_path " + f.folder.path().string() +
                              "\nreveal /data/a.png\n");
}

TEST(PageCalls, OnlyTheMainWindowsOwnPageIsServed) {
    Fixture f;
    EXPECT_EQ(f.call("live_status", Json::object()).value(), "null");
    for (const Caller& caller : {Caller{"main", false}, Caller{"other", true}}) {
        for (std::string_view name : {"live_status", "event.listen", "opener.open_url"}) {
            auto reply = f.call(name, Json{{"event", "x"}, {"url", "https://a.org"}}, caller);
            ASSERT_FALSE(reply) << name;
            EXPECT_EQ(reply.error().message(),
                      "Command " + std::string(name) + " not allowed by ACL");
        }
    }
    EXPECT_TRUE(f.listeners.ids_for("x").empty());
    EXPECT_EQ(f.opened(), "");
    // Neither a command nor an operation group: the command lookup says it is not found.
    auto unknown = f.call("setTitle", Json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "command setTitle not found");
}

TEST(PageCalls, MessagesAndReplyEnvelopes) {
    auto message =
        parse_page_message(R"({"cmd":"inspect_file","args":{"fileName":"demo:survey"}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->name, "inspect_file");
    EXPECT_EQ(message->args, (Json{{"fileName", "demo:survey"}}));
    EXPECT_EQ(parse_page_message(R"({"cmd":"live_status"})")->args, Json::object());
    EXPECT_EQ(message->id, 0U);
    EXPECT_EQ(parse_page_message(R"({"cmd":"live_status","id":42})")->id, 42U);
    for (std::string_view bad : {"", "[]", "{\"cmd\":3}", "{\"args\":{}}", "{cmd:1}",
                                 R"({"cmd":"a","id":-1})", R"({"cmd":"a","id":"7"})",
                                 R"({"cmd":"a","id":1.5})"}) {
        EXPECT_FALSE(parse_page_message(bad)) << bad;
    }
    EXPECT_EQ(answer_delivery_script(7, R"({"ok":true,"value":null})"),
              R"(window.__KESTRUNE_ANSWER__&&window.__KESTRUNE_ANSWER__(7,{"ok":true,"value":null});)");
    EXPECT_EQ(reply_envelope(std::string(R"({"a":1})")), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(reply_envelope(std::string("null")), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(fail(std::string("File not found: \"a\"\n"))),
              R"({"ok":false,"error":"File not found: \"a\"\n"})");
}

} // namespace
} // namespace kestrune::desktop
