#pragma once

#include "nav/feed.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea_live/live_channel.hpp"
#include "nav/nmea_live/live_state.hpp"
#include "nav/nmea_live/session_file.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The consumer of a live session: cuts each source's bytes into lines, records them in the
// session file, counts and decodes them, and keeps the shared state current. A session file
// that cannot be written stops the session.
namespace kestrune {

// What one source may write of lines that are neither NMEA sentences nor magnetometer readings:
// a steady allowance of record bytes a second with a burst on top (enough for the learning of a
// magnetometer rule and for any text instrument on a serial line), so that a broken peer cannot
// fill the disk at link speed. Lines over it are counted, not written.
inline constexpr double kOtherLineBytesPerS = 16.0 * 1024.0;
inline constexpr double kOtherLineBurstBytes = 1024.0 * 1024.0;

struct OtherLineAllowance {
    double bytes = kOtherLineBurstBytes;
    std::optional<LiveInstant> refilled_at;
};

// True when a line of this many bytes may still be written; takes them from the allowance.
bool take_other_line_allowance(OtherLineAllowance& allowance, std::size_t bytes, LiveInstant now);

// NMEA sentences (whatever their checksum) and lines that the magnetometer rule in force reads.
bool is_feed_line(const SessionLine& line, FeedClassifier& classifier);

struct LivePipeline {
    SessionFile session_file;
    std::shared_ptr<SharedLiveState> state;
    std::map<std::string, LineSplitter> splitters; // one per source label
    FeedClassifier classifier;
    std::uint64_t overflow_lines = 0;
    std::shared_ptr<LiveChannel> channel;
    std::shared_ptr<std::atomic<bool>> consumer_running;
    // The session's stop flag, raised when the session file can no longer be written.
    std::shared_ptr<std::atomic<bool>> stop;
    bool failure_published = false;
    std::map<std::string, OtherLineAllowance> other_allowances; // by source label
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
