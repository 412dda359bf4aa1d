/*
 * Chooses the log's folder, opens the log under ownership checks, appends lines to it and reads
 * back what a run added. The checks are made on open descriptors, so they hold for the very file
 * that is written later, even if its name is changed meanwhile. For a failure report, a caller
 * takes the log's size before the run and passes it to the tail function afterwards. The overloads
 * that take a path look the file up by name again; those that take a descriptor stay with the
 * opened file.
 */
#include "installer/install_log.hpp"

#include "installer/file_write.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::installer {
namespace {

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives a and b, and an empty
// text gives no lines.
std::vector<std::string_view> split_log_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        // next differs from end just when a line feed was found, so a carriage return at the end
        // of an unfinished last line is kept.
        if (next != end && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// The C library's local time, as the kit scripts' own log lines have it (they run `date`), so
// that both kinds of line agree; the installer has one thread and never changes TZ.
std::string local_sortable_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return "0000-00-00T00:00:00";
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

Error unusable_log(const std::filesystem::path& path, Error cause) {
    return std::move(cause).with_context("cannot use the install log " + path_display_text(path));
}

// The opened file or folder must be this user's own, of the expected kind.
Status check_owned(int fd, bool folder) {
    struct stat info {};
    // Asks about the descriptor and not the path, so nothing can be swapped in between the check
    // and the use.
    if (::fstat(fd, &info) != 0) {
        return fail(Error::from_errno(errno));
    }
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
        return fail(folder ? "not a folder" : "not a regular file");
    }
    if (info.st_uid != ::geteuid()) {
        return fail("it belongs to another user");
    }
    return {};
}

Error open_error(int code);

// A link in place of the folder fails O_DIRECTORY with ENOTDIR: say what it is.
Error folder_open_error(const std::filesystem::path& folder, int code) {
    struct stat info {};
    if (code == ENOTDIR && ::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return Error("it is a symbolic link");
    }
    return open_error(code);
}

Error open_error(int code) {
    // With O_NOFOLLOW, open reports a link as the last part of the path with ELOOP, whose system
    // text speaks of too many levels of links.
    return code == ELOOP ? Error("it is a symbolic link") : Error::from_errno(code);
}

// Every folder of `folder` that exists belongs to root.
bool only_roots_folders(const std::filesystem::path& folder) {
    // Climbs to the root folder, which is its own parent. Parts that cannot be examined, such as
    // folders not made yet, do not count against the path. stat follows links, so the owner of a
    // link's target is what counts.
    for (std::filesystem::path at = folder;; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 && info.st_uid != 0) {
            return false;
        }
        if (at == at.parent_path()) {
            return true;
        }
    }
}

std::optional<std::filesystem::path> state_folder(const char* xdg_state_home, const char* home) {
    // An empty or relative value is passed over as if unset, so the result is an absolute path or
    // nothing.
    if (xdg_state_home != nullptr && *xdg_state_home == '/') {
        return std::filesystem::path(xdg_state_home) / "kestrune";
    }
    if (home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "kestrune";
    }
    return std::nullopt;
}

std::string text_after(const std::string& text, std::uintmax_t from) {
    // A log that shrank was replaced since the run began: all of it is this run's.
    return from <= text.size() ? text.substr(static_cast<std::size_t>(from)) : text;
}

std::string last_lines(std::string_view added) {
    const std::vector<std::string_view> lines = split_log_lines(added);
    // Twenty lines give a first index of 5, so the last 15 are kept. The comparison comes first
    // because the unsigned subtraction would wrap on a shorter log.
    const std::size_t first =
        lines.size() > kInstallLogTailLines ? lines.size() - kInstallLogTailLines : 0;
    std::string tail;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i != first) {
            tail += '\n';
        }
        tail += lines[i];
    }
    return tail;
}

} // namespace

std::optional<std::filesystem::path> install_log_folder(const StateFolderEnv& env) {
    std::optional<std::filesystem::path> folder = state_folder(env.xdg_state_home, env.home);
    // A root process with neither variable usable also leaves here, with nothing: the fallback
    // below replaces a folder that was refused, not one that is missing.
    if (!env.as_root || !folder || only_roots_folders(*folder)) {
        return folder;
    }
    // Root with another user's folders: root's own, never a folder in their home.
    if (env.root_home && env.root_home->is_absolute()) {
        // The null first argument keeps the caller's XDG_STATE_HOME out of this choice. The new
        // folder has to pass the same ownership test.
        folder = state_folder(nullptr, env.root_home->c_str());
        if (folder && only_roots_folders(*folder)) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> install_log_folder() {
    StateFolderEnv env{std::getenv("XDG_STATE_HOME"), std::getenv("HOME"), ::geteuid() == 0, {}};
    // The entry lies in storage that a later lookup may overwrite, so the home folder is copied
    // into a path. Without an entry root_home stays empty and the fallback is not tried.
    if (const passwd* root = ::getpwuid(0); root != nullptr && root->pw_dir != nullptr) {
        env.root_home = std::filesystem::path(root->pw_dir);
    }
    return install_log_folder(env);
}

Result<FileDescriptor> open_install_log(const std::filesystem::path& log) {
    // Non-blocking, so that a FIFO at the log's name is refused instead of waited on.
    FileDescriptor fd(::open(
        log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    // ENXIO comes from names that are no ordinary file, such as a socket, so it gets the same
    // words as the type check below.
    if (fd.get() < 0) {
        return fail(
            unusable_log(log, errno == ENXIO ? Error("not a regular file") : open_error(errno)));
    }
    if (Status owned = check_owned(fd.get(), false); !owned) {
        return fail(unusable_log(log, std::move(owned.error())));
    }
    // F_SETFL replaces the file's status flags as a set, so the current ones are read and passed
    // back without O_NONBLOCK. Leaving out O_APPEND here would let writes land over earlier lines.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(unusable_log(log, Error::from_errno(errno)));
    }
    return fd;
}

Result<PreparedLog> prepare_install_log(const std::filesystem::path& folder) {
    if (Status parents = kestrune::create_directories(folder.parent_path()); !parents) {
        return fail(std::move(parents.error()).with_context(path_display_text(folder)));
    }
    // The last folder is made apart from its parents so that it gets mode 0700. One that exists
    // already is accepted for now; the open and the ownership check below decide whether it may be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(Error::from_errno(errno).with_context(path_display_text(folder)));
    }
    // O_NOFOLLOW keeps a link from standing in for the folder, even one that leads to a folder of
    // this user.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Status owned =
        dir.get() < 0 ? fail(folder_open_error(folder, errno)) : check_owned(dir.get(), true);
    if (!owned) {
        return fail(
            std::move(owned.error())
                .with_context("cannot use the install log folder " + path_display_text(folder)));
    }
    const std::filesystem::path log = folder / kInstallLogName;
    Result<FileDescriptor> opened = open_install_log(log);
    if (!opened) {
        return fail(std::move(opened.error()));
    }
    return PreparedLog{log, std::move(*opened)};
}

std::uintmax_t install_log_size(const std::filesystem::path& log) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    // A size of 0 on failure makes a later tail cover the whole log.
    return error ? 0 : size;
}

std::uintmax_t install_log_size(int log_fd) {
    struct stat info {};
    return ::fstat(log_fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

std::string install_log_tail(const std::filesystem::path& log, std::uintmax_t from) {
    Result<std::string> text = read_file_text(log);
    // The whole log is tested, not just the part after `from`.
    if (!text || !is_valid_utf8(*text)) {
        return {};
    }
    return last_lines(text_after(*text, from));
}

std::string install_log_tail(int log_fd, std::uintmax_t from) {
    std::string text;
    std::array<char, 8192> chunk{};
    // pread takes its own position, so reading does not move the descriptor's offset. It starts at
    // 0 because text_after needs the full size to notice a log that shrank.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(log_fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        at += n;
    }
    if (!is_valid_utf8(text)) {
        return {};
    }
    return last_lines(text_after(text, from));
}

std::string exit_status_text(std::uint32_t code) {
    if ((code & 0x8000'0000U) != 0) {
        return fmt::format("exit code: 0x{:x}", code);
    }
    return fmt::format("exit code: {}", code);
}

std::string install_failure_text(std::uint32_t code, const std::filesystem::path& log,
                                 std::string_view tail) {
    const std::string log_text = path_display_text(log);
    const std::string log_part = tail.empty()
                                     ? fmt::format("No install log was written at {}.", log_text)
                                     : fmt::format("Last lines of {}:\n{}", log_text, tail);
    return fmt::format("the installer did not finish ({}).\n{}", exit_status_text(code), log_part);
}

bool append_bootstrap_log_line(const std::filesystem::path& log, std::string_view message) {
    Result<FileDescriptor> fd = open_install_log(log);
    // The descriptor lives for this one line and is closed on return. A log that cannot be opened
    // gives false, with the cause dropped.
    return fd && append_bootstrap_log_line(fd->get(), message);
}

bool append_bootstrap_log_line(int log_fd, std::string_view message) {
    const std::string line = fmt::format("[{}] [bootstrap] {}\n", local_sortable_time(), message);
    // The line is built whole and handed over at once, and a negative descriptor is refused before
    // any write is tried.
    return log_fd >= 0 && static_cast<bool>(write_all(log_fd, line));
}

} // namespace kestrune::installer
