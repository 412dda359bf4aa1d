#pragma once

#include "nav/feed.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea_live/live_channel.hpp"
#include "nav/nmea_live/live_state.hpp"
#include "nav/nmea_live/session_file.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The consumer of a live session: cuts each source's bytes into lines, records them in the
// session file, counts and decodes them, and keeps the shared state current.
namespace kestrune {

struct LivePipeline {
    SessionFile session_file;
    std::shared_ptr<SharedLiveState> state;
    std::map<std::string, LineSplitter> splitters; // one per source label
    FeedClassifier classifier;
    std::uint64_t overflow_lines = 0;
    std::shared_ptr<LiveChannel> channel;
    std::shared_ptr<std::atomic<bool>> consumer_running;
};

// The consumer thread's whole life: returns once the channel has closed and everything queued
// is recorded, the last partial lines included.
void live_consumer_loop(LivePipeline& pipeline);

void handle_received_chunk(LivePipeline& pipeline, const ReceivedChunk& chunk);
// Writes and counts every line, then decodes them in order.
void dispatch_session_lines(LivePipeline& pipeline, const std::vector<SessionLine>& lines);
// Flushes the session file, updates the line rates and publishes the decoder summary.
void tick_live_pipeline(LivePipeline& pipeline);
// End of input for the splitters, the decoder and the session file.
void finish_live_pipeline(LivePipeline& pipeline);

} // namespace kestrune
