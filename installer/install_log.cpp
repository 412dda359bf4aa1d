#include "installer/install_log.hpp"

#include "installer/file_write.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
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

} // namespace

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
    FileDescriptor fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return false;
    }
    return static_cast<bool>(write_all(fd.get(), line));
}

} // namespace kestrune::installer
