/*
 * Brings a live session up in a fixed order: check the config, open the session file, check the
 * disk, start the readers, start the consumer, then wait briefly for the sources to open. A
 * refusal after the file is open goes through one path that stops the threads and deletes the
 * file. Readers push into a channel that the consumer drains, so shutdown runs the same way: stop
 * flag, readers, then consumer. The session and its threads share the flags, counters, health
 * records and decoded state through shared pointers, and the status is built from these.
 */
#include "nav/nmea_live/live_session.hpp"

#include "model/text_utf8.hpp"
#include "nav/nmea_live/live_consumer.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <pthread.h>
#include <system_error>

namespace kestrune {
namespace {

constexpr std::size_t kThreadNameBytes = 15;

// Linux refuses a name longer than 15 bytes and leaves the old one in place, so callers pass a
// short literal or the result of live_thread_name. A failure is ignored because the name has no
// effect on the session.
void name_this_thread(const std::string& name) {
    (void)pthread_setname_np(pthread_self(), name.c_str());
}

void join_all(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads.clear();
}

// Starts the thread or gives the system's error text.
template <class Body> Result<std::thread> start_thread(Body&& body) {
    // The std::thread constructor throws when the system cannot create a thread; turning that into
    // a Result lets the start undo what it has already begun.
    try {
        return std::thread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        return fail(e.code().message());
    }
}

// Long enough for a bind, an open or a refused connection, short enough for the window that
// waits on the start.
constexpr auto kFirstAttemptWait = std::chrono::milliseconds(750);

// Polls every 5 ms and returns as soon as each source has tried once, or after 750 ms at the
// latest. A source still trying at the deadline is not an error.
void wait_for_first_attempts(const LiveSession& session) {
    const auto deadline = std::chrono::steady_clock::now() + kFirstAttemptWait;
    const auto all_tried = [&] {
        return std::ranges::all_of(session.sources, [](const LiveSourceEntry& entry) {
            return entry.health->first_attempt_done.load();
        });
    };
    while (!all_tried() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// "'label': reason." for every source whose first attempt failed.
std::vector<std::string> first_attempt_failures(const LiveSession& session) {
    std::vector<std::string> failures;
    for (const LiveSourceEntry& entry : session.sources) {
        // Both flags are needed: a source that has not finished its first attempt is also
        // unconnected, but it may still succeed and must not count as failed.
        if (entry.health->first_attempt_done.load() && !entry.health->connected.load()) {
            failures.push_back("'" + entry.label + "': " + entry.health->last_error_copy() + ".");
        }
    }
    return failures;
}

// A start that does not go ahead leaves no session file behind.
Error discard_started(LiveSession& session, std::string message) {
    // The threads are joined before the removal, so the consumer has finished with the file by the
    // time its path is deleted.
    stop_live_session(session);
    std::error_code ignored;
    std::filesystem::remove(session.path, ignored);
    return Error(std::move(message));
}

} // namespace

// Either flag is enough: a consumer that died of an exception clears consumer_running without
// raising stop. consumer_running starts out true, so a session still being set up does not count
// as ended.
bool live_session_ended(const LiveSession& session) {
    return session.stop->load() || !session.consumer_running->load();
}

std::string live_thread_name(std::string_view name) {
    std::string text(name);
    if (text.size() <= kThreadNameBytes) {
        return text;
    }
    std::size_t cut = kThreadNameBytes;
    // UTF-8 continuation bytes have the form 10xxxxxx. With 14 ASCII bytes followed by a two-byte
    // letter, byte 15 is a continuation, so the cut moves back to 14 and the whole letter is
    // dropped rather than split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

std::unique_ptr<LiveSourceReader> source_reader_for(const SourceSpec& source) {
    if (const auto* serial = std::get_if<source::Serial>(&source.kind)) {
        return std::make_unique<SerialReader>(serial->port, serial->baud);
    }
    if (const auto* udp = std::get_if<source::Udp>(&source.kind)) {
        return std::make_unique<UdpReader>(udp->port, udp_listen_address(*udp));
    }
    // std::get throws for any other alternative, so a new source kind needs its own branch above.
    const auto& tcp = std::get<source::Tcp>(source.kind);
    return std::make_unique<TcpReader>(tcp.host, tcp.port);
}

// Destroying a std::thread that is still joinable terminates the process, so the threads must be
// joined before the members go.
LiveSession::~LiveSession() {
    stop_live_session(*this);
}

void stop_live_session(LiveSession& session) {
    // The order matters: the consumer returns only after the channel has closed, and the readers
    // release their senders as they end. Joined threads are no longer joinable, which makes a
    // repeated call harmless.
    session.stop->store(true);
    join_all(session.reader_threads);
    if (session.consumer_thread.joinable()) {
        session.consumer_thread.join();
    }
}

Result<std::unique_ptr<LiveSession>> start_live_session(const LiveConfig& config,
                                                        const SourceReaderFactory& make_reader,
                                                        LiveLimits limits) {
    if (std::optional<std::string> problem = validate_live_config(config)) {
        return fail(std::move(*problem));
    }
    auto session = std::make_unique<LiveSession>();
    const std::filesystem::path folder(std::string(trim_white_space(config.folder)));
    Result<SessionFile> file = open_session_file(folder, session->counters);
    if (!file) {
        return fail("Cannot create the session file in '" + config.folder +
                    "': " + file.error().full_text());
    }
    // Stored before the failure check because discard_started deletes the file by this path.
    session->path = file->path();
    if (file->failed()) {
        const std::string reason = file->failure();
        return fail(discard_started(*session, "Cannot create the session file in '" +
                                                  config.folder + "': " + reason));
    }
    session->free_space_floor = limits.free_space_floor;
    if (limits.free_space) {
        const std::optional<std::uint64_t> free_bytes = limits.free_space(*file);
        if (std::optional<std::string> low = low_disk_text(free_bytes, limits.free_space_floor)) {
            return fail(discard_started(*session,
                                        "Cannot record in '" + config.folder + "': " + *low + "."));
        }
        // The counter is a plain number, so unknown free space is stored as a marker value that
        // build_live_status turns back into an absent one. Unknown space does not block the start.
        session->counters->disk_free_bytes.store(
            free_bytes.value_or(SessionCounters::kUnknownFreeSpace));
    }

    auto channel = std::make_shared<LiveChannel>();
    LiveSender own_sender(channel);
    // A start that fails half-way stops what it started (the session's destructor joins the
    // readers; the session file closes with the pipeline).
    for (const SourceSpec& source : config.sources) {
        auto health = std::make_shared<SourceHealth>();
        ReaderContext context{std::string(trim_white_space(source.label)), own_sender, health};
        std::shared_ptr<LiveSourceReader> reader = make_reader(source);
        // The thread owns its reader and context and shares the stop flag, so it holds no
        // reference to the session or to the loop's variables. The sender is released after the
        // catch, so a reader that throws gives up its end of the channel too.
        Result<std::thread> thread =
            start_thread([reader, context = std::move(context), stop = session->stop,
                          name = live_thread_name("nmea-" + source.label)]() mutable {
                name_this_thread(name);
                try {
                    reader->run(context, *stop);
                } catch (...) {
                    // A broken reader ends alone; the others go on.
                    context.health->connected.store(false);
                }
                context.sender.release();
            });
        if (!thread) {
            return fail(discard_started(*session, thread.error().full_text()));
        }
        session->reader_threads.push_back(std::move(*thread));
        session->sources.push_back(LiveSourceEntry{source.label, source.kind, std::move(health)});
    }
    // Each reader holds its own sender by now. Keeping this one would leave the channel open after
    // the last reader ended, and the consumer would wait on it.
    own_sender.release();

    FeedOptions options;
    options.mag_rule = config.mag_rule;
    options.no_auto_mag = config.no_auto_mag;
    options.times_follow_last_date = true;
    LivePipeline pipeline =
        new_live_pipeline(std::move(*file), session->state, new_feed_classifier(options), channel,
                          session->consumer_running, session->stop, std::move(limits));
    // The pipeline, with the open session file, moves into the thread; from here on the session
    // knows the file only by its path and counters.
    Result<std::thread> consumer = start_thread([pipeline = std::move(pipeline)]() mutable {
        name_this_thread("nmea-pipeline");
        try {
            live_consumer_loop(pipeline);
        } catch (...) {
            pipeline.channel->close_receiver();
            pipeline.consumer_running->store(false);
        }
    });
    if (!consumer) {
        return fail(discard_started(*session, consumer.error().full_text()));
    }
    session->consumer_thread = std::move(*consumer);
    // Set before the wait below, so the elapsed time includes up to 750 ms of opening sources.
    session->started_at = std::chrono::steady_clock::now();

    // A session none of whose sources can open would record nothing while it looks alive.
    wait_for_first_attempts(*session);
    std::vector<std::string> failures = first_attempt_failures(*session);
    // One source that opened or is still trying is enough to go on: two failures out of three
    // sources start the session, three out of three refuse it. A single failure is reported as it
    // stands, several are joined behind a common sentence.
    if (!failures.empty() && failures.size() == session->sources.size()) {
        std::string message = failures.size() == 1 ? std::move(failures[0])
                                                   : std::string("No source could be opened.");
        if (failures.size() > 1) {
            for (const std::string& failure : failures) {
                message += " " + failure;
            }
        }
        return fail(discard_started(*session, std::move(message)));
    }
    return session;
}

LiveStatus build_live_status(const LiveSession& session) {
    const std::lock_guard lock(session.state->mutex);
    // Read after the lock is taken, so steady-clock instants already stored in the state are not
    // later than it and ages do not come out negative.
    const LiveInstant now = std::chrono::steady_clock::now();
    LiveStatus status = live_state_status(session.state->state, now);
    for (const LiveSourceEntry& entry : session.sources) {
        status.sources.push_back(build_source_status(entry, session.state->state, now));
    }
    status.running = session.consumer_running->load() && !session.stop->load();
    status.elapsed_s = std::chrono::duration<double>(now - session.started_at).count();
    status.session_file = session.path;
    // The counters are atomics outside the mutex, so these figures may be from slightly different
    // moments than the decoded state.
    status.session_bytes = session.counters->bytes.load();
    status.session_records = session.counters->records.load();
    status.write_errors = session.counters->write_errors.load();
    status.lines_lost = session.counters->lines_lost.load();
    if (const std::uint64_t free_bytes = session.counters->disk_free_bytes.load();
        free_bytes != SessionCounters::kUnknownFreeSpace) {
        status.disk_free_bytes = free_bytes;
    }
    status.disk_floor_bytes = session.free_space_floor;
    return status;
}

} // namespace kestrune
