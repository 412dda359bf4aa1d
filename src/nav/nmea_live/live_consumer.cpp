#include "nav/nmea_live/live_consumer.hpp"

#include "model/text_utf8.hpp"
#include "nav/nmea.hpp"

#include <algorithm>
#include <variant>

namespace kestrune {
namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(250);
constexpr auto kReceiveWait = std::chrono::milliseconds(100);

SessionLine session_line(std::string_view bytes, double receive_time, const std::string& label) {
    return SessionLine{receive_time, !is_valid_utf8(bytes), std::string(bytes), label};
}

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

// The first time the file fails: the reason goes into the state and the session stops.
void stop_on_file_failure(LivePipeline& pipeline) {
    if (pipeline.failure_published || !pipeline.session_file.failed()) {
        return;
    }
    pipeline.failure_published = true;
    {
        const std::lock_guard lock(pipeline.state->mutex);
        pipeline.state->state.session_error =
            "cannot write the session file: " + pipeline.session_file.failure();
    }
    if (pipeline.stop) {
        pipeline.stop->store(true);
    }
}

void publish_summary(LivePipeline& pipeline) {
    const std::lock_guard lock(pipeline.state->mutex);
    pipeline.state->state.decoder_summary = feed_decoder_summary(pipeline.classifier);
    pipeline.state->state.overflow_lines = pipeline.overflow_lines;
}

} // namespace

bool take_other_line_allowance(OtherLineAllowance& allowance, std::size_t bytes, LiveInstant now) {
    if (allowance.refilled_at) {
        const double seconds = std::chrono::duration<double>(now - *allowance.refilled_at).count();
        allowance.bytes = std::min(kOtherLineBurstBytes,
                                   allowance.bytes + std::max(seconds, 0.0) * kOtherLineBytesPerS);
    }
    allowance.refilled_at = now;
    const auto wanted = static_cast<double>(bytes);
    if (allowance.bytes < wanted) {
        return false;
    }
    allowance.bytes -= wanted;
    return true;
}

bool is_feed_line(const SessionLine& line, FeedClassifier& classifier) {
    if (line.binary) {
        return false;
    }
    if (parse_nmea_sentence_head(line.payload, classifier.scratch)) {
        return true;
    }
    const std::optional<MagRule>& rule = classifier.active_rule;
    return rule && (!rule->sourceLabel || *rule->sourceLabel == line.label) &&
           apply_mag_rule(*rule, line.payload).has_value();
}

void dispatch_session_lines(LivePipeline& pipeline, const std::vector<SessionLine>& lines) {
    for (const SessionLine& line : lines) {
        const LiveInstant now = std::chrono::steady_clock::now();
        const bool recorded = is_feed_line(line, pipeline.classifier) ||
                              take_other_line_allowance(pipeline.other_allowances[line.label],
                                                        line.payload.size(), now);
        if (recorded) {
            write_session_record(pipeline.session_file, line);
        }
        const std::lock_guard lock(pipeline.state->mutex);
        ingest_live_line(pipeline.state->state, line, now);
        if (!recorded) {
            ++pipeline.state->state.line_stats[line.label].other_lines_dropped;
        }
    }
    for (const SessionLine& line : lines) {
        const std::vector<FeedObservation> observations = decode_line(pipeline.classifier, line);
        if (!observations.empty()) {
            const std::lock_guard lock(pipeline.state->mutex);
            apply_live_observations(pipeline.state->state, observations,
                                    std::chrono::steady_clock::now());
        }
    }
}

void handle_received_chunk(LivePipeline& pipeline, const ReceivedChunk& chunk) {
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
}

void tick_live_pipeline(LivePipeline& pipeline) {
    tick_session_file(pipeline.session_file);
    stop_on_file_failure(pipeline);
    {
        const std::lock_guard lock(pipeline.state->mutex);
        update_line_rates(pipeline.state->state, std::chrono::steady_clock::now());
    }
    publish_summary(pipeline);
}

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
                break;
            }
        }
        if (open) {
            tick_live_pipeline(pipeline);
        }
    }
    while (std::optional<ReceivedChunk> chunk = pipeline.channel->try_receive()) {
        handle_received_chunk(pipeline, *chunk);
    }
    finish_live_pipeline(pipeline);
    publish_summary(pipeline);
    pipeline.consumer_running->store(false);
}

} // namespace kestrune
