/*
 * Appends records to a log through a buffer in memory and keeps count of what the system has taken
 * and what a sync has confirmed. Lines go from the record writer into the buffer and on a flush to
 * the descriptor; offsets and line counts move on as bytes go out. An error that will not pass has
 * the file cut back to a line end and sets the failure text, which is also the flag that makes
 * later writes, flushes and syncs return at once. The count of lost lines is worked out from these
 * figures and the record counter.
 */
#include "nav/nmea_live/session_file.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

namespace kestrune {

SessionFile::SessionFile(int fd, std::filesystem::path path,
                         std::shared_ptr<SessionCounters> counters)
    : last_sync(std::chrono::steady_clock::now()), fd_(fd), path_(std::move(path)),
      counters_(std::move(counters)) {
    buffer_.reserve(kSessionBufferBytes);
}

SessionFile::SessionFile(SessionFile&& other) noexcept
    : last_sync(other.last_sync), fd_(other.fd_), path_(std::move(other.path_)),
      counters_(std::move(other.counters_)), buffer_(std::move(other.buffer_)),
      written_bytes_(other.written_bytes_), whole_end_(other.whole_end_),
      written_lines_(other.written_lines_), synced_lines_(other.synced_lines_),
      synced_end_(other.synced_end_), failure_(std::move(other.failure_)) {
    // The descriptor has a new owner; without this the destructor of the emptied object would
    // close it.
    other.fd_ = -1;
}

SessionFile::~SessionFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool is_unwritable_error(int err) {
    return err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG;
}

// Call it once for bytes that went out, in file order. With 100 bytes written before, "ab\ncd"
// adds one line, puts whole_end_ at 103 and written_bytes_ at 105: the two differ while a line is
// half out.
void SessionFile::note_written(std::string_view bytes) {
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        ++written_lines_;
        whole_end_ = written_bytes_ + at + 1;
    }
    written_bytes_ += bytes.size();
}

std::size_t SessionFile::write_out(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes nothing sets no errno; it counts as a full disk, or the loop
            // might never end.
            const int err = n < 0 ? errno : ENOSPC;
            note_written(bytes.substr(0, done));
            if (is_unwritable_error(err)) {
                fail_with(err);
            }
            return done;
        }
        done += static_cast<std::size_t>(n);
    }
    note_written(bytes);
    return done;
}

// Cuts a half-written last line off, keeps what the system holds, and counts every record
// handed over that is not in the file.
void SessionFile::fail_with(int err) {
    failure_ = std::system_category().message(err);
    buffer_.clear();
    // The count falls back to the last good sync when the cut or the sync fails, since nothing
    // later is certain to be on the disk.
    std::uint64_t kept_lines = written_lines_;
    if (written_bytes_ != whole_end_ && ::ftruncate(fd_, static_cast<off_t>(whole_end_)) != 0) {
        kept_lines = synced_lines_;
    }
    if (::fsync(fd_) != 0) {
        kept_lines = std::min(kept_lines, synced_lines_);
        (void)::ftruncate(fd_, static_cast<off_t>(synced_end_));
    }
    // With the header and 9 records kept and 12 handed over, 3 are lost. The total is stored, not
    // added, because it covers the whole session so far.
    const std::uint64_t kept_records = kept_lines > 0 ? kept_lines - 1 : 0; // the header
    const std::uint64_t records = counters_->records.load();
    counters_->lines_lost.store(records > kept_records ? records - kept_records : 0);
}

bool SessionFile::flush() {
    if (failed()) {
        return false;
    }
    if (buffer_.empty()) {
        return true;
    }
    // An error that may pass leaves the file in use: if 5000 of 8000 bytes went out, the other
    // 3000 stay at the front, and the next flush goes on from there, even in mid-line.
    const std::size_t done = write_out(buffer_);
    if (failed()) {
        return false;
    }
    // Keep what was not written for the next attempt.
    buffer_.erase(0, done);
    return buffer_.empty();
}

void SessionFile::close_off(std::string reason) {
    if (failed()) {
        return;
    }
    if (!flush() || !sync()) {
        counters_->write_errors.fetch_add(1, std::memory_order_relaxed);
    }
    if (!failed()) {
        // A write failure above has set its own text and count, and skips this. The reason must
        // not be empty, since failed() goes by it.
        failure_ = std::move(reason);
        // Lines the system did not take are lost with the buffer.
        counters_->lines_lost.fetch_add(
            static_cast<std::uint64_t>(std::ranges::count(buffer_, '\n')),
            std::memory_order_relaxed);
        buffer_.clear();
    }
}

bool SessionFile::sync() {
    if (failed()) {
        return false;
    }
    if (::fsync(fd_) != 0) {
        if (is_unwritable_error(errno)) {
            fail_with(errno);
        }
        return false;
    }
    synced_lines_ = written_lines_;
    // The end of the last whole line, not of all bytes, so that a later cut back to it leaves no
    // partial line.
    synced_end_ = whole_end_;
    return true;
}

void SessionFile::write_line(std::string_view text) {
    if (failed()) {
        return;
    }
    // With 8000 bytes held, a text of 200 needs 201 and the buffer is flushed first. A text of
    // 8192 needs 8193, more than the buffer takes, and goes out directly, but only once the flush
    // has emptied the buffer, so that the order holds.
    const std::size_t needed = text.size() + 1;
    bool ok = true;
    if (buffer_.size() + needed > kSessionBufferBytes) {
        ok = flush();
    }
    if (ok && needed > kSessionBufferBytes) {
        std::string line(text);
        line += '\n';
        ok = write_out(line) == line.size();
    } else if (ok) {
        buffer_.append(text);
        buffer_ += '\n';
    }
    if (ok) {
        counters_->bytes.fetch_add(needed, std::memory_order_relaxed);
    } else {
        counters_->write_errors.fetch_add(1, std::memory_order_relaxed);
    }
}

std::string session_file_name(std::int64_t unix_seconds, unsigned number) {
    // Times before 1970 count as 0, and the name is in UTC: -5 with number 2 gives
    // "session-19700101-000000-2.nmealog".
    const std::time_t t = static_cast<std::time_t>(unix_seconds < 0 ? 0 : unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string name = fmt::format("session-{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (number >= 2) {
        name += fmt::format("-{}", number);
    }
    return name + ".nmealog";
}

double unix_now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    return seconds > 0.0 ? seconds : 0.0;
}

Result<SessionFile> open_session_file(const std::filesystem::path& folder,
                                      std::shared_ptr<SessionCounters> counters) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(ec.message());
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t start = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    for (unsigned number = 1;; ++number) {
        std::filesystem::path path = folder / session_file_name(start, number);
        // O_EXCL makes the check and the creation one step, so an existing session is not
        // overwritten; a taken name leads to the next number with the same start time.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int err = errno;
            if (err == EEXIST) {
                continue;
            }
            return fail(std::system_category().message(err));
        }
        SessionFile file(fd, std::move(path), std::move(counters));
        file.write_line(kSessionHeader);
        (void)file.flush(); // a failed flush of the header is not counted
        return file;
    }
}

void write_session_record(SessionFile& file, const SessionLine& line) {
    // Counted first, so that a write that ends the file counts its own record as lost.
    file.counters()->records.fetch_add(1, std::memory_order_relaxed);
    if (file.failed()) {
        // The losses up to the failure are counted already; each later record adds one.
        file.counters()->lines_lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const double receive_time = line.receive_time ? *line.receive_time : unix_now_seconds();
    const LinePayload payload{line.binary ? LinePayload::Kind::Binary : LinePayload::Kind::Text,
                              line.payload};
    file.write_line(format_session_record(receive_time, line.label, payload));
}

void tick_session_file(SessionFile& file) {
    if (file.failed()) {
        return;
    }
    if (!file.flush()) {
        file.counters()->write_errors.fetch_add(1, std::memory_order_relaxed);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - file.last_sync >= std::chrono::seconds(1)) {
        (void)file.sync();
        // Set even if the sync failed: the next try comes a second later, not at the next tick.
        file.last_sync = now;
    }
}

void finish_session_file(SessionFile& file) {
    if (file.failed()) {
        return;
    }
    if (!file.flush() || !file.sync()) {
        file.counters()->write_errors.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace kestrune
