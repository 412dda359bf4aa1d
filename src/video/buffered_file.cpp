/*
 * Gathers written bytes in memory and hands them to a POSIX descriptor once the buffer cannot take
 * more. A caller starts with create, mixes write, flush and seek freely, and ends with commit,
 * after which the object is spent. The value -1 in fd_ marks an object that owns no file, and the
 * destructor, move constructor and commit all depend on it.
 */
#include "video/buffered_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kestrune {

Result<BufferedFile> BufferedFile::create(const std::filesystem::path& path,
                                          std::size_t buffer_size) {
    std::filesystem::path temp = path;
    temp += ".partial";
    // O_TRUNC empties a leftover temporary file from an earlier run. The suffix is appended to the
    // full path, so both names share a directory and the later rename stays within it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(Error::from_errno(errno));
    }
    return BufferedFile(fd, path, std::move(temp), buffer_size);
}

// A buffer size of 0 becomes 1, with which any non-empty write goes straight to the file.
BufferedFile::BufferedFile(int fd, std::filesystem::path final_path,
                           std::filesystem::path temp_path, std::size_t buffer_size)
    : fd_(fd), final_path_(std::move(final_path)), temp_path_(std::move(temp_path)),
      capacity_(buffer_size == 0 ? 1 : buffer_size) {
    buffer_.reserve(capacity_);
}

// Setting the source's descriptor to -1 stops its destructor from closing and deleting the file
// this object now owns.
BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), final_path_(std::move(other.final_path_)),
      temp_path_(std::move(other.temp_path_)), buffer_(std::move(other.buffer_)),
      capacity_(other.capacity_) {}

BufferedFile::~BufferedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove(temp_path_, ignored);
    }
}

namespace {

Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // The call was interrupted before writing anything, so it is repeated; a short write
            // instead advances the pointer and loops for the rest.
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

} // namespace

Status BufferedFile::write(std::span<const std::uint8_t> bytes) {
    // Earlier bytes must reach the file before a large block bypasses the buffer, or the order
    // would change. With capacity 100 and 60 bytes held, a write of 50 flushes the 60 and buffers
    // the 50.
    if (buffer_.size() + bytes.size() > capacity_) {
        if (Status flushed = flush(); !flushed) {
            return flushed;
        }
    }
    if (bytes.size() >= capacity_) {
        return write_all(fd_, bytes.data(), bytes.size());
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

Status BufferedFile::flush() {
    if (buffer_.empty()) {
        return {};
    }
    Status status = write_all(fd_, buffer_.data(), buffer_.size());
    // Cleared on failure too, so the bytes are not retried.
    buffer_.clear();
    return status;
}

Status BufferedFile::seek(std::uint64_t offset) {
    // Buffered bytes belong at the old offset and must be written before it moves.
    if (Status flushed = flush(); !flushed) {
        return flushed;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

Status BufferedFile::commit() {
    if (Status flushed = flush(); !flushed) {
        return flushed;
    }
    // Synced before the rename so the final name does not appear ahead of its data. Up to here a
    // failure leaves fd_ set, and the destructor cleans up.
    if (::fsync(fd_) != 0) {
        return fail(Error::from_errno(errno));
    }
    // Given up before closing, since a descriptor must not be closed twice. The destructor now
    // does nothing, so the failure paths below remove the temporary file themselves.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        // Saved because the removal may change errno.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(temp_path_, ignored);
        return fail(Error::from_errno(error));
    }
    std::error_code code;
    std::filesystem::rename(temp_path_, final_path_, code);
    if (code) {
        std::error_code ignored;
        std::filesystem::remove(temp_path_, ignored);
        return fail(Error::from_error_code(code));
    }
    return {};
}

} // namespace kestrune
