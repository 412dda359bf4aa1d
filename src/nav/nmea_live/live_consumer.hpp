#pragma once

#include "nav/feed.hpp"
#include "nav/feed_classifier.hpp"
#include "nav/nmea_live/live_channel.hpp"
#include "nav/nmea_live/live_state.hpp"
#include "nav/nmea_live/session_file.hpp"

#include <atomic>
#include <functional>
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

// What one source may write of all its lines: far above what instruments send (a 10 Hz GNSS
// receiver with every sentence type sends a few KiB a second, a serial line at 115,200 baud
// at most 11.25 KiB), so that only a broken or hostile peer meets it, whatever its lines look
// like. Lines over it are counted, not written.
inline constexpr double kSourceLineBytesPerS = 64.0 * 1024.0;
inline constexpr double kSourceLineBurstBytes = 4.0 * 1024.0 * 1024.0;

// The session stops before the disk of its file has less than this free, so that a long or
// noisy session never fills the user's disk.
inline constexpr std::uint64_t kFreeSpaceFloorBytes = 128ULL << 20;
// Free space is looked at every tick, and after this many bytes were handed to the file.
inline constexpr std::uint64_t kFreeSpaceCheckBytes = 1ULL << 20;

// A steady rate of record bytes a second with a burst on top; starts full.
struct ByteAllowance {
    double per_s = kOtherLineBytesPerS;
    double burst = kOtherLineBurstBytes;
    double bytes = burst;
    std::optional<LiveInstant> refilled_at = std::nullopt;
};

// True when a line of this many bytes may still be written; takes them from the allowance.
bool take_allowance(ByteAllowance& allowance, std::size_t bytes, LiveInstant now);

// The free bytes of the file system that holds the open session file; nothing when unknown.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const SessionFile&)>;
std::optional<std::uint64_t> session_disk_free_bytes(const SessionFile& file);

// The bounds of what a session writes.
struct LiveLimits {
    double source_bytes_per_s = kSourceLineBytesPerS;
    double source_burst_bytes = kSourceLineBurstBytes;
    std::uint64_t free_space_floor = kFreeSpaceFloorBytes;
    FreeSpaceProbe free_space = session_disk_free_bytes;
};

// "only 97 MB left on the disk of the session file, below the 128 MB a session keeps free";
// nothing while there is room or the free space is unknown.
std::optional<std::string> low_disk_text(std::optional<std::uint64_t> free_bytes,
                                         std::uint64_t floor);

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
    LiveLimits limits;
    bool failure_published = false;
    std::map<std::string, ByteAllowance> other_allowances;  // by source label
    std::map<std::string, ByteAllowance> source_allowances; // by source label
    std::uint64_t bytes_at_space_check = 0;
};

LivePipeline new_live_pipeline(SessionFile file, std::shared_ptr<SharedLiveState> state,
                               FeedClassifier classifier, std::shared_ptr<LiveChannel> channel,
                               std::shared_ptr<std::atomic<bool>> consumer_running,
                               std::shared_ptr<std::atomic<bool>> stop, LiveLimits limits = {});

// The consumer thread's whole life: returns once the channel has closed and everything queued
// is recorded, the last partial lines included.
void live_consumer_loop(LivePipeline& pipeline);

void handle_received_chunk(LivePipeline& pipeline, const ReceivedChunk& chunk);
// Writes and counts every line, then decodes them in order.
void dispatch_session_lines(LivePipeline& pipeline, const std::vector<SessionLine>& lines);
// Flushes the session file, looks at the free space, updates the line rates and publishes the
// decoder summary.
void tick_live_pipeline(LivePipeline& pipeline);
// End of input for the splitters, the decoder and the session file.
void finish_live_pipeline(LivePipeline& pipeline);

} // namespace kestrune
