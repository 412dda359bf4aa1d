/*
 * Drives the desktop commands by name with JSON arguments. call hands both to dispatch_command and
 * blocks until the responder has received the reply. Most tests start from the environment of
 * test_env and replace one operation with a lambda that records what reached it. They then check
 * which arguments are refused before the operation runs, what is passed on, and how results,
 * errors and thrown exceptions come back. The last test uses the program's own operations over a
 * fake package manager.
 */
#include "desktop/commands/command_table.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace kestrune::desktop {
namespace {

using Json = nlohmann::json;

// Collects the one answer of a call, waiting for it when a worker sends it.
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<CommandReply> value;
    int calls = 0;

    // The returned function keeps a pointer to this Reply, so the Reply must outlive the command.
    // call sees to that by not returning before the answer is in.
    Responder responder() {
        return [this](CommandReply reply) {
            std::lock_guard lock(mutex);
            value = std::move(reply);
            ++calls;
            // Notifying with the mutex held means wait cannot return before notify_all is done, so
            // the condition variable is not destroyed during the call when the Reply is a local of
            // call.
            ready.notify_all();
        };
    }
    // The predicate also covers an answer that was sent before the wait began, so no wake-up is
    // missed. The value is copied and stays in place, which lets a test read reply.value
    // afterwards.
    CommandReply wait() {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return value.has_value(); });
        return *value;
    }
};

// Every operation fails loudly unless a test sets it, so no test touches the real program.
CommandEnv test_env(BlockingPool& pool) {
    CommandEnv env;
    env.pool = &pool;
    env.operations.live_status = [] { return std::optional<LiveStatus>(); };
    env.operations.live_stop = []() -> Result<LiveStatus> {
        return fail(std::string("No live session is running."));
    };
    env.operations.suggested_settings = [](const auto&, const auto&, const auto&) {
        return Result<SuggestedSettings>(fail(std::string("not set")));
    };
    return env;
}

// Works the same whether the answer comes from this thread or from a worker. The bool from
// dispatch_command is dropped, since an unknown name also arrives as an error reply.
CommandReply call(CommandEnv& env, std::string_view name, Json args) {
    Reply reply;
    dispatch_command(name, std::move(args), env, reply.responder());
    return reply.wait();
}

// All eight switches are named because a record that lacks one is refused, not filled in with
// false.
Json pipeline_options() {
    return Json{{"video", false},  {"kml", false},      {"kmz", false},    {"mbtiles", false},
                {"mosaic", false}, {"waterfall", true}, {"arcgis", false}, {"webViewer", false}};
}

TEST(CommandTable, NamesAreExactAndEveryCommandIsFound) {
    ASSERT_EQ(command_table().size(), 20U);
    int async = 0;
    for (const CommandSpec& spec : command_table()) {
        // Compares addresses, so find_command must return the table's own entry and not a copy.
        EXPECT_EQ(find_command(spec.name), &spec);
        async += spec.mode == CommandMode::async ? 1 : 0;
        // Async mode and a worker_failure text go together: an async command without the text, or
        // another command with one, fails here.
        EXPECT_EQ(spec.mode == CommandMode::async, !spec.worker_failure.empty()) << spec.name;
    }
    EXPECT_EQ(async, 8);
    // Near misses: changed letter case, a missing or extra underscore, a missing last letter. The
    // lookup must neither fold case nor accept a prefix.
    for (std::string_view name : {"Inspect_file", "inspect_File", "inspectfile", "", "x",
                                  "get_suggested_settings_", "live_statu"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
}

TEST(CommandTable, UnknownNameIsRejectedAsNotFound) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    Reply reply;
    // For an unknown name the result is false, yet the responder is still called, so a caller
    // waiting for the reply is not left hanging. The message repeats the name as it was given.
    EXPECT_FALSE(dispatch_command("Live_status", Json::object(), env, reply.responder()));
    ASSERT_FALSE(reply.wait());
    EXPECT_EQ(reply.value->error().message(), "command Live_status not found");
}

TEST(CommandTable, VireonChannelArgument) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    std::vector<std::pair<std::optional<std::uint32_t>, float>> seen;
    std::mutex seen_mutex;
    env.operations.run_vireon = [&](std::string_view, std::uint64_t,
                                    std::optional<std::uint32_t> channel,
                                    const PipelineOptions& options) -> Result<VireonRun> {
        std::lock_guard lock(seen_mutex);
        seen.emplace_back(channel, options.tuning.range_flatten);
        return VireonRun{};
    };
    // The page's options record: the products it always writes and a tuning.
    const Json options = {
        {"video", false},   {"kml", false},       {"kmz", false},
        {"mbtiles", false}, {"mosaic", false},    {"waterfall", false},
        {"arcgis", false},  {"webViewer", false}, {"tuning", {{"rangeFlatten", 0.5}}}};
    struct Case {
        Json args;
        bool accepted;
        std::optional<std::uint32_t> channel;
        float range_flatten = 0.0F; // the defaults without options
    };
    // A null channel or options record counts the same as an absent one. Values are not converted:
    // the string "2" is refused as a channel, and -1 is refused as a tile count, which is
    // unsigned. Argument names are exact as well, so file_name does not count as fileName.
    const std::vector<Case> cases = {
        {{{"fileName", "a.rsd"}, {"tiles", 3}}, true, std::nullopt},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"channel", nullptr}}, true, std::nullopt},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"channel", 2}}, true, 2U},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"options", nullptr}}, true, std::nullopt},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"options", options}}, true, std::nullopt, 0.5F},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"options", {{"video", true}}}},
         false,
         std::nullopt},
        {{{"fileName", "a.rsd"}, {"tiles", 3}, {"channel", "2"}}, false, std::nullopt},
        {{{"fileName", "a.rsd"}, {"tiles", -1}}, false, std::nullopt},
        {{{"file_name", "a.rsd"}, {"tiles", 3}}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so one entry proves that the operation ran once for this case and
        // an empty list proves that a refused call never reached it.
        seen.clear();
        CommandReply reply = call(env, "run_vireon", c.args);
        EXPECT_EQ(reply.has_value(), c.accepted) << c.args.dump();
        if (c.accepted) {
            ASSERT_EQ(seen.size(), 1U);
            EXPECT_EQ(seen[0].first, c.channel) << c.args.dump();
            EXPECT_EQ(seen[0].second, c.range_flatten) << c.args.dump();
        } else {
            EXPECT_TRUE(seen.empty()) << "body ran for " << c.args.dump();
            EXPECT_TRUE(reply.error().message().starts_with("invalid args `"))
                << reply.error().message();
            EXPECT_NE(reply.error().message().find("run_vireon"), std::string::npos);
        }
    }
}

TEST(CommandTable, PreviewMaxPxIsCheckedBeforeAnyWork) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    std::optional<std::uint32_t> passed;
    env.operations.render_preview = [&](std::string_view, const PipelineOptions&, bool, bool,
                                        std::uint32_t max_px) -> Result<PreviewResult> {
        passed = max_px;
        return PreviewResult{};
    };
    auto args = [](Json max_px) {
        return Json{{"fileName", "demo:survey"},
                    {"options", pipeline_options()},
                    {"waterfall", true},
                    {"map", false},
                    {"maxPx", std::move(max_px)}};
    };
    // The last value is 2^32, one above the largest std::uint32_t. Cut to 32 bits it would become
    // 0, which is itself accepted below, so the range has to be checked before narrowing.
    for (Json bad : {Json(512.5), Json(-1), Json("512"), Json(4294967296LL)}) {
        CommandReply reply = call(env, "render_preview", args(bad));
        ASSERT_FALSE(reply) << bad.dump();
        EXPECT_NE(reply.error().message().find("`maxPx`"), std::string::npos);
        EXPECT_FALSE(passed.has_value());
    }
    ASSERT_TRUE(call(env, "render_preview", args(0)));
    EXPECT_EQ(passed, 0U);
}

TEST(CommandTable, OptionsRecordRefusalNamesTheMissingSwitch) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    Json options = pipeline_options();
    options.erase("kmz");
    CommandReply reply =
        call(env, "run_sonar_pipeline", Json{{"fileName", "x.rsd"}, {"options", options}});
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().message().find("missing field `kmz`"), std::string::npos)
        << reply.error().message();
}

TEST(CommandTable, OperationErrorsAndNullAnswersPassUnchanged) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    // Replies carry JSON text, so an empty status is a successful reply with the text null.
    EXPECT_EQ(call(env, "live_status", Json::object()).value(), "null");
    CommandReply stop = call(env, "live_stop", Json::object());
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().full_text(), "No live session is running.");
}

// The session's products give their lengths in the window's units; a page that sends none gets
// the window's default ones.
TEST(CommandTable, LiveProcessTakesTheWindowsUnits) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    std::optional<std::string> passed;
    env.operations.live_process = [&](std::string_view units) -> Result<PipelineResult> {
        passed = std::string(units);
        return PipelineResult{};
    };
    struct Case {
        Json args;
        std::optional<std::string> units; // none: refused before the session is read
    };
    // A missing key falls back to "imperial", but a number under the key is an error and gets no
    // fallback.
    const Case cases[] = {
        {Json{{"unitSystem", "metric"}}, "metric"},
        {Json{{"unitSystem", "imperial"}}, "imperial"},
        {Json::object(), "imperial"},
        {Json{{"unitSystem", 3}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without the reset, a refused case would still see the units of the case before it.
        passed.reset();
        const CommandReply reply = call(env, "live_process", c.args);
        EXPECT_EQ(reply.has_value(), c.units.has_value()) << c.args.dump();
        EXPECT_EQ(passed, c.units) << c.args.dump();
    }
}

TEST(CommandTable, SuggestedSettingsWithNoArgumentsMeansNoInputAndAutoTier) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    // Starts false, so finding it true later also proves that the operation ran.
    bool all_absent = false;
    env.operations.suggested_settings = [&](const auto& file, const auto& folder,
                                            const auto& tier) -> Result<SuggestedSettings> {
        all_absent = !file && !folder && !tier;
        // Failing here ends the command without a SuggestedSettings to build, which is why the
        // call below is expected to fail.
        return fail(std::string("stop here"));
    };
    EXPECT_FALSE(call(env, "get_suggested_settings", Json::object()));
    EXPECT_TRUE(all_absent);
    // The tier may be absent, but a value of the wrong type is refused and not treated as absent.
    CommandReply wrong = call(env, "get_suggested_settings", Json{{"tier", 3}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message().starts_with("invalid args `tier`"));
}

TEST(CommandTable, WorkerFailureRejectsThatCallOnly) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    env.operations.inspect_file = [](std::string_view name) -> Result<FileSummary> {
        if (name == "bad") {
            throw std::runtime_error("index out of range");
        }
        FileSummary summary;
        summary.format = "Garmin RSD";
        return summary;
    };
    CommandReply broken = call(env, "inspect_file", Json{{"fileName", "bad"}});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "Inspect thread failed: index out of range");
    // Uses the same pool and environment after the throw, which shows that the pool still takes
    // and finishes work.
    CommandReply next = call(env, "inspect_file", Json{{"fileName", "good"}});
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("\"format\":\"Garmin RSD\""), std::string::npos) << *next;
}

struct RecordingEmitter final : EventEmitter {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    Status emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(event, std::move(payload));
        return {};
    }
};

TEST(CommandTable, PipelineRunReportsProgressFromItsWorker) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    RecordingEmitter emitter;
    env.events = &emitter;
    env.operations.run_pipeline = [](std::string_view, const PipelineOptions&,
                                     ProgressSink* sink) -> Result<PipelineResult> {
        if (sink != nullptr) {
            sink->report("Reading NMEA log...", 20);
            sink->report("Writing track, series and profiles...", 60);
        }
        return fail(std::string("NMEA read failed: broken"));
    };
    CommandReply reply = call(env, "run_sonar_pipeline",
                              Json{{"fileName", "a.nmea"}, {"options", pipeline_options()}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().full_text(), "NMEA read failed: broken");
    // Both reports were made before the operation returned its error, so they must already be
    // recorded when the reply arrives.
    ASSERT_EQ(emitter.events.size(), 2U);
    EXPECT_EQ(emitter.events[0].first, "pipeline-progress");
    // Compared as text, so the order of the keys counts. A default nlohmann::json object sorts its
    // keys and would write pct before step.
    EXPECT_EQ(emitter.events[0].second, R"({"step":"Reading NMEA log...","pct":20})");
    EXPECT_EQ(emitter.events[1].second,
              R"({"step":"Writing track, series and profiles...","pct":60})");
}

TEST(CommandTable, DialogsAnswerPathOrNull) {
    BlockingPool pool;
    CommandEnv env = test_env(pool);
    std::optional<std::filesystem::path> next;
    // Both dialogs read next by reference, so each assignment in the loop changes their answer.
    env.dialogs.pick_input_file = [&] { return next; };
    env.dialogs.pick_folder = [&] { return next; };
    for (std::string_view command : {"pick_input_file", "pick_folder"}) {
        next.reset();
        EXPECT_EQ(call(env, command, Json::object()).value(), "null");
        next = std::filesystem::path("/data/Øresund survey/ping\xC3\xA9.rsd");
        EXPECT_EQ(call(env, command, Json::object()).value(),
                  "\"/data/Øresund survey/ping\xC3\xA9.rsd\"");
    }
}

// The four prerequisite commands over the program's own operations, with a package manager
// and a browser that run nothing.
TEST(CommandTable, DependencyCommandsAnswerTheReportAndTheInstallTexts) {
    BlockingPool pool;
    CommandEnv env;
    env.pool = &pool;
    // Shared with the fake manager, so the test can read back the commands it was asked to run.
    auto packages = std::make_shared<platform::FakePackageState>();
    packages->as_root = true;
    std::vector<std::string> opened;
    PrerequisiteProbes probes;
    probes.packages = platform::fake_package_manager(packages);
    probes.open_url = [&opened](std::string_view url) -> Status {
        opened.emplace_back(url);
        return {};
    };
    // Makes the first report say not ready; the install further down has to change that.
    probes.marked_missing.emplace("webkitgtk");
    // The probes are moved away here, so everything in them must be set before this line.
    env.operations = application_operations(std::move(probes));

    const Json before = Json::parse(*call(env, "check_dependencies", Json::object()));
    EXPECT_EQ(before["ready"], false);
    EXPECT_EQ(before["summary"],
              "Install required components before running Kestrune: WebKitGTK 4.1 runtime");
    EXPECT_EQ(before["items"][0]["version"], nullptr);

    CommandReply unknown = call(env, "install_dependency", Json{{"id", "gstreamer"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown dependency: gstreamer");
    EXPECT_FALSE(call(env, "install_dependency", Json::object()));
    EXPECT_FALSE(call(env, "open_dependency_url", Json{{"id", 7}}));

    EXPECT_EQ(Json::parse(*call(env, "install_all_dependencies", Json::object())),
              "All required dependencies installed.\napt-get installed WebKitGTK. Restart "
              "Kestrune if GStreamer is not detected yet.\n");
    // One command line in total, so the refused requests above started no install.
    EXPECT_EQ(packages->commands,
              (std::vector<std::vector<std::string>>{
                  {"/usr/bin/apt-get", "install", "-y", "libwebkit2gtk-4.1-0"}}));
    EXPECT_EQ(Json::parse(*call(env, "check_dependencies", Json::object()))["ready"], true);
    EXPECT_EQ(Json::parse(*call(env, "install_dependency", Json{{"id", "webkitgtk"}})),
              "WebKitGTK 4.1 runtime is already installed.");

    EXPECT_EQ(Json::parse(*call(env, "open_dependency_url", Json{{"id", "webkitgtk"}})),
              "Opened " + std::string(kWebKitGtkDownloadPage));
    EXPECT_EQ(opened, std::vector<std::string>{std::string(kWebKitGtkDownloadPage)});
}

} // namespace
} // namespace kestrune::desktop
