/*
 * Checks whether the WebKitGTK runtime is present, tries to install it when it is not, and turns
 * the findings into a report or JSON. The probes are passed in as callbacks, so the logic here
 * touches the system only through them. An install or page request starts by building a new
 * report, looks the id up in it and acts on that item. Installing the missing items then builds a
 * second report, and that one, not the installer's exit status, decides whether the result is a
 * success.
 */
#include "app/app_api/prerequisites.hpp"

#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"

#include <array>

namespace kestrune {
namespace {

constexpr std::string_view kWebKitGtkId = "webkitgtk";
constexpr std::string_view kWebKitGtkPackage = "libwebkit2gtk-4.1-0";

// What the package manager installs for an item, and the item's name in install messages.
struct AutoInstallRow {
    // Has to equal the id that webkit_item puts in the report, because auto_install_row matches on
    // it.
    std::string_view id;
    std::string_view message_name;
    std::array<std::string_view, 1> packages;
};

// An item without a row here can still be reported, but install_dependency_by_id then refuses to
// install it and points to the download page.
constexpr std::array<AutoInstallRow, 1> kAutoInstall = {{
    {kWebKitGtkId, "WebKitGTK", {kWebKitGtkPackage}},
}};

const AutoInstallRow* auto_install_row(std::string_view id) {
    for (const AutoInstallRow& row : kAutoInstall) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// Asks the running program first and the package database second. An empty callback counts as no
// answer, so with neither callback set the result is nullopt and the item is reported as missing.
std::optional<std::string> webkit_version(const PrerequisiteProbes& probes) {
    if (!probes.marked_missing.contains(kWebKitGtkId) && probes.runtime_version) {
        if (std::optional<std::string> seen = probes.runtime_version()) {
            return seen;
        }
    }
    if (probes.packages.installed_version) {
        return probes.packages.installed_version(kWebKitGtkPackage);
    }
    return std::nullopt;
}

// Presence is derived from the version alone: once webkit_version returns a value the item is
// satisfied, whatever the text says. No minimum version is compared.
DependencyStatus webkit_item(const PrerequisiteProbes& probes) {
    DependencyStatus item;
    item.id = kWebKitGtkId;
    item.name = "WebKitGTK 4.1 runtime";
    item.required = true;
    item.version = webkit_version(probes);
    item.satisfied = item.version.has_value();
    item.message = item.satisfied ? "WebKitGTK runtime present (required for the desktop UI)."
                                  : "WebKitGTK is required for the Kestrune window.";
    item.download_url = std::string(kWebKitGtkDownloadPage);
    item.install_hint = "sudo apt-get install " + std::string(kWebKitGtkPackage);
    // The callback is tested before it is called, since calling an empty std::function throws. The
    // answer concerns the package manager, not whether kAutoInstall has a row for this item.
    item.can_auto_install = probes.packages.answers && probes.packages.answers();
    return item;
}

// The pointer refers into the report's vector, so it is valid only while that report lives and its
// items are left unchanged.
const DependencyStatus* find_item(const DependencyReport& report, std::string_view id) {
    for (const DependencyStatus& item : report.items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// Puts the break before each line except the first, so {"a", "b"} gives "a\nb" without a trailing
// newline and an empty list gives an empty text.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += i == 0 ? "" : "\n";
        text += lines[i];
    }
    return text;
}

} // namespace

PrerequisiteProbes default_prerequisite_probes() {
    PrerequisiteProbes probes;
    probes.packages = platform::system_package_manager();
    // Returns an error rather than leaving the callback empty, so that open_url_in_browser reports
    // this more exact reason.
    probes.open_url = [](std::string_view) -> Status {
        return fail("this program has no browser launcher");
    };
    return probes;
}

DependencyReport api_check_dependencies(const PrerequisiteProbes& probes) {
    DependencyReport report;
    report.platform = "linux";
    report.gstreamer_required = false;
    report.items.push_back(webkit_item(probes));
    // Starts as true and is cleared by the first required item that is unsatisfied; optional items
    // leave it alone.
    report.ready = true;
    std::string missing;
    for (const DependencyStatus& item : report.items) {
        if (item.required && !item.satisfied) {
            report.ready = false;
            // The separator depends on what was collected so far: one missing item A gives "A", a
            // second one B makes it "A, B".
            missing += missing.empty() ? "" : ", ";
            missing += item.name;
        }
    }
    report.summary = report.ready
                         ? "All required dependencies are installed."
                         : "Install required components before running Kestrune: " + missing;
    return report;
}

// Keeps two failures apart: the tool could not be run at all, or it ran and ended with a nonzero
// status. In the second case the tool's own output goes into the error text, so the user can see
// the cause.
Result<std::string> package_install(std::span<const std::string> packages, std::string_view name,
                                    const platform::PackageManager& manager) {
    const std::string tool = manager.name;
    // An empty install callback becomes an ordinary failed result, which lets the check below
    // handle both cases.
    Result<platform::ProgramRun> run =
        manager.install ? manager.install(packages)
                        : Result<platform::ProgramRun>(fail("no package manager"));
    if (!run) {
        return fail("Failed to run " + tool + " for " + std::string(name) + ": " +
                    run.error().full_text());
    }
    const std::string out = utf8_lossy(run->out);
    if (run->status != 0) {
        return fail(tool + " install " + std::string(name) + " failed (exit " +
                    std::to_string(run->status) +
                    "). Try running Kestrune as Administrator or use Download page.\n" + out +
                    "\n" + utf8_lossy(run->err));
    }
    return tool + " installed " + std::string(name) +
           ". Restart Kestrune if GStreamer is not detected yet.\n" + out;
}

Result<std::string> install_dependency_by_id(std::string_view id,
                                             const PrerequisiteProbes& probes) {
    const DependencyReport report = api_check_dependencies(probes);
    // Points into the report above, which therefore has to stay in scope until the function
    // returns.
    const DependencyStatus* item = find_item(report, id);
    if (item == nullptr) {
        return fail("Unknown dependency: " + std::string(id));
    }
    if (item->satisfied) {
        return item->name + " is already installed.";
    }
    if (item->can_auto_install) {
        const AutoInstallRow* row = auto_install_row(id);
        if (row == nullptr) {
            return fail("No auto-installer for " + item->name + " on " + report.platform +
                        ". Open the download page instead.");
        }
        // The table holds string views while package_install takes a span of strings, so the names
        // are copied into a vector that outlives the call.
        const std::vector<std::string> packages(row->packages.begin(), row->packages.end());
        return package_install(packages, row->message_name, probes.packages);
    }
    return fail("Automatic install is not available. Use Download page or run:\n" +
                item->install_hint.value_or("see download URL"));
}

// One failed item does not stop the others; its error becomes a line prefixed with the item's id.
// With nothing missing, no installer runs and the list of lines is empty.
Result<std::string> install_all_missing_dependencies(const PrerequisiteProbes& probes) {
    const DependencyReport before = api_check_dependencies(probes);
    std::vector<std::string> lines;
    for (const DependencyStatus& item : before.items) {
        if (!item.required || item.satisfied) {
            continue;
        }
        Result<std::string> outcome = install_dependency_by_id(item.id, probes);
        lines.push_back(outcome ? *outcome : item.id + ": " + outcome.error().full_text());
    }
    if (api_check_dependencies(probes).ready) {
        return "All required dependencies installed.\n" + joined_lines(lines);
    }
    return fail("Some dependencies are still missing.\n" + joined_lines(lines) +
                "\n\nRe-check after closing installers.");
}

// The scheme is checked before the launcher sees the text, so a path or a "file:" address is
// refused here. The comparison is case-sensitive.
Result<std::string> open_url_in_browser(std::string_view url, const PrerequisiteProbes& probes) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return fail("Failed to open browser: not a web address: " + std::string(url));
    }
    Status opened = probes.open_url ? probes.open_url(url) : Status(fail("no browser launcher"));
    if (!opened) {
        return fail("Failed to open browser: " + opened.error().full_text());
    }
    return "Opened " + std::string(url);
}

// The caller picks only an id; the address comes from the report. It works for an item that is
// already satisfied too.
Result<std::string> open_dependency_page(std::string_view id, const PrerequisiteProbes& probes) {
    const DependencyReport report = api_check_dependencies(probes);
    const DependencyStatus* item = find_item(report, id);
    if (item == nullptr) {
        return fail("Unknown dependency: " + std::string(id));
    }
    if (!item->download_url) {
        return fail("No download URL for " + std::string(id));
    }
    return open_url_in_browser(*item->download_url, probes);
}

// Writes each key directly before its value, and the fields in the order the structs declare them.
std::string dependency_report_to_json(const DependencyReport& report) {
    JsonWriter out;
    out.begin_object();
    out.key("platform").string(report.platform);
    out.key("ready").boolean(report.ready);
    out.key("gstreamer_required").boolean(report.gstreamer_required);
    out.key("items").begin_array();
    for (const DependencyStatus& item : report.items) {
        out.begin_object();
        out.key("id").string(item.id);
        out.key("name").string(item.name);
        out.key("required").boolean(item.required);
        out.key("satisfied").boolean(item.satisfied);
        out.key("version").optional_string(item.version);
        out.key("message").string(item.message);
        out.key("download_url").optional_string(item.download_url);
        out.key("install_hint").optional_string(item.install_hint);
        out.key("can_auto_install").boolean(item.can_auto_install);
        out.end_object();
    }
    out.end_array();
    out.key("summary").string(report.summary);
    out.end_object();
    return out.take();
}

} // namespace kestrune
