#pragma once

#include "model/error.hpp"
#include "nav/session_record.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The session file of a live session: a header line, then one record line per received line,
// written through an 8 KiB buffer that is flushed four times a second and synced once a second.
namespace kestrune {

inline constexpr std::string_view kSessionHeader =
    "#kestrune-session v1 (receive time ms, source label, line as received)";
inline constexpr std::size_t kSessionBufferBytes = 8192;

// Changed by the writer and read by the status without a lock.
struct SessionCounters {
    std::atomic<std::uint64_t> bytes{0};   // header and record lines with their line feeds
    std::atomic<std::uint64_t> records{0}; // record lines handed to the writer
    std::atomic<std::uint64_t> write_errors{0};
};

// Owned by the consumer thread alone. Closing happens when the record is destroyed.
class SessionFile {
  public:
    SessionFile(int fd, std::filesystem::path path, std::shared_ptr<SessionCounters> counters);
    SessionFile(SessionFile&& other) noexcept;
    SessionFile& operator=(SessionFile&&) = delete;
    SessionFile(const SessionFile&) = delete;
    ~SessionFile();

    const std::filesystem::path& path() const { return path_; }
    const std::shared_ptr<SessionCounters>& counters() const { return counters_; }

    // Appends the text and a line feed; failures are counted.
    void write_line(std::string_view text);
    // False when the buffer could not be written out whole.
    bool flush();
    bool sync();

    std::chrono::steady_clock::time_point last_sync;

  private:
    bool write_all(std::string_view bytes);

    int fd_ = -1;
    std::filesystem::path path_;
    std::shared_ptr<SessionCounters> counters_;
    std::string buffer_;
};

// "session-YYYYMMDD-HHMMSS.nmealog" for the start time, or with "-N" before the extension.
std::string session_file_name(std::int64_t unix_seconds, unsigned number);

// Creates the folder with its parents and a new session file under a name that is not taken,
// and writes the header. The error is the system's.
Result<SessionFile> open_session_file(const std::filesystem::path& folder,
                                      std::shared_ptr<SessionCounters> counters);

// One record line; the system clock stands in for a missing receive time.
void write_session_record(SessionFile& file, const SessionLine& line);
// Flushes, and syncs when a second has passed since the last sync.
void tick_session_file(SessionFile& file);
// Flushes and syncs at the end of the session.
void finish_session_file(SessionFile& file);

// The system clock as Unix seconds with fractions; 0 before 1970.
double unix_now_seconds();

} // namespace kestrune
