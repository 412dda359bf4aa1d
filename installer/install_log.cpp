#include "installer/install_log.hpp"

#include "installer/file_write.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::installer {
namespace {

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

Error open_error(int code) {
    return code == ELOOP ? Error("it is a symbolic link") : Error::from_errno(code);
}

} // namespace

std::optional<std::filesystem::path> install_log_folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/') {
        return std::filesystem::path(state) / "kestrune";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "kestrune";
    }
    return std::nullopt;
}

Result<FileDescriptor> open_install_log(const std::filesystem::path& log) {
    FileDescriptor fd(
        ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return fail(unusable_log(log, open_error(errno)));
    }
    if (Status owned = check_owned(fd.get(), false); !owned) {
        return fail(unusable_log(log, std::move(owned.error())));
    }
    return fd;
}

Result<std::filesystem::path> prepare_install_log(const std::filesystem::path& folder) {
    if (Status parents = kestrune::create_directories(folder.parent_path()); !parents) {
        return fail(std::move(parents.error()).with_context(path_display_text(folder)));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(Error::from_errno(errno).with_context(path_display_text(folder)));
    }
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Status owned = dir.get() < 0 ? fail(open_error(errno)) : check_owned(dir.get(), true);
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
    return log;
}

std::uintmax_t install_log_size(const std::filesystem::path& log) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    return error ? 0 : size;
}

std::string install_log_tail(const std::filesystem::path& log, std::uintmax_t from) {
    Result<std::string> text = read_file_text(log);
    if (!text || !is_valid_utf8(*text)) {
        return {};
    }
    // A log that shrank was replaced since the run began: all of it is this run's.
    std::string_view added = *text;
    if (from <= added.size()) {
        added.remove_prefix(static_cast<std::size_t>(from));
    }
    const std::vector<std::string_view> lines = split_log_lines(added);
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
    const std::string line = fmt::format("[{}] [bootstrap] {}\n", local_sortable_time(), message);
    Result<FileDescriptor> fd = open_install_log(log);
    return fd && static_cast<bool>(write_all(fd->get(), line));
}

} // namespace kestrune::installer
