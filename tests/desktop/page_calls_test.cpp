/*
 * Checks how a call from the page is admitted, run and answered: handle_page_call gets a name,
 * JSON arguments and a caller, and replies through a callback. A Fixture ties the command
 * environment, the listeners, the permissions and a recording opener together, so a test can look
 * at the reply and at what was left behind, subscriptions or opened items. Calls that answer at
 * once go through Fixture::call, those that may answer later through a promise. The last test
 * covers the text around a call: parsing the message and wrapping the reply for delivery.
 */
#include "desktop/lib/page_calls.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <future>
#include <gtest/gtest.h>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

// Both members have to fit for a call to be served; the caller test below changes one at a time.
const Caller kMainPage{"main", true};

struct Fixture {
    fixtures::TemporaryFolder folder;
    BlockingPool pool;
    CommandEnv commands;
    EventListeners listeners;
    // Points into this same object, at commands and listeners, as commands does at pool; a Fixture
    // must therefore stay where it was built.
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
        // The callback writes to locals by reference, so an answer that came after this function
        // returned would write to dead variables. Counting catches a call answered twice, and an
        // unanswered one turns into a failed reply instead of a read from an empty optional.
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
    // The reply is JSON text, and for a subscription that text is the bare id, which std::stoull
    // can read back for unlisten.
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
    // A null "with" counts as none given; the refusals below show that a program named there
    // rejects even a URL that is otherwise accepted.
    EXPECT_EQ(
        f.call("opener.open_url", Json{{"url", "https://example.org/"}, {"with", nullptr}}).value(),
        "null");
    EXPECT_EQ(f.call("opener.open_path", Json{{"path", f.folder.path().string()}}).value(), "null");
    const std::string item = (f.folder / "a.png").string();
    EXPECT_EQ(f.call("opener.reveal_item_in_dir", Json{{"paths", item}}).value(), "null");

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
                              "\nreveal " + item + "\n");
}

TEST(PageCalls, OnlyTheMainWindowsOwnPageIsServed) {
    Fixture f;
    EXPECT_EQ(f.call("live_status", Json::object()).value(), "null");
    for (const Caller& caller : {Caller{"main", false}, Caller{"other", true}}) {
        for (std::string_view name : {"live_status", "event.listen", "opener.open_url"}) {
            // The arguments satisfy event.listen and opener.open_url alike, so the refusals are
            // about the caller and not about a missing argument.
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

// A refused long argument comes back by its beginning only, in the commands' errors and the
// shell's own refusals alike; short ones are quoted whole.
TEST(PageCalls, ErrorTextsQuoteLongArgumentsBriefly) {
    Fixture f;
    f.commands.operations.inspect_file = application_operations().inspect_file;
    // inspect_file may answer from the pool after handle_page_call has returned, so the promise is
    // waited for; a call that never answered would block here.
    const auto call_and_wait = [&](std::string_view name, Json args) {
        std::promise<CommandReply> answer;
        auto answered = answer.get_future();
        handle_page_call(name, std::move(args), kMainPage, f.env,
                         [&](CommandReply reply) { answer.set_value(std::move(reply)); });
        return answered.get();
    };
    const std::string huge = "/" + std::string(1 << 20, 'a');
    // huge is 1 + 2^20 = 1048577 bytes. The quote keeps its first kQuotedArgumentBytes bytes, the
    // slash and one fewer a's, and then gives the full size.
    const std::string quoted =
        "/" + std::string(kQuotedArgumentBytes - 1, 'a') + "… (1048577 bytes)";
    struct Case {
        std::string_view name;
        Json args;
        std::string text; // the reply's error text, whole
    };
    // The sizes count the whole argument: ".desktop" adds 8 to give 1048585, "/x" adds 2 to give
    // 1048579. The launcher name is refused before the file is looked up, so that case says not
    // allowed where the plain long path fails with a name too long.
    const std::vector<Case> cases = {
        {"inspect_file", Json{{"fileName", huge}},
         "Cannot read " + quoted + ": File name too long (os error 36)"},
        {"opener.open_path", Json{{"path", huge}},
         "Error when getting information for file “" + quoted + "”: File name too long"},
        {"opener.open_path", Json{{"path", huge + ".desktop"}},
         "Not allowed to open path " + quoted.substr(0, kQuotedArgumentBytes) +
             "… (1048585 bytes)"},
        {"opener.reveal_item_in_dir", Json{{"paths", Json::array({"/tmp/a.png", huge + "/x"})}},
         "Not allowed to open path " + quoted.substr(0, kQuotedArgumentBytes) +
             "… (1048579 bytes)"},
        {"opener.open_url", Json{{"url", "file://" + huge}},
         "Not allowed to open url " + quoted_argument("file://" + huge)},
        {"inspect_file", Json{{"fileName", "/no/such/file.sl2"}},
         "File not found: /no/such/file.sl2"},
    };
    for (const Case& c : cases) {
        const CommandReply reply = call_and_wait(c.name, c.args);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().full_text(), c.text) << c.name;
    }
    EXPECT_EQ(f.opened(), "");
    // An argument the message quotes changed is not found: the message is cut instead.
    f.commands.operations.suggest_tuning = [](std::string_view file) -> Result<OutputTuning> {
        // Dropping the leading slash means the argument no longer appears word for word in the
        // message, so it cannot be swapped for its quoted form.
        return fail("Cannot tune " + std::string(file.substr(1)) + ": not a recording");
    };
    const CommandReply changed = call_and_wait("suggest_tuning", Json{{"fileName", huge}});
    ASSERT_FALSE(changed);
    EXPECT_LE(changed.error().message().size(), kErrorMessageBytes);
    EXPECT_TRUE(changed.error().message().ends_with("aaa: not a recording"));

    // Cut inside a character, the quote ends before it; a long message keeps both ends.
    const std::string accents = std::string(kQuotedArgumentBytes - 1, 'x') + "éééé";
    // Each é is two bytes, so the whole is kQuotedArgumentBytes - 1 + 8 = 307 bytes, and the limit
    // falls between the two bytes of the first é; the quote stops one byte short of the limit.
    EXPECT_EQ(quoted_argument(accents),
              std::string(kQuotedArgumentBytes - 1, 'x') + "… (307 bytes)");
    const std::string message = "Cannot do " + std::string(10000, 'b') + ": the reason";
    const std::string shortened = shortened_message(message);
    EXPECT_LE(shortened.size(), kErrorMessageBytes);
    EXPECT_TRUE(shortened.starts_with("Cannot do bbb"));
    EXPECT_TRUE(shortened.ends_with("bbb: the reason"));
}

TEST(PageCalls, MessagesAndReplyEnvelopes) {
    auto message =
        parse_page_message(R"({"cmd":"inspect_file","args":{"fileName":"demo:survey"}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->name, "inspect_file");
    // The inner parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(message->args, (Json{{"fileName", "demo:survey"}}));
    EXPECT_EQ(parse_page_message(R"({"cmd":"live_status"})")->args, Json::object());
    // A message without an id gets 0; a negative, fractional or quoted id below fails the parse.
    EXPECT_EQ(message->id, 0U);
    EXPECT_EQ(parse_page_message(R"({"cmd":"live_status","id":42})")->id, 42U);
    for (std::string_view bad :
         {"", "[]", "{\"cmd\":3}", "{\"args\":{}}", "{cmd:1}", R"({"cmd":"a","id":-1})",
          R"({"cmd":"a","id":"7"})", R"({"cmd":"a","id":1.5})"}) {
        EXPECT_FALSE(parse_page_message(bad)) << bad;
    }
    // The && makes the script do nothing on a page where the function is not defined.
    EXPECT_EQ(
        answer_delivery_script(7, R"({"ok":true,"value":null})"),
        R"(window.__KESTRUNE_ANSWER__&&window.__KESTRUNE_ANSWER__(7,{"ok":true,"value":null});)");
    // The value is already JSON and goes in as it is, while an error is plain text and is quoted
    // and escaped.
    EXPECT_EQ(reply_envelope(std::string(R"({"a":1})")), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(reply_envelope(std::string("null")), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(fail(std::string("File not found: \"a\"\n"))),
              R"({"ok":false,"error":"File not found: \"a\"\n"})");
}

} // namespace
} // namespace kestrune::desktop
