/*
 * Connects the console tool to the real input check, log reader and range normaliser by passing
 * them as callbacks, then returns the tool's status as the process exit code. Failures from the
 * run come back as a status, while exceptions that escape it end in the catch block here.
 */
#include "imaging/range_norm.hpp"
#include "readers/format_dispatcher.hpp"
#include "readers/input_formats.hpp"
#include "vireon/vireon_tool.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    using namespace kestrune;
    vireon::Services services;
    services.check_input = [](const std::string& input) { return check_named_input(input); };
    services.open_log = [](const std::string& input) {
        return open_sonar_log(std::filesystem::path(input));
    };
    // The log is moved out of the normaliser's wrapper; an empty result passes through, and the
    // run then keeps the log it opened.
    services.normalise = [](const SonarLog& log) -> std::optional<SonarLog> {
        std::optional<RangeNormalised> normalised = normalise_ranges(log);
        if (!normalised) {
            return std::nullopt;
        }
        return std::move(normalised->log);
    };
    try {
        const int status = vireon::vireon_main(argc, argv, services, std::cout, std::cerr);
        // A report that never reached standard output (a full disk, a closed stream) is not a
        // finished run.
        std::cout.flush();
        // Tested just after success, so a failed run keeps its own status.
        if (status == vireon::kExitSuccess && !std::cout) {
            std::cerr << "Error: cannot write the report to standard output\n";
            return vireon::kExitFailure;
        }
        return status;
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << '\n';
        return vireon::kExitFailure;
    }
}
