#pragma once

#include "model/error.hpp"
#include "nav/session_record.hpp"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The session file of a live session: a header line, then one record line per received line,
// written through an 8 KiB buffer that is flushed four times a second and synced once a second.
// A file that the system can no longer write (full disk, quota, I/O error) is closed off at its
// last whole line and written no more; the lines it missed are counted.
namespace kestrune {

inline constexpr std::string_view kSessionHeader =
    "#kestrune-session v1 (receive time ms, source label, line as received)";
// What the header begins with: a file whose first line begins with it is a session file.
inline constexpr std::string_view kSessionHeaderMark = "#kestrune-session v1";
static_assert(kSessionHeader.starts_with(kSessionHeaderMark));
inline constexpr std::size_t kSessionBufferBytes = 8192;

// Changed by the writer and read by the status without a lock.
struct SessionCounters {
    std::atomic<std::uint64_t> bytes{0};   // header and record lines with their line feeds
    std::atomic<std::uint64_t> records{0}; // record lines handed to the writer
    std::atomic<std::uint64_t> write_errors{0};
    // Records that are not in the file because it could not be written: those lost when it
    // failed and every one handed over since.
    std::atomic<std::uint64_t> lines_lost{0};
    // Free bytes on the disk of the file as last looked at; kUnknownFreeSpace before that.
    std::atomic<std::uint64_t> disk_free_bytes{kUnknownFreeSpace};
    static constexpr std::uint64_t kUnknownFreeSpace = UINT64_MAX;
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
    int fd() const { return fd_; }
    const std::shared_ptr<SessionCounters>& counters() const { return counters_; }

    // Appends the text and a line feed; failures are counted.
    void write_line(std::string_view text);
    // False when the buffer could not be written out whole.
    bool flush();
    bool sync();

    // The system's text of the failure that ended the writing; empty while the file is written.
    const std::string& failure() const { return failure_; }
    bool failed() const { return !failure_.empty(); }
    // Flushes and syncs what it holds and writes no more: later records count as lost. The
    // reason stands in failure() unless a write failure came first.
    void close_off(std::string reason);

    std::chrono::steady_clock::time_point last_sync;

  private:
    // Writes from the start of the bytes (whole lines); the count of bytes that went out.
    std::size_t write_out(std::string_view bytes);
    void note_written(std::string_view bytes);
    void fail_with(int err);

    int fd_ = -1;
    std::filesystem::path path_;
    std::shared_ptr<SessionCounters> counters_;
    std::string buffer_;
    std::uint64_t written_bytes_ = 0; // handed to the system
    std::uint64_t whole_end_ = 0;     // offset after the last whole line handed to the system
    std::uint64_t written_lines_ = 0; // whole lines handed to the system, the header included
    std::uint64_t synced_lines_ = 0;  // of those, the ones covered by the last good sync
    std::uint64_t synced_end_ = 0;
    std::string failure_;
};

// True for the errors after which writing the file again cannot succeed.
bool is_unwritable_error(int err);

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
