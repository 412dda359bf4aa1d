#pragma once

#include "channels/channel_discovery.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The last opened recording, kept ready for the commands that inspect, preview, tune or check
// the same input one after the other.
namespace kestrune {

// One opened recording: built once, then only read, shared by every command holding it.
struct LoadedRecording {
    SonarLog raw;
    SonarLog prepared; // range-normalised; an equal copy of raw when nothing changes
    std::string label; // the format's display name, or the demo's label
    ChannelDiscovery discovery;
};

using SharedRecording = std::shared_ptr<const LoadedRecording>;

// A one-entry cache keyed by the input name exactly as given and the file's modification
// stamp. The lock is held only to look up and to swap, never while a recording is built.
class RecordingCache {
  public:
    using Builder = std::function<Result<LoadedRecording>(std::string_view name)>;

    explicit RecordingCache(Builder builder);

    Result<SharedRecording> open(std::string_view name);

  private:
    struct Entry {
        std::string name;
        std::optional<std::int64_t> stamp;
        SharedRecording recording;
    };
    Builder builder_;
    std::mutex mutex_;
    std::optional<Entry> entry_;
};

// The file's last-modification time in the file system's units; none when unreadable.
std::optional<std::int64_t> file_stamp(std::string_view name);

// Parses (or generates) and prepares a recording without any caching.
Result<LoadedRecording> build_loaded_recording(std::string_view name);

// The process-wide cache.
Result<SharedRecording> open_recording_cached(std::string_view name);

} // namespace kestrune
