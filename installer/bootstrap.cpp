#include "installer/bootstrap.hpp"

#include "installer/child_process.hpp"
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

class BootstrapLog {
  public:
    BootstrapLog(const std::filesystem::path& log, std::ostream& err) : log_(log), err_(err) {}
    void write(const std::string& message) {
        if (!append_bootstrap_log_line(log_, message)) {
            err_ << "cannot write the install log " << path_display_text(log_) << '\n';
        }
    }

  private:
    const std::filesystem::path& log_;
    std::ostream& err_;
};

bool wants_cancel(std::istream& in) {
    std::string answer;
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
    argv.insert(argv.end(), {"/bin/sh", install.script.string(), "--strict-silent", "--log",
                             install.log.string()});
    return argv;
}

Result<int> run_elevated_install(const ElevatedInstall& install, std::istream& in,
                                 std::ostream& out, std::ostream& err) {
    BootstrapLog log(install.log, err);
    const std::vector<std::string> command = install_command(install);
    for (int attempt = 1; attempt <= kElevationAttempts; ++attempt) {
        log.write(fmt::format("Elevation attempt {} of {}", attempt, kElevationAttempts));
        if (!install.as_root) {
            out << "\nWaiting for administrator approval.\n"
                   "Look for an authentication prompt - it may be behind other windows.\n\n";
        }
        out.flush();
        err.flush();
        Result<int> status = run_attached(command, install.kit);
        if (!status && install.as_root) {
            return status;
        }
        std::string refusal;
        if (!status) {
            refusal = status.error().full_text();
        } else if (!install.as_root && is_refusal(*status)) {
            refusal = fmt::format("{} exit {}", install.elevation_tool, *status);
        }
        if (refusal.empty()) {
            // Approved: an approved attempt is never repeated, whatever its outcome.
            log.write(*status == 0 ? std::string("Elevation succeeded")
                                   : fmt::format("Elevated installer exit {}", *status));
            return *status;
        }
        log.write("Elevation prompt refused or failed: " + refusal);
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
