#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/vireon/vireon_check.hpp"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// The vireon console tool: command line, run and printed report.
namespace kestrune::vireon {

struct Args {
    std::string input;              // exactly as typed
    std::string channel = "auto";   // checked by the run, after the recording is read
    std::uint64_t tiles = 20;       // tile pairs asked for
    std::optional<std::string> out; // folder for vireon.json and vireon.png
    bool verbose = false;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The command-line definition, bound to `args`.
std::unique_ptr<CLI::App> vireon_cli_args(Args& args);

// The parsed arguments, or the exit status when the parser ended the program: 0 after
// --help or --version (printed to `out`), 2 after a usage error (reported to `err`).
struct CommandLine {
    std::optional<Args> args;
    int exit_status = kExitSuccess;
};
CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err);

// One optional "+", then ASCII digits only, with a value of at most `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

// "auto" in any letter case chooses automatically (no channel); otherwise an unsigned
// 32-bit channel number.
Result<std::optional<std::uint32_t>> channel_request(std::string_view text);

std::string header_line(std::string_view input, std::string_view format_name, std::uint64_t pings);
inline constexpr std::string_view kPairTableHeading =
    "  pair  pings          features  inliers   err px  shift px        result";
std::string pair_table_row(const VireonTilePair& pair);
std::string summary_line(const VireonReport& report);
// Table (when verbose), summary and verdict, one line each.
void print_report(std::ostream& out, const VireonReport& report, bool verbose);

// Creates the folder, writes vireon.json and vireon.png there and prints the "Wrote " line.
Status write_output_files(const std::string& out_dir, VireonCheck check, std::ostream& out);

// What the run needs from the readers and the image processing.
struct Services {
    // Refuses an input that cannot be read before the readers see it ("File not found: ", a
    // folder, a named pipe, a device, an empty file); not set: every input goes to open_log.
    std::function<Status(const std::string& input)> check_input;
    std::function<OpenedSonarLog(const std::string& input)> open_log;
    // The range-normalised copy, or none when nothing would change.
    std::function<std::optional<SonarLog>(const SonarLog& log)> normalise;
};

// The run after the command line was accepted; returns the exit status.
int run(const Args& args, const Services& services, std::ostream& out, std::ostream& err);

// The whole program: parse, run, exit status; report on `out`, failures on `err`.
int vireon_main(int argc, const char* const* argv, const Services& services, std::ostream& out,
                std::ostream& err);

} // namespace kestrune::vireon
