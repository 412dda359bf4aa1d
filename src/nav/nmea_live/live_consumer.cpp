/*
 * Runs the receiving end of a live session: it cuts chunks into lines, writes them to the session
 * file within byte allowances, and feeds the shared live state. live_consumer_loop passes chunks
 * to handle_received_chunk and calls tick_live_pipeline between receiving periods; once the
 * channel closes, it finishes the splitters and the file. The shared state is touched under its
 * mutex, which is not held during file writes or decoding. A failed file or a nearly full disk
 * records a reason once and raises the stop flag.
 */
#include "nav/nmea_live/live_consumer.hpp"

#include "model/text_utf8.hpp"
#include "nav/nmea.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <sys/statvfs.h>
#include <variant>

namespace kestrune {
namespace {

// The period is checked before each wait, so a wait begun at 249 ms can delay the tick to about
// 349 ms.
constexpr auto kTickPeriod = std::chrono::milliseconds(250);
constexpr auto kReceiveWait = std::chrono::milliseconds(100);

// Bytes that are not valid UTF-8 make the line binary, which keeps it away from the text
// classifier and has it costed as base64.
SessionLine session_line(std::string_view bytes, double receive_time, const std::string& label) {
    return SessionLine{receive_time, !is_valid_utf8(bytes), std::string(bytes), label};
}

// Summed afresh because the splitters keep running totals; adding them to the old figure would
// count lines twice.
void count_overflow(LivePipeline& pipeline) {
    std::uint64_t sum = 0;
    for (const auto& [label, splitter] : pipeline.splitters) {
        sum += splitter.overlong_lines;
    }
    pipeline.overflow_lines = sum;
}

std::vector<FeedObservation> decode_line(FeedClassifier& classifier, const SessionLine& line) {
    if (line.binary) {
        ++classifier.binary_frames;
        return {};
    }
    return classify_feed_line(classifier, line.payload, line.receive_time, line.label);
}

// About what the line's record takes in the session file: a 13-digit time, the label, the
// payload (base64 for binary lines and for text that begins with "!BIN "), two TABs and a line
// feed. Allowances count these bytes, so that short lines cannot write more than long ones.
std::size_t record_cost(const SessionLine& line) {
    const std::size_t n = line.payload.size();
    const bool base64 = line.binary || std::string_view(line.payload).starts_with("!BIN ");
    // The 16 is the time's 13 digits, two TABs and the line feed; the 5 is the "!BIN " prefix. A
    // binary payload of 10 bytes takes 5 + 16 = 21, so with the label "GPS" the cost is 16 + 3 +
    // 21 = 40.
    return 16 + line.label.size() + (base64 ? 5 + (n + 2) / 3 * 4 : n);
}

// The session stops by itself, for this reason (the first one given is kept).
void stop_session(LivePipeline& pipeline, std::string reason) {
    if (pipeline.failure_published) {
        return;
    }
    pipeline.failure_published = true;
    {
        // The reason is stored before the stop flag is raised, so whoever reacts to the flag can
        // already read it.
        const std::lock_guard lock(pipeline.state->mutex);
        pipeline.state->state.session_error = std::move(reason);
    }
    if (pipeline.stop) {
        pipeline.stop->store(true);
    }
}

// The first time the file fails: the reason goes into the state and the session stops.
void stop_on_file_failure(LivePipeline& pipeline) {
    if (pipeline.session_file.failed()) {
        stop_session(pipeline, "cannot write the session file: " + pipeline.session_file.failure());
    }
}

// Below the floor the file is closed off at its last whole line and the session stops, before
// the disk is full.
void check_free_space(LivePipeline& pipeline) {
    SessionFile& file = pipeline.session_file;
    // Set before the early return, so that the next check triggered by written bytes is again a
    // full interval away.
    pipeline.bytes_at_space_check = file.counters()->bytes.load();
    if (file.failed() || !pipeline.limits.free_space) {
        return;
    }
    const std::optional<std::uint64_t> free_bytes = pipeline.limits.free_space(file);
    // An unknown figure is published as its own marker value, not as zero, which would read as a
    // full disk.
    file.counters()->disk_free_bytes.store(free_bytes.value_or(SessionCounters::kUnknownFreeSpace));
    if (std::optional<std::string> low =
            low_disk_text(free_bytes, pipeline.limits.free_space_floor)) {
        file.close_off(*low);
        // When closing off ended in a different failure, that one is reported first, and the
        // stop_session call below then changes nothing.
        if (file.failure() != *low) {
            stop_on_file_failure(pipeline); // the last flush failed: that is the reason
        }
        stop_session(pipeline, std::move(*low));
    }
}

void publish_summary(LivePipeline& pipeline) {
    const std::lock_guard lock(pipeline.state->mutex);
    pipeline.state->state.decoder_summary = feed_decoder_summary(pipeline.classifier);
    pipeline.state->state.overflow_lines = pipeline.overflow_lines;
}

} // namespace

// The allowance refills with time up to its burst and is spent by bytes. With 200 left, 1000 per
// second and a burst of 5000, half a second later it holds 700; a line of 600 passes and leaves
// 100. A refused line spends nothing, and one larger than both the burst and the current balance
// cannot pass by waiting.
bool take_allowance(ByteAllowance& allowance, std::size_t bytes, LiveInstant now) {
    if (allowance.refilled_at) {
        const double seconds = std::chrono::duration<double>(now - *allowance.refilled_at).count();
        allowance.bytes =
            std::min(allowance.burst, allowance.bytes + std::max(seconds, 0.0) * allowance.per_s);
    }
    // Moved on even when the line is refused; otherwise the same stretch of time would be credited
    // again.
    allowance.refilled_at = now;
    const auto wanted = static_cast<double>(bytes);
    if (allowance.bytes < wanted) {
        return false;
    }
    allowance.bytes -= wanted;
    return true;
}

std::optional<std::uint64_t> session_disk_free_bytes(const SessionFile& file) {
    struct statvfs info {};
    if (file.fd() < 0 || ::fstatvfs(file.fd(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize.
    const auto blocks = static_cast<std::uint64_t>(info.f_bavail);
    const auto block = static_cast<std::uint64_t>(info.f_frsize);
    // A product beyond 64 bits becomes the largest value; wrapped around, it could look like a
    // nearly full disk.
    return block != 0 && blocks > UINT64_MAX / block ? UINT64_MAX : blocks * block;
}

std::optional<std::string> low_disk_text(std::optional<std::uint64_t> free_bytes,
                                         std::uint64_t floor) {
    // An unknown figure does not stop the session.
    if (!free_bytes || *free_bytes >= floor) {
        return std::nullopt;
    }
    // The free figure rounded down, so that it never reads as the floor itself.
    const double free_tenths = std::floor(static_cast<double>(*free_bytes) / (1024.0 * 102.4));
    return fmt::format("only {:.1f} MB left on the disk of the session file, below the {:.0f} MB "
                       "a session keeps free",
                       free_tenths / 10.0, static_cast<double>(floor) / (1024.0 * 1024.0));
}

LivePipeline new_live_pipeline(SessionFile file, std::shared_ptr<SharedLiveState> state,
                               FeedClassifier classifier, std::shared_ptr<LiveChannel> channel,
                               std::shared_ptr<std::atomic<bool>> consumer_running,
                               std::shared_ptr<std::atomic<bool>> stop, LiveLimits limits) {
    // The values are matched to the members by position, so a change in the order of
    // LivePipeline's members has to be repeated here.
    LivePipeline pipeline{std::move(file),
                          std::move(state),
                          {},
                          std::move(classifier),
                          0,
                          std::move(channel),
                          std::move(consumer_running),
                          std::move(stop),
                          std::move(limits),
                          false,
                          {},
                          {},
                          0};
    // Read through the pipeline because file has been moved from. Bytes already in the file do not
    // count towards the first space check.
    pipeline.bytes_at_space_check = pipeline.session_file.counters()->bytes.load();
    return pipeline;
}

bool is_feed_line(const SessionLine& line, FeedClassifier& classifier) {
    if (line.binary) {
        return false;
    }
    if (parse_nmea_sentence_head(line.payload, classifier.scratch)) {
        return true;
    }
    // A line with no sentence head counts as feed only if a rule is active, covers this source and
    // yields a reading from the line.
    const std::optional<MagRule>& rule = classifier.active_rule;
    return rule && (!rule->sourceLabel || *rule->sourceLabel == line.label) &&
           apply_mag_rule(*rule, line.payload).has_value();
}

// The allowances decide what is written to the file and nothing else: a line that is over still
// reaches the live state and the decoder, and is counted as dropped for its source. The first pass
// records the whole batch before the second decodes it.
void dispatch_session_lines(LivePipeline& pipeline, const std::vector<SessionLine>& lines) {
    enum class Kept : std::uint8_t { Written, OverOtherAllowance, OverCeiling };
    for (const SessionLine& line : lines) {
        const LiveInstant now = std::chrono::steady_clock::now();
        const std::size_t cost = record_cost(line);
        Kept kept = Kept::Written;
        // Feed lines skip the first allowance through the short circuit. Other lines must pass it
        // and then the source's ceiling as well, so chatter cannot use up the file space meant for
        // readings.
        if (!is_feed_line(line, pipeline.classifier) &&
            !take_allowance(pipeline.other_allowances[line.label], cost, now)) {
            kept = Kept::OverOtherAllowance;
        } else {
            auto [found, added] = pipeline.source_allowances.try_emplace(line.label);
            // A new source starts with a full burst, so its first lines are not refused for want
            // of elapsed time.
            if (added) {
                found->second = ByteAllowance{pipeline.limits.source_bytes_per_s,
                                              pipeline.limits.source_burst_bytes,
                                              pipeline.limits.source_burst_bytes};
            }
            if (!take_allowance(found->second, cost, now)) {
                kept = Kept::OverCeiling;
            }
        }
        if (kept == Kept::Written) {
            write_session_record(pipeline.session_file, line);
        }
        // Taken for one line at a time and after the write, so that readers of the state do not
        // wait for the disk.
        const std::lock_guard lock(pipeline.state->mutex);
        ingest_live_line(pipeline.state->state, line, now);
        SourceLineStats& stats = pipeline.state->state.line_stats[line.label];
        if (kept == Kept::OverOtherAllowance) {
            ++stats.other_lines_dropped;
        } else if (kept == Kept::OverCeiling) {
            ++stats.ceiling_lines_dropped;
        }
    }
    for (const SessionLine& line : lines) {
        const std::vector<FeedObservation> observations = decode_line(pipeline.classifier, line);
        if (!observations.empty()) {
            const std::lock_guard lock(pipeline.state->mutex);
            apply_live_observations(pipeline.state->state, observations,
                                    std::chrono::steady_clock::now(),
                                    pipeline.classifier.last_dated_time.has_value());
        }
    }
}

void handle_received_chunk(LivePipeline& pipeline, const ReceivedChunk& chunk) {
    // A chunk may end in the middle of a line; the source's own splitter keeps the rest until the
    // next chunk. Such a line gets the receive time of the chunk that completes it.
    auto found = pipeline.splitters.find(chunk.label);
    if (found == pipeline.splitters.end()) {
        found = pipeline.splitters.emplace(chunk.label, new_line_splitter(kLiveMaxLineBytes)).first;
    }
    std::vector<SessionLine> lines;
    split_lines_into(found->second, chunk.bytes, [&](std::string_view line) {
        lines.push_back(session_line(line, chunk.receive_time, chunk.label));
    });
    count_overflow(pipeline);
    dispatch_session_lines(pipeline, lines);
    stop_on_file_failure(pipeline);
    // A fast feed could write a lot between two ticks, so the disk is also checked after a set
    // number of written bytes.
    if (pipeline.session_file.counters()->bytes.load() - pipeline.bytes_at_space_check >=
        kFreeSpaceCheckBytes) {
        check_free_space(pipeline);
    }
}

void tick_live_pipeline(LivePipeline& pipeline) {
    tick_session_file(pipeline.session_file);
    // Comes before the space check, so that a write error is the reason reported when both occur.
    stop_on_file_failure(pipeline);
    check_free_space(pipeline);
    {
        const std::lock_guard lock(pipeline.state->mutex);
        update_line_rates(pipeline.state->state, std::chrono::steady_clock::now());
    }
    publish_summary(pipeline);
}

// Last lines that never got their line end are sent through the normal path first, since they
// still need an open file. The failure check comes last to catch an error from the final write.
void finish_live_pipeline(LivePipeline& pipeline) {
    const double now = unix_now_seconds();
    std::vector<SessionLine> lines;
    for (auto& [label, splitter] : pipeline.splitters) {
        if (std::optional<std::string> last = finish_line_splitter(splitter)) {
            lines.push_back(session_line(*last, now, label));
        }
    }
    count_overflow(pipeline);
    dispatch_session_lines(pipeline, lines);
    flush_unclassified_lines(pipeline.classifier);
    finish_session_file(pipeline.session_file);
    stop_on_file_failure(pipeline);
}

void live_consumer_loop(LivePipeline& pipeline) {
    bool open = true;
    while (open) {
        const auto period_start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - period_start < kTickPeriod) {
            ChannelReceive got =
                pipeline.channel->receive_until(std::chrono::steady_clock::now() + kReceiveWait);
            if (auto* chunk = std::get_if<ReceivedChunk>(&got)) {
                handle_received_chunk(pipeline, *chunk);
            } else if (std::holds_alternative<ChannelClosed>(got)) {
                open = false;
                // A closed channel answers without waiting, so staying in the inner loop would
                // spin until the period ended.
                break;
            }
        }
        if (open) {
            tick_live_pipeline(pipeline);
        }
    }
    // Anything still queued must be handled before the splitters are finished, or its lines would
    // be cut off from their beginnings.
    while (std::optional<ReceivedChunk> chunk = pipeline.channel->try_receive()) {
        handle_received_chunk(pipeline, *chunk);
    }
    finish_live_pipeline(pipeline);
    publish_summary(pipeline);
    // Cleared last, so that whoever sees it false finds the file finished and the final summary
    // published.
    pipeline.consumer_running->store(false);
}

} // namespace kestrune
