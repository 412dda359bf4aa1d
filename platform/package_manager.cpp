/*
 * Builds package commands as argument vectors, runs them and reads their answers, all behind a
 * PackageManager made of closures. The system version starts child programs, while the fake one
 * works on a shared state object. Both build installs with the same package_install_command, so
 * name checks and elevation behave alike in tests.
 */
#include "platform/package_manager.hpp"

#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace kestrune::platform {
namespace {

// Elevated, the tool is named by its full path: pkexec runs it with a cleared environment.
constexpr const char* kAptGet = "/usr/bin/apt-get";

bool is_lower_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// A program that cannot be started and one that exits with a non-zero status both count as no
// answer.
bool program_answers(std::vector<std::string> argv) {
    Result<ProgramRun> run = run_program(argv);
    return run && run->status == 0;
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        line += line.empty() ? "" : " ";
        line += word;
    }
    return line;
}

} // namespace

// Checking the first character separately is what keeps out names such as "-y", which the loop
// alone would accept.
bool is_package_name(std::string_view name) {
    if (name.size() < 2 || !is_lower_alnum(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!is_lower_alnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> package_query_command(std::string_view package) {
    // The doubled backslashes pass \t and \n on as two characters each; dpkg-query itself turns
    // them into the tab and line end that installed_version_from_query splits on.
    return {"dpkg-query", "-W", "-f=${Status}\\t${Version}\\n", std::string(package)};
}

std::optional<std::string> installed_version_from_query(std::string_view answer) {
    while (!answer.empty()) {
        const std::size_t end = answer.find('\n');
        const std::string_view line = answer.substr(0, end);
        answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
        const std::size_t tab = line.find('\t');
        // "install ok installed", a tab and "1.2-3" give "1.2-3". A removed package whose settings
        // remain reports another status and is passed over, as is a line with nothing after the
        // tab.
        if (tab != std::string_view::npos && line.substr(0, tab) == "install ok installed" &&
            tab + 1 < line.size()) {
            return std::string(line.substr(tab + 1));
        }
    }
    return std::nullopt;
}

Result<std::vector<std::string>> package_install_command(std::span<const std::string> packages,
                                                         bool as_root) {
    if (packages.empty()) {
        return fail("no package to install");
    }
    std::vector<std::string> argv;
    if (!as_root) {
        argv.emplace_back("pkexec");
    }
    argv.insert(argv.end(), {kAptGet, "install", "-y"});
    for (const std::string& package : packages) {
        // One refused name fails the whole command, so a list is never partly installed because of
        // a bad name.
        if (!is_package_name(package)) {
            return fail("not a package name: " + package);
        }
        argv.push_back(package);
    }
    return argv;
}

PackageManager system_package_manager() {
    PackageManager manager;
    manager.installed_version = [](std::string_view package) -> std::optional<std::string> {
        if (!is_package_name(package)) {
            return std::nullopt;
        }
        Result<ProgramRun> run = run_program(package_query_command(package));
        if (!run || run->status != 0) {
            return std::nullopt;
        }
        return installed_version_from_query(run->out);
    };
    manager.answers = [] {
        // pkexec is asked only when the effective user is not root, matching the condition under
        // which the install command uses it.
        return program_answers({"apt-get", "--version"}) &&
               (::geteuid() == 0 || program_answers({"pkexec", "--version"}));
    };
    manager.install = [](std::span<const std::string> packages) -> Result<ProgramRun> {
        Result<std::vector<std::string>> argv = package_install_command(packages, ::geteuid() == 0);
        if (!argv) {
            return fail(std::move(argv.error()));
        }
        return run_program(*argv);
    };
    return manager;
}

PackageManager fake_package_manager(std::shared_ptr<FakePackageState> state) {
    PackageManager manager;
    // Each closure holds its own share of the state, so it outlives the caller's pointer, and
    // changes a test makes to it show up in the next call.
    manager.installed_version = [state](std::string_view package) -> std::optional<std::string> {
        const auto found = state->installed.find(std::string(package));
        if (found == state->installed.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    manager.answers = [state] { return state->answers; };
    manager.install = [state](std::span<const std::string> packages) -> Result<ProgramRun> {
        Result<std::vector<std::string>> argv = package_install_command(packages, state->as_root);
        if (!argv) {
            return fail(std::move(argv.error()));
        }
        // Recorded before the start and exit outcomes are decided, so failed installs also appear
        // in the list and the log. Refused names returned earlier and leave no record.
        state->commands.push_back(*argv);
        if (state->log) {
            std::ofstream(*state->log, std::ios::app) << command_line(*argv) << '\n';
        }
        if (!state->install_starts) {
            return fail(Error::from_errno(ENOENT).with_context("cannot start " + argv->front()));
        }
        if (state->install_status == 0) {
            for (const std::string& package : packages) {
                // try_emplace leaves the version of a package that is already listed unchanged.
                state->installed.try_emplace(package, "fake-1.0");
            }
        }
        return ProgramRun{state->install_status, state->install_out, state->install_err};
    };
    return manager;
}

} // namespace kestrune::platform
