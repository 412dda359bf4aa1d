/*
 * Runs the installation from banner to exit code. run_setup prints the probe's result and calls
 * install, which unpacks the kit into a new staging folder, opens the log and starts the script
 * with elevated rights. The LogPlace is owned by run_setup and filled by install, so the log can
 * still be read after install has returned. Errors and non-zero script results end in one message,
 * followed by a wait for Enter.
 */
#include "installer/setup.hpp"

#include "installer/bootstrap.hpp"
#include "installer/install_log.hpp"
#include "installer/kit_archive.hpp"
#include "installer/runtime_probe.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace kestrune::installer {
namespace {

constexpr std::string_view kStagingPattern = "Kestrune-Setup-XXXXXX";

// A new folder that only this user can enter, so nobody can place files in the kit before the
// elevated script runs; never an existing one.
Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& temporary) {
    // mkdtemp creates only the last level of its path, so the parent folder has to exist first.
    if (Status created = kestrune::create_directories(temporary); !created) {
        return fail(std::move(created.error()).with_context(path_display_text(temporary)));
    }
    // mkdtemp replaces the six X characters in place, so it needs a writable string; afterwards
    // pattern holds the name of the folder that was made.
    std::string pattern = (temporary / kStagingPattern).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(Error::from_errno(errno).with_context(path_display_text(pattern)));
    }
    return std::filesystem::path(pattern);
}

// The install log as opened and checked, and where this run's lines begin.
struct LogPlace {
    std::filesystem::path path;
    FileDescriptor file;
    // A size in bytes, taken before the script starts; run_setup passes it on so that the quoted
    // tail can leave out lines of earlier runs.
    std::uintmax_t start = 0;
};

// log is filled only once the log file is ready. Failures before that leave it empty, and
// run_setup then uses the error's own text and does not read log.
Result<int> install(const SetupContext& context, LogPlace& log) {
    Result<std::filesystem::path> staging = create_staging_folder(context.temporary_folder);
    if (!staging) {
        return fail(std::move(staging.error()));
    }
    if (Status extracted = extract_kit(context.kit, *staging); !extracted) {
        return fail(std::move(extracted.error()));
    }
    const std::filesystem::path script = *staging / kInstallScriptName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(script, error)) {
        return fail("missing install script in kit: " + path_display_text(script));
    }
    // Every line of the run, the elevated script's included, goes into the very file made and
    // checked here, through the descriptor opened here.
    Result<PreparedLog> prepared =
        prepare_install_log(context.log_folder.empty() ? *staging : context.log_folder);
    if (!prepared) {
        return fail(std::move(prepared.error()));
    }
    log.path = std::move(prepared->path);
    log.file = std::move(prepared->file);
    log.start = install_log_size(log.file.get());
    context.out << "Launching install script (Administrator)...\n\n";

    // The raw descriptor is lent: log.file keeps ownership and must stay open while the script
    // runs.
    const ElevatedInstall elevated{
        *staging, script, log.path, context.as_root, context.elevation_tool, log.file.get()};
    return run_elevated_install(elevated, context.in, context.out, context.err);
}

} // namespace

std::filesystem::path temporary_folder() {
    const char* value = std::getenv("TMPDIR");
    std::filesystem::path folder = value != nullptr && *value != '\0' ? value : "/tmp";
    std::error_code error;
    // A relative TMPDIR is resolved against the current directory: "tmp" in /home/u becomes
    // /home/u/tmp. If that fails, the value is used as it was given.
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    return error ? folder : absolute;
}

void wait_for_enter(std::istream& in, std::ostream& out) {
    out << "\nPress Enter to close...\n";
    out.flush();
    std::string ignored;
    std::getline(in, ignored);
}

int run_setup(const SetupContext& context) {
    context.out << "Kestrune \u2014 preparing install...\n\n";
    context.out << probe_line(probe_webkitgtk(context.probe_root));
    context.out.flush();

    LogPlace log;
    Result<int> status = install(context, log);
    std::string failure;
    if (!status) {
        failure = status.error().full_text();
    } else if (*status != 0) {
        failure = install_failure_text(static_cast<std::uint32_t>(*status), log.path,
                                       install_log_tail(log.file.get(), log.start));
    }
    // An empty text stands for success, so both failure branches have to supply one.
    if (failure.empty()) {
        return 0;
    }
    context.err << "Kestrune setup failed: " << failure << '\n';
    context.err.flush();
    wait_for_enter(context.in, context.out);
    return 1;
}

void setup_main(std::span<const std::uint8_t> kit) {
    // The context keeps references to the console streams. Without a log folder the path stays
    // empty, and install puts the log into the staging folder.
    const SetupContext context{
        kit,      temporary_folder(), install_log_folder().value_or(std::filesystem::path()),
        "/",      ::geteuid() == 0,   "pkexec",
        std::cin, std::cout,          std::cerr};
    const int code = run_setup(context);
    std::cout.flush();
    std::exit(code);
}

} // namespace kestrune::installer
