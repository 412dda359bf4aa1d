/*
 * Passes the installer's requests on to the platform layer's process functions. The exit status is
 * handed back unjudged, so callers must test it apart from the Result, whose error is a separate
 * outcome.
 */
#include "installer/child_process.hpp"

#include "platform/child_process.hpp"

namespace kestrune::installer {

Result<CapturedRun> run_captured(const std::vector<std::string>& argv) {
    Result<platform::ProgramRun> run = platform::run_program(argv);
    if (!run) {
        return fail(std::move(run.error()));
    }
    // Just the status and standard output are carried over.
    return CapturedRun{run->status, std::move(run->out)};
}

Result<int> run_attached(const std::vector<std::string>& argv,
                         const std::filesystem::path& working) {
    return platform::run_program_attached(argv, working);
}

Result<int> run_piping_output(const std::vector<std::string>& argv,
                              const std::filesystem::path& working,
                              const std::function<void(std::string_view)>& on_output) {
    return platform::run_program_piping_output(argv, working, on_output);
}

} // namespace kestrune::installer
