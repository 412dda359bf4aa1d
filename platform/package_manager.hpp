#pragma once

#include "model/error.hpp"
#include "platform/child_process.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The system package manager: dpkg-query for what is installed, apt-get to install, elevated
// through pkexec when this process is not root. Package names come from the callers'
// compiled-in tables and are checked against Debian's name rules before any command is built;
// every command is an argument vector, never a shell text.
namespace kestrune::platform {

struct PackageManager {
    // The tool named in messages.
    std::string name = "apt-get";
    // The installed version of a package; none when it is not installed or cannot be asked.
    std::function<std::optional<std::string>(std::string_view package)> installed_version;
    // True when an install could run: the tool answers, and elevation is possible.
    std::function<bool()> answers;
    // Installs the packages and waits for the tool to end (no time limit); fails only when the
    // tool cannot be started or a package name is refused.
    std::function<Result<ProgramRun>(std::span<const std::string> packages)> install;
};

// Debian's rule: lower-case letters, digits and "+-.", at least two characters, starting with
// a letter or digit (so never an option).
bool is_package_name(std::string_view name);

// dpkg-query -W -f=${Status}\t${Version}\n <package>
std::vector<std::string> package_query_command(std::string_view package);

// The version from dpkg-query's answer when a line says "install ok installed"; none else.
std::optional<std::string> installed_version_from_query(std::string_view answer);

// apt-get install -y <packages>, through pkexec when not root. Fails on a refused name.
Result<std::vector<std::string>> package_install_command(std::span<const std::string> packages,
                                                         bool as_root);

PackageManager system_package_manager();

// A package manager that runs nothing: it answers from its own set of installed packages and
// records every install command it would have run (also as a line in `log`, when set).
struct FakePackageState {
    std::map<std::string, std::string> installed; // package -> version
    bool answers = true;
    bool as_root = false;
    int install_status = 0; // what every install exits with; 0 also marks the packages installed
    std::string install_out;
    std::string install_err;
    bool install_starts = true; // false: the tool cannot be started
    std::optional<std::filesystem::path> log;
    std::vector<std::vector<std::string>> commands;
};
PackageManager fake_package_manager(std::shared_ptr<FakePackageState> state);

} // namespace kestrune::platform
