#pragma once

#include "model/error.hpp"
#include "platform/package_manager.hpp"

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The runtime prerequisites of the desktop program: the report the page's Components gate
// shows, and installs through the system package manager or the item's download page. No state
// is kept between calls; every operation builds a fresh report.
namespace kestrune {

struct DependencyStatus {
    std::string id;
    std::string name;
    bool required = false;
    bool satisfied = false;
    std::optional<std::string> version;
    std::string message;
    std::optional<std::string> download_url;
    std::optional<std::string> install_hint;
    bool can_auto_install = false;
};

struct DependencyReport {
    std::string platform;
    bool ready = false;
    bool gstreamer_required = false;
    std::vector<DependencyStatus> items;
    std::string summary;
};

// Where a Debian user finds the runtime's package.
inline constexpr std::string_view kWebKitGtkDownloadPage =
    "https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0";

// What the checks look at. The desktop program passes what it sees of itself; tests pass
// fakes.
struct PrerequisiteProbes {
    // The WebKitGTK version the running program shows its window with; none when the caller
    // cannot tell (then the package database decides).
    std::function<std::optional<std::string>()> runtime_version;
    platform::PackageManager packages;
    // Opens a web address in the default browser.
    std::function<Status(std::string_view url)> open_url;
    // Test seam: ids whose runtime is taken as unseen, so only the package database decides.
    std::set<std::string, std::less<>> marked_missing;
};

// No runtime probe, the system package manager, no browser.
PrerequisiteProbes default_prerequisite_probes();

// Never fails: a probe that cannot answer counts as "absent".
DependencyReport api_check_dependencies(const PrerequisiteProbes& probes);
Result<std::string> install_dependency_by_id(std::string_view id, const PrerequisiteProbes& probes);
Result<std::string> install_all_missing_dependencies(const PrerequisiteProbes& probes);
Result<std::string> open_dependency_page(std::string_view id, const PrerequisiteProbes& probes);

// Installs packages with the package manager; `name` is the item's name in messages.
Result<std::string> package_install(std::span<const std::string> packages, std::string_view name,
                                    const platform::PackageManager& manager);

// http and https addresses only.
Result<std::string> open_url_in_browser(std::string_view url, const PrerequisiteProbes& probes);

// Compact JSON, snake_case keys in record order, absent texts as null.
std::string dependency_report_to_json(const DependencyReport& report);

} // namespace kestrune
