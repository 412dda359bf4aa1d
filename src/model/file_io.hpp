#pragma once

#include "model/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

// Owns an open file descriptor (negative: none) and closes it.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The whole file in memory. The error is the operating system's text, without the path:
// callers add their own context ("read <path>").
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);
Result<std::string> read_file_text(const std::filesystem::path& path);

// Writes the whole content under a temporary name in the same folder, then renames it into
// place, so a failed write never leaves a partial file behind.
Status write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Status write_file_atomic(const std::filesystem::path& path, std::string_view text);

// Streams a file under a temporary name in the same folder through a buffer of
// `buffer_bytes`, for contents too large to build in memory first. commit() writes what is
// left, closes the file and renames it into place; without a successful commit the temporary
// file is removed. The first failure (create, write, close, rename) is kept and reported by
// commit(); appends after it do nothing.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(std::filesystem::path path, std::size_t buffer_bytes = 8192);
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    void append(std::string_view text);
    bool failed() const { return !status_; }
    Status commit();

  private:
    void flush();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    FileDescriptor fd_;
    std::size_t buffer_bytes_;
    std::string buffer_;
    Status status_;
    bool created_ = false;
    bool committed_ = false;
};

// Creates the folder and its missing parents; the error is the operating system's text.
Status create_directories(const std::filesystem::path& path);

} // namespace kestrune
