#include "model/file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return fail(Error::from_errno(EISDIR));
    }
    std::vector<std::uint8_t> bytes;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// A name beside `path` that no other writer of this process uses at the same time.
std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = path;
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    return temporary;
}

int open_new_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

} // namespace

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
    return read_all(path);
}

Result<std::string> read_file_text(const std::filesystem::path& path) {
    auto bytes = read_all(path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    return std::string(bytes->begin(), bytes->end());
}

Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path temporary = temporary_path_for(path);
    FileDescriptor fd(open_new_file(temporary));
    if (fd.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    auto written = write_all(fd.get(), bytes);
    if (written && ::close(fd.release()) != 0) {
        written = fail(Error::from_errno(errno));
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = fail(Error::from_errno(errno));
    }
    if (!written) {
        ::unlink(temporary.c_str());
    }
    return written;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view text) {
    return write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, std::size_t buffer_bytes)
    : path_(std::move(path)), temporary_(temporary_path_for(path_)), fd_(open_new_file(temporary_)),
      buffer_bytes_(std::max<std::size_t>(buffer_bytes, 1)) {
    if (fd_.get() < 0) {
        status_ = fail(Error::from_errno(errno));
        return;
    }
    created_ = true;
    buffer_.reserve(buffer_bytes_);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (created_ && !committed_) {
        if (fd_.get() >= 0) {
            ::close(fd_.release());
        }
        ::unlink(temporary_.c_str());
    }
}

void AtomicFileWriter::append(std::string_view text) {
    if (!status_ || committed_) {
        return;
    }
    buffer_ += text;
    if (buffer_.size() >= buffer_bytes_) {
        flush();
    }
}

void AtomicFileWriter::flush() {
    if (status_ && !buffer_.empty()) {
        status_ =
            write_all(fd_.get(), std::span(reinterpret_cast<const std::uint8_t*>(buffer_.data()),
                                           buffer_.size()));
    }
    buffer_.clear();
}

Status AtomicFileWriter::commit() {
    if (committed_ || !status_) {
        return status_;
    }
    flush();
    if (status_ && ::close(fd_.release()) != 0) {
        status_ = fail(Error::from_errno(errno));
    }
    if (status_ && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        status_ = fail(Error::from_errno(errno));
    }
    committed_ = status_.has_value();
    return status_;
}

Status create_directories(const std::filesystem::path& path) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        return fail(Error::from_error_code(code));
    }
    return {};
}

} // namespace kestrune
