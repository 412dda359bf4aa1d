#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"

#include <algorithm>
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
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Where whole-file reads switch from a copy to a mapping.
inline constexpr std::uint64_t kMapFromBytes = 64ULL << 20;

// The cause given for a file without a single byte.
inline constexpr std::string_view kFileIsEmpty = "File is empty";
// The cause given for the system's own files (/proc, /sys): they report size 0 whatever they
// hold, and are no recordings.
inline constexpr std::string_view kSystemFile = "Not a regular file (system file)";

// A file's whole content: files of kMapFromBytes and more mapped read-only (no copy in
// memory), smaller ones, and those on file systems that cannot map, copied into memory. Its
// length is the file's size when it was opened.
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(std::vector<std::uint8_t> copy) : copy_(std::move(copy)) {}
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    ByteSpan bytes() const { return map_ != nullptr ? ByteSpan(map_, mapped_) : ByteSpan(copy_); }
    std::string_view text() const;
    std::size_t size() const { return bytes().size(); }

  private:
    friend class InputFile;
    const std::uint8_t* map_ = nullptr;
    std::size_t mapped_ = 0;
    std::vector<std::uint8_t> copy_;
};

// A regular file opened for reading. Opening refuses anything else before a byte is read,
// with the operating system's text where there is one: a missing file, a symlink loop ("Too
// many levels of symbolic links (os error 40)"), a folder ("Is a directory (os error 21)"), a
// named pipe, a device or a socket ("Not a regular file (named pipe)"). A named pipe never
// blocks the open, and a device is never opened at all. The size is fixed when the file is
// opened: no read goes past it, whatever happens to the file afterwards.
class InputFile {
  public:
    static Result<InputFile> open(const std::filesystem::path& path);

    std::uint64_t size() const { return size_; }
    // Fills `buffer` from `offset` on, stopping at the size fixed at open; returns the number
    // of bytes read (fewer than asked only at that size, or where the file has shrunk since).
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // The first min(size, max_bytes) bytes.
    Result<std::vector<std::uint8_t>> read_head(std::size_t max_bytes) const;
    // The whole file (an empty file gives no bytes).
    Result<FileBytes> read_all() const;
    int descriptor() const { return fd_.get(); }
    // Why a file of size 0 cannot be an input: kFileIsEmpty, or kSystemFile for a file of the
    // system's own file systems, which is not empty for all its size.
    std::string_view zero_size_cause() const;

  private:
    InputFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    FileDescriptor fd_;
    std::uint64_t size_ = 0;
};

// The whole of an input file, checked as InputFile::open does; a file without a byte fails
// with "File is empty". The error is the cause alone, without the path.
Result<FileBytes> read_input_file(const std::filesystem::path& path);

// What a content test looks at: the first bytes of a file and the size it had when opened.
struct FileHead {
    std::vector<std::uint8_t> bytes; // the first min(file_size, the size asked for) bytes
    std::uint64_t file_size = 0;

    ByteSpan first(std::size_t count) const {
        return ByteSpan(bytes).first(std::min(count, bytes.size()));
    }
};

// The head of a checked input file (see InputFile::open); an empty file gives no bytes.
Result<FileHead> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// True when nothing is there: the path, or a folder on its way, does not exist. A path that
// exists but cannot be looked at (a symlink loop, no permission) is not missing.
bool path_is_missing(const std::filesystem::path& path);

// The whole file in memory, checked as InputFile::open does. A file that reports size 0 is
// read to its end, so that the system's pseudo-files (/proc) keep their content. The error is
// the operating system's text, without the path: callers add their own context ("read
// <path>").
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

// One file of a product that is written in several files.
struct FileContent {
    std::filesystem::path path;
    std::span<const std::uint8_t> bytes;
};

// Writes every file under a temporary name first and renames them into place only when all of
// them were written, so that a product of several files appears whole or not at all. On
// failure nothing of this call is left on disk; the error is the operating system's text.
Status write_files_whole(std::span<const FileContent> files);

// A folder product built under a hidden name beside its place, so that the folder appears
// whole or not at all: commit() renames it into place (replacing an earlier folder of that
// name); without a successful commit it is removed with everything in it.
class StagedFolder {
  public:
    // What the commit does with an earlier folder in the product's place: replace it whole, or
    // keep its other files and replace only those of the same names.
    enum class Earlier { replace, merge };

    // Creates the missing parents of `final_path` and the hidden folder beside it; a file in
    // the product's place fails at once ("Not a directory"). The error is the operating
    // system's text.
    static Result<StagedFolder> create(std::filesystem::path final_path,
                                       Earlier earlier = Earlier::replace);
    StagedFolder(StagedFolder&& other) noexcept;
    StagedFolder& operator=(StagedFolder&&) = delete;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    ~StagedFolder();

    // Where the product's files are written until the commit.
    const std::filesystem::path& path() const { return staging_; }
    Status commit();

  private:
    StagedFolder(std::filesystem::path final_path, std::filesystem::path staging, Earlier earlier)
        : final_(std::move(final_path)), staging_(std::move(staging)), earlier_(earlier) {}

    std::filesystem::path final_;
    std::filesystem::path staging_;
    Earlier earlier_ = Earlier::replace;
    bool owned_ = true;
};

// Creates the folder and its missing parents; the error is the operating system's text.
Status create_directories(const std::filesystem::path& path);

// Why a folder the user named could not be made, in the user's words where the system's are
// misleading: a file on the way ("<path> is a file, not a folder"), a place that takes no new
// folders (/proc, /sys: "no folder can be made inside <path>"), a folder without write
// permission or on a read-only disk. Any other failure keeps the system's text.
Error folder_creation_failure(const std::filesystem::path& folder, const Error& system_error);

} // namespace kestrune
