/*
 * Runs the install script and, where approval is needed, repeats the attempt after a refusal. One
 * log object lives through the whole loop and takes both the program's own lines and the child's
 * output as it arrives, so they land in the file in the order they are received. A log that cannot
 * be written is reported once and does not stop the install.
 */
#include "installer/bootstrap.hpp"

#include "installer/child_process.hpp"
#include "installer/file_write.hpp"
#include "installer/install_log.hpp"
#include "model/text_utf8.hpp"

#include <fmt/format.h>
#include <istream>
#include <ostream>

namespace kestrune::installer {
namespace {

// pkexec's own codes for a dismissed or refused authentication.
bool is_refusal(int status) {
    return status == 126 || status == 127;
}

// The run's lines, the script's included, go through the one descriptor of the checked log.
class BootstrapLog {
  public:
    // Keeps references to the path and the error stream, so both must outlive this object. A
    // descriptor passed in is borrowed; one opened here belongs to own_ and is closed with it. If
    // opening fails, fd_ stays negative and the first write reports it.
    BootstrapLog(const ElevatedInstall& install, std::ostream& err)
        : path_(install.log), fd_(install.log_fd), err_(err) {
        if (fd_ < 0) {
            if (Result<FileDescriptor> opened = open_install_log(path_)) {
                own_ = std::move(*opened);
                fd_ = own_.get();
            }
        }
    }
    void write(const std::string& message) {
        if (!append_bootstrap_log_line(fd_, message)) {
            report();
        }
    }
    void append(std::string_view script_output) {
        if (fd_ < 0 || !write_all(fd_, script_output)) {
            report();
        }
    }

  private:
    void report() {
        if (!reported_) {
            err_ << "cannot write the install log " << path_display_text(path_) << '\n';
            err_.flush();
        }
        reported_ = true;
    }
    const std::filesystem::path& path_;
    int fd_;
    FileDescriptor own_;
    std::ostream& err_;
    bool reported_ = false;
};

bool wants_cancel(std::istream& in) {
    std::string answer;
    // End of input counts as a retry, as does an empty line; the attempt limit still ends the
    // loop. "cancel" is taken by its first letter.
    if (!std::getline(in, answer)) {
        return false;
    }
    return !answer.empty() && (answer.front() == 'C' || answer.front() == 'c');
}

} // namespace

std::vector<std::string> install_command(const ElevatedInstall& install) {
    std::vector<std::string> argv;
    if (!install.as_root) {
        argv.push_back(install.elevation_tool);
    }
    // The shell reads the script as a file, so the script needs no execute permission.
    argv.insert(argv.end(), {"/bin/sh", install.script.string(), "--strict-silent", "--log",
                             install.log.string(), "--log-to-stdout"});
    return argv;
}

Result<int> run_elevated_install(const ElevatedInstall& install, std::istream& in,
                                 std::ostream& out, std::ostream& err) {
    BootstrapLog log(install, err);
    const std::vector<std::string> command = install_command(install);
    for (int attempt = 1; attempt <= kElevationAttempts; ++attempt) {
        log.write(fmt::format("Elevation attempt {} of {}", attempt, kElevationAttempts));
        if (!install.as_root) {
            out << "\nWaiting for administrator approval.\n"
                   "Look for an authentication prompt - it may be behind other windows.\n\n";
        }
        // The child shares the error stream and an approval prompt may wait long, so buffered text
        // has to be out before it starts.
        out.flush();
        err.flush();
        Result<int> status = run_piping_output(command, install.kit,
                                               [&](std::string_view lines) { log.append(lines); });
        if (!status) {
            // No elevation tool (or no shell as root): asking again cannot help.
            log.write("Elevation failed: " + status.error().full_text());
            if (install.as_root) {
                return status;
            }
            return fail(
                std::move(status.error()).with_context("cannot ask for administrator approval"));
        }
        std::string refusal;
        // As root there is no approval step, so 126 or 127 from the script itself is a final exit
        // code and not a refusal.
        if (!install.as_root && is_refusal(*status)) {
            refusal = fmt::format("{} exit {}", install.elevation_tool, *status);
        }
        if (refusal.empty()) {
            // Approved: an approved attempt is never repeated, whatever its outcome.
            log.write(*status == 0 ? std::string("Elevation succeeded")
                                   : fmt::format("Elevated installer exit {}", *status));
            return *status;
        }
        log.write("Elevation prompt refused or failed: " + refusal);
        // After the last refusal no question is asked; the loop ends and the function returns 1.
        if (attempt < kElevationAttempts) {
            out << "Administrator approval was not given. [R] Retry / [C] Cancel: ";
            out.flush();
            if (wants_cancel(in)) {
                return 1;
            }
        }
    }
    err << fmt::format("Elevation failed after {} attempts\n", kElevationAttempts);
    return 1;
}

} // namespace kestrune::installer
