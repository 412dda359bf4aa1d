/*
 * Reads input files and writes output through Linux system calls. Reading goes through
 * InputFile::open, which accepts regular files only, and then copies or maps the content. Writing
 * fills a temporary name beside the target and renames it into place once complete, so the target
 * path does not show a half-written file; StagedFolder does the like for a whole folder. System
 * failures come back as Error values, and a temporary is removed when its commit does not succeed.
 * The last function turns a failed folder creation into a message that names the place that
 * stopped it.
 */
#include "model/file_io.hpp"

#include "model/text_utf8.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <system_error>
#include <unistd.h>

namespace kestrune {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this check, assigning an object to itself would close the descriptor and go on
    // holding its number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

namespace {

// What stands at a path when it is not a regular file, in the words of ls and file(1).
std::string_view file_type_name(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "named pipe";
    }
    if (S_ISCHR(mode)) {
        return "character device";
    }
    if (S_ISBLK(mode)) {
        return "block device";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    return "special file";
}

// A folder has the system's own text; the other kinds have none.
Status require_regular(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return fail(Error::from_errno(EISDIR));
    }
    return fail(fmt::format("Not a regular file ({})", file_type_name(mode)));
}

// Returns the count read, which is less than the buffer's size only when the file ends first.
// pread leaves the descriptor's own position alone, so reads at different offsets do not disturb
// each other.
Result<std::size_t> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        // One call may deliver only a part: if 60 of 100 bytes arrive, the next asks for 40 at
        // offset + 60.
        const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal came before any byte was read; the same request is made again.
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        if (n == 0) {
            break; // the file shrank since it was opened
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A pseudo-file reports size 0 and is read to its end.
Result<std::vector<std::uint8_t>> read_to_end(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        // read moves the descriptor's position, so each turn goes on where the last one stopped.
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(Error::from_errno(errno));
        }
        if (n == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

} // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept {
    *this = std::move(other);
}

// Swapping hands this object's old mapping to `other`, whose destructor unmaps it, so each mapping
// keeps one owner.
FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    std::swap(map_, other.map_);
    std::swap(mapped_, other.mapped_);
    std::swap(copy_, other.copy_);
    return *this;
}

FileBytes::~FileBytes() {
    if (map_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(map_), mapped_);
    }
}

// The view borrows this object's bytes and must not outlive it.
std::string_view FileBytes::text() const {
    const ByteSpan all = bytes();
    return {reinterpret_cast<const char*>(all.data()), all.size()};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    // Looked at before it is opened: opening a device can have effects of its own, and
    // opening a named pipe waits for a writer.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return fail(Error::from_errno(errno));
    }
    if (auto regular = require_regular(before.st_mode); !regular) {
        return fail(std::move(regular.error()));
    }
    // O_NONBLOCK keeps the open from waiting if a named pipe has taken the path since the check,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    // The path may have been replaced between the two looks.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    if (auto regular = require_regular(info.st_mode); !regular) {
        return fail(std::move(regular.error()));
    }
    // Non-blocking mode was wanted for the open alone. A failure to switch it off is not reported.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // The size is fixed here: read_at stops at it even if the file grows later.
    return InputFile(std::move(fd), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
}

Result<std::size_t> InputFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    // An offset at or past the end yields 0 bytes, not an error, and the subtraction below cannot
    // wrap.
    if (offset >= size_) {
        return std::size_t{0};
    }
    const std::uint64_t left = size_ - offset;
    // With size 100, offset 90 and a buffer of 20, `left` is 10 and only the first 10 bytes of the
    // buffer are filled.
    if (buffer.size() > left) {
        buffer = buffer.first(static_cast<std::size_t>(left));
    }
    return pread_full(fd_.get(), offset, buffer);
}

Result<std::vector<std::uint8_t>> InputFile::read_head(std::size_t max_bytes) const {
    // The smaller value is picked in 64 bits, so the cast cannot cut it: the result is at most
    // max_bytes.
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(size_, max_bytes)));
    auto got = read_at(0, head);
    if (!got) {
        return fail(std::move(got.error()));
    }
    // Drops the zero bytes at the end if the file became shorter after it was opened.
    head.resize(*got);
    return head;
}

Result<FileBytes> InputFile::read_all() const {
    FileBytes bytes;
    if (size_ == 0) {
        return bytes;
    }
    // Matters where size_t is narrower than 64 bits.
    if (size_ > std::numeric_limits<std::size_t>::max()) {
        return fail(Error::from_errno(EFBIG));
    }
    const auto size = static_cast<std::size_t>(size_);
    // A mapped file cut short by another program faults where it was cut; a copy does not.
    // Only files too large to copy cheaply take that risk.
    if (size_ >= kMapFromBytes) {
        // The readers walk every byte: fault the pages in at once, not one at a time.
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_.get(), 0);
        if (map != MAP_FAILED) {
            // `bytes` owns the mapping from here on. It outlives the descriptor, since closing a
            // file does not unmap it.
            bytes.map_ = static_cast<const std::uint8_t*>(map);
            bytes.mapped_ = size;
            return bytes;
        }
    }
    // Small files, and file systems that cannot map: one copy in memory.
    std::vector<std::uint8_t> copy(size);
    auto got = read_at(0, copy);
    if (!got) {
        return fail(std::move(got.error()));
    }
    copy.resize(*got);
    return FileBytes(std::move(copy));
}

// Some kernel file systems report size 0 for files that do have content, so the kind of file
// system decides between the two messages. If it cannot be asked, the file counts as empty.
std::string_view InputFile::zero_size_cause() const {
    struct statfs where {};
    if (::fstatfs(fd_.get(), &where) != 0) {
        return kFileIsEmpty;
    }
    switch (static_cast<unsigned long>(where.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
        return kSystemFile;
    default:
        return kFileIsEmpty;
    }
}

Result<FileBytes> read_input_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    // A size of 0 is refused here with its cause, whereas read_file_bytes reads such a file to its
    // end.
    if (file->size() == 0) {
        return fail(std::string(file->zero_size_cause()));
    }
    return file->read_all();
}

Result<FileHead> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
    auto file = InputFile::open(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    auto bytes = file->read_head(max_bytes);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // The size is the whole file's, so the caller can tell whether the head is all of it.
    return FileHead{std::move(*bytes), file->size()};
}

// Other failures, such as a missing permission, give false, because something may still stand
// there. stat follows links, so a link that leads nowhere counts as missing.
bool path_is_missing(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

namespace {

Result<std::vector<std::uint8_t>> read_all(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    // Size 0 may be a pseudo-file with content, so it is read until the end shows itself.
    if (file->size() == 0) {
        return read_to_end(file->descriptor());
    }
    // With the largest possible limit the recorded size alone bounds the read. The result is a
    // copy in memory even for large files.
    return file->read_head(std::numeric_limits<std::size_t>::max());
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: after 60 of 100, the next call starts at byte
        // 60.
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
    // Process 812 turns track.kml into track.kml.tmp-812-0, and its next call uses 1. Keeping the
    // same folder keeps the later rename within one file system, which rename() needs.
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    return temporary;
}

// O_EXCL makes the open fail if the name is already taken, so an existing file is not written
// over.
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
    // close is checked because some file systems report a failed write only then. release() comes
    // first so that the destructor does not close the number a second time.
    if (written && ::close(fd.release()) != 0) {
        written = fail(Error::from_errno(errno));
    }
    // rename replaces an earlier file in one step; until then the target keeps its old content.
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

// A failed open is kept in status_ and reported by commit, so callers may append without checking.
// The temporary name is made from path_, as the parameter has been moved from by then; path_ must
// therefore be declared before temporary_, and that before fd_.
AtomicFileWriter::AtomicFileWriter(std::filesystem::path path, std::size_t buffer_bytes)
    : path_(std::move(path)), temporary_(temporary_path_for(path_)), fd_(open_new_file(temporary_)),
      buffer_bytes_(std::max<std::size_t>(buffer_bytes, 1)) {
    if (fd_.get() < 0) {
        status_ = fail(Error::from_errno(errno));
        return;
    }
    // Set only after the open succeeded, so the destructor does not unlink a file this writer did
    // not create.
    created_ = true;
    buffer_.reserve(buffer_bytes_);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (created_ && !committed_) {
        // The descriptor is already released when commit failed at its close or rename; the
        // temporary still has to go.
        if (fd_.get() >= 0) {
            ::close(fd_.release());
        }
        ::unlink(temporary_.c_str());
    }
}

void AtomicFileWriter::append(std::string_view text) {
    // After the first error, or after the commit, further text is dropped.
    if (!status_ || committed_) {
        return;
    }
    buffer_ += text;
    // Text is not split to fit: with a limit of 10 and 8 bytes held, adding 5 writes all 13
    // together.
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
    // Emptied after an error too, while status_ keeps that error for commit.
    buffer_.clear();
}

Status AtomicFileWriter::commit() {
    // A repeated call returns the earlier outcome and does not touch the files again.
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

// Works in two passes: every temporary is written and closed before the first rename, so a failed
// write, for example on a full disk, leaves all targets as they were.
Status write_files_whole(std::span<const FileContent> files) {
    std::vector<std::filesystem::path> temporaries;
    std::size_t renamed = 0;
    const auto undo = [&](Error error) -> Status {
        // Entries below `renamed` now stand under their final names: with three files and one
        // renamed, this removes the first target and the other two temporaries.
        for (std::size_t i = 0; i < temporaries.size(); ++i) {
            ::unlink((i < renamed ? files[i].path : temporaries[i]).c_str());
        }
        return fail(std::move(error));
    };
    for (const FileContent& file : files) {
        temporaries.push_back(temporary_path_for(file.path));
        FileDescriptor fd(open_new_file(temporaries.back()));
        if (fd.get() < 0) {
            // errno is saved before other calls can change it. The name is taken off the list
            // because this file was not created here, so undo must not unlink it.
            const int cause = errno;
            temporaries.pop_back();
            return undo(Error::from_errno(cause));
        }
        Status written = write_all(fd.get(), file.bytes);
        if (written && ::close(fd.release()) != 0) {
            written = fail(Error::from_errno(errno));
        }
        if (!written) {
            return undo(std::move(written.error()));
        }
    }
    // undo reads this same counter, so it must count only renames that succeeded.
    for (; renamed < files.size(); ++renamed) {
        if (::rename(temporaries[renamed].c_str(), files[renamed].path.c_str()) != 0) {
            return undo(Error::from_errno(errno));
        }
    }
    return {};
}

namespace {

// Moves every entry of `from` into `to`, replacing files of the same names and merging folders
// of the same names.
Status merge_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code code;
    // The error_code forms do not throw; a failure ends the loop and is checked after it.
    for (std::filesystem::directory_iterator it(from, code);
         !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
        const std::filesystem::path target = to / it->path().filename();
        std::error_code kind;
        // symlink_status looks at the link itself, so entries are not moved through a linked
        // target into a folder elsewhere.
        if (it->is_directory(kind) &&
            std::filesystem::is_directory(std::filesystem::symlink_status(target, kind))) {
            if (Status merged = merge_folder(it->path(), target); !merged) {
                return merged;
            }
        } else if (::rename(it->path().c_str(), target.c_str()) != 0) {
            return fail(Error::from_errno(errno));
        }
    }
    if (code) {
        return fail(Error::from_error_code(code));
    }
    return {};
}

} // namespace

Result<StagedFolder> StagedFolder::create(std::filesystem::path final_path, Earlier earlier) {
    // A bare name such as "tiles" has no parent part and is staged in the current folder.
    const std::filesystem::path parent =
        final_path.has_parent_path() ? final_path.parent_path() : std::filesystem::path(".");
    if (Status made = kestrune::create_directories(parent); !made) {
        return fail(std::move(made.error()));
    }
    // Something other than a folder in the product's place fails now, not after the work.
    struct stat in_place {};
    // lstat does not follow links, so even a link to a folder is refused. If nothing is there,
    // lstat fails and the work goes on.
    if (::lstat(final_path.c_str(), &in_place) == 0 && !S_ISDIR(in_place.st_mode)) {
        return fail(Error::from_errno(ENOTDIR));
    }
    static std::atomic<unsigned> counter{0};
    // For out/tiles, process 812 stages in out/.tiles.partial-812-0. As a sibling it lies in the
    // folder that the final rename writes to.
    std::filesystem::path staging =
        parent / fmt::format(".{}.partial-{}-{}", final_path.filename().string(), ::getpid(),
                             counter.fetch_add(1));
    // mkdir fails if the name exists, so a folder left from another run is not reused.
    if (::mkdir(staging.c_str(), 0755) != 0) {
        return fail(Error::from_errno(errno));
    }
    return StagedFolder(std::move(final_path), std::move(staging), earlier);
}

// Ownership of the staging folder is taken from `other`, whose destructor then leaves it alone.
StagedFolder::StagedFolder(StagedFolder&& other) noexcept
    : final_(std::move(other.final_)), staging_(std::move(other.staging_)),
      earlier_(other.earlier_), owned_(std::exchange(other.owned_, false)) {}

StagedFolder::~StagedFolder() {
    if (owned_) {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
    }
}

// Puts the staged folder in place by merging into an earlier one or by swapping it in. A failure
// leaves owned_ set, so the destructor still removes the staging folder; after a success, another
// call does nothing.
Status StagedFolder::commit() {
    if (!owned_) {
        return {};
    }
    // An earlier folder of the same name is moved aside first: rename() replaces only an
    // empty one.
    std::filesystem::path earlier;
    std::error_code code;
    const bool in_place =
        std::filesystem::is_directory(std::filesystem::symlink_status(final_, code));
    if (in_place && earlier_ == Earlier::merge) {
        if (Status merged = merge_folder(staging_, final_); !merged) {
            return merged;
        }
        // The entries have been moved by now, so only remains of the staging folder are deleted,
        // and failing to do so does not fail the commit.
        owned_ = false;
        std::filesystem::remove_all(staging_, code);
        return {};
    }
    if (in_place) {
        earlier = staging_;
        earlier += ".earlier";
        if (::rename(final_.c_str(), earlier.c_str()) != 0) {
            return fail(Error::from_errno(errno));
        }
    }
    if (::rename(staging_.c_str(), final_.c_str()) != 0) {
        // Saved first, because the rename that puts the earlier folder back can overwrite errno.
        const int cause = errno;
        if (!earlier.empty()) {
            ::rename(earlier.c_str(), final_.c_str());
        }
        return fail(Error::from_errno(cause));
    }
    owned_ = false;
    // The earlier folder is deleted only after the new one stands in its place.
    if (!earlier.empty()) {
        std::filesystem::remove_all(earlier, code);
    }
    return {};
}

// A folder that already exists counts as success.
Status create_directories(const std::filesystem::path& path) {
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        return fail(Error::from_error_code(code));
    }
    return {};
}

namespace {

// The longest leading part of `folder` that exists (followed through links), and the error of
// the first part after it that does not; empty when not even the first part can be looked at.
std::filesystem::path existing_part(const std::filesystem::path& folder) {
    std::filesystem::path existing;
    std::filesystem::path walked;
    for (const std::filesystem::path& part : folder.lexically_normal()) {
        // A trailing slash yields an empty last part, which names no further folder.
        if (part.empty()) {
            continue;
        }
        walked /= part;
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0) {
            break;
        }
        // Recorded before the folder test, so a file in the way is returned too and the caller can
        // name it.
        existing = walked;
        if (!S_ISDIR(info.st_mode)) {
            break;
        }
    }
    return existing;
}

} // namespace

// Looks at the path after the failure and replaces the system's text where a clearer reason can be
// given; otherwise the system error is returned unchanged. For a/b/c where only a exists, the
// message speaks of a.
Error folder_creation_failure(const std::filesystem::path& folder, const Error& system_error) {
    const std::filesystem::path existing = existing_part(folder);
    if (existing.empty()) {
        return system_error;
    }
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0) {
        return system_error;
    }
    const std::string where = path_display_text(existing);
    if (!S_ISDIR(info.st_mode)) {
        return Error(where + " is a file, not a folder");
    }
    if (existing == folder.lexically_normal()) {
        return system_error; // the folder is there after all: the system's reason stands
    }
    // The next part is missing inside a folder that exists: creating it failed there.
    const std::string text = system_error.full_text();
    // An Error holds only text, so the reason is found by searching for the system's own wording
    // of each code.
    const auto names = [&text](int error_number) {
        return text.find(std::generic_category().message(error_number)) != std::string::npos;
    };
    if (names(ENOENT)) {
        return Error("no folder can be made inside " + where);
    }
    if (names(EROFS)) {
        return Error(where + " is on a read-only disk");
    }
    if (names(EACCES) || names(EPERM)) {
        return Error("no permission to make a folder inside " + where);
    }
    return system_error;
}

} // namespace kestrune
