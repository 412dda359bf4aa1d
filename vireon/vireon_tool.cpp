/*
 * Turns a command line into a tile-pair alignment report and an exit status. Parsing fills an Args
 * or ends early with a status; the run then checks and opens the input, normalises it, settles on
 * one channel, runs the check, prints the report and, if a folder was given, writes the two output
 * files. Steps hand failures back as a Status, and one place prints them to the error stream. The
 * readers and the normaliser are reached through callbacks, so this code depends on them just by
 * signature.
 */
#include "vireon/vireon_tool.hpp"

#include "export/vireon_files.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/channel_picks.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <string_view>
#include <vector>

namespace kestrune::vireon {
namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kAbout = "Vireon feature-alignment check for sonar files";

bool is_auto(std::string_view text) {
    return equals_ascii_case(text, "auto");
}

// shift_ok is tested first and wins whatever good says; good alone separates the two remaining
// words.
std::string result_word(const VireonTilePair& pair) {
    if (pair.shift_ok) {
        return "verified";
    }
    return pair.good ? "unverified" : "no lock";
}

// Reports a usage error with the usage line; the exit status is the tool's, not CLI11's.
std::string usage_failure(const CLI::App* app, const CLI::Error& error) {
    return fmt::format("{}\nUsage: {} [OPTIONS]\nRun with --help for more information.\n",
                       error.what(), app->get_name());
}

// "0 (Primary), 5 (DownScan)": the channels that hold pings, with their names where known.
std::string channel_list(const SonarLog& log) {
    std::string list;
    for (const auto& [id, count] : log.pings_per_channel) {
        // Channels listed with a zero count are left out, matching holds_channel, so the error
        // message does not offer an id that would be refused in turn.
        if (count == 0) {
            continue;
        }
        if (!list.empty()) {
            list += ", ";
        }
        list += std::to_string(id);
        const auto named = std::find_if(log.channels.begin(), log.channels.end(),
                                        [id](const ChannelInfo& c) { return c.channel_id == id; });
        if (named != log.channels.end() && !named->name.empty()) {
            list += " (" + named->name + ")";
        }
    }
    return list;
}

// `text` broken into lines of at most `width` characters at spaces.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t cut = text.find(' ');
        const std::string_view word = text.substr(0, cut);
        // The extra 1 is the space before the word. With width 78 and 70 characters on the line, a
        // 7-letter word fits exactly (70 + 1 + 7 = 78) and an 8-letter one starts a new line. A
        // word longer than the width gets its own line uncut, because the test needs line > 0.
        // Lengths are counted in bytes.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    }
    return out;
}

// The help's last paragraph, from the format table: which inputs the check takes. The other
// kinds the desktop program reads hold no side-scan imagery to align.
std::string inputs_footer() {
    std::vector<std::string_view> sonar;
    std::vector<std::string_view> other;
    for (const InputFormat& row : input_formats()) {
        (row.kind == InputKind::sonar ? sonar : other).push_back(row.display_name);
    }
    // `last` is the separator before the final name: three names with " and " give "A, B and C",
    // while passing ", " gives a plain comma list.
    const auto listed = [](const std::vector<std::string_view>& names, std::string_view last) {
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            text += i == 0 ? "" : i + 1 == names.size() ? last : ", ";
            text += names[i];
        }
        return text;
    };
    std::string text =
        "The tile-pair check needs a side-scan recording: " + listed(sonar, ", ") + ".";
    if (!other.empty()) {
        text += " " + listed(other, " and ") +
                " files hold no side-scan imagery and cannot be checked.";
    }
    return wrapped(text, 78);
}

bool holds_channel(const SonarLog& log, std::uint32_t id) {
    const auto found = log.pings_per_channel.find(id);
    return found != log.pings_per_channel.end() && found->second > 0;
}

// Order matters here: each step relies on the ones before it having succeeded, and the header goes
// out before the channel is examined, so a channel error still follows a line naming the file.
// check_input may be unset, but open_log and normalise are called without a test and must be set.
Status run_steps(const Args& args, const Services& services, std::ostream& out) {
    if (services.check_input) {
        if (auto checked = services.check_input(args.input); !checked) {
            return checked;
        }
    }
    const OpenedSonarLog opened = services.open_log(args.input);
    const std::string_view format_name = format_display_name(opened.format);
    if (opened.log.error) {
        return fail("Parse error: " + *opened.log.error);
    }
    if (opened.log.pings.empty()) {
        return fail(fmt::format("No pings parsed from {} ({})", args.input, format_name));
    }
    const std::optional<SonarLog> normalised = services.normalise(opened.log);
    // Everything below reads `checked`, a reference to either the normalised copy or the opened
    // log. Both are locals of this function, so the reference stays valid to the end.
    const SonarLog& checked = normalised ? *normalised : opened.log;
    out << header_line(args.input, format_name, checked.pings.size()) << '\n';

    auto request = channel_request(args.channel);
    if (!request) {
        return fail(std::move(request.error()));
    }
    // A channel the file does not have is a mistake to report, not one to check another for.
    if (*request && !holds_channel(checked, **request)) {
        return fail(fmt::format("Channel {} is not in this file; its channels: {}", **request,
                                channel_list(checked)));
    }
    const std::optional<std::uint32_t> channel = pick_primary_channel(checked, *request);
    if (!channel) {
        return fail("No channel with sonar samples");
    }
    auto check = run_vireon_check(checked, *channel, args.tiles);
    if (!check) {
        return fail(std::move(check.error()));
    }
    // The report is printed before the files are written, so a failed write still leaves the user
    // the result. It also has to come first because `check` is moved away below.
    print_report(out, check->report, args.verbose);
    if (args.out) {
        return write_output_files(*args.out, std::move(*check), out);
    }
    return {};
}

} // namespace

// The options keep references to `args`, so it must outlive the returned app and stay in place
// until parsing is done.
std::unique_ptr<CLI::App> vireon_cli_args(Args& args) {
    auto app = std::make_unique<CLI::App>(std::string(kAbout), "vireon");
    app->set_version_flag("-V,--version", fmt::format("vireon {}", kVersion));
    app->add_option("-i,--input", args.input,
                    "Sonar file to check (any side-scan format Kestrune reads)")
        ->type_name("INPUT")
        ->required();
    app->add_option("-C,--channel", args.channel,
                    "Channel id, or 'auto' for the channel with the most pings")
        ->type_name("CHANNEL")
        ->default_str("auto");
    // Our own conversion: CLI11's would also take octal, hexadecimal and "-1" wrapped around.
    // No pairs at all is no check, so 0 is refused with the other usage errors.
    const CLI::Validator tile_count(
        [](std::string& text) -> std::string {
            const auto value =
                parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max());
            if (!value) {
                return "'" + text + "' is not an unsigned decimal integer";
            }
            return *value == 0 ? "'" + text + "': at least 1 tile pair is needed" : std::string();
        },
        "");
    // The check runs before the callback, which is why the callback can dereference the parsed
    // number without testing it. default_str just feeds the help text; the value used when the
    // option is absent is the initialiser in Args, so change both together.
    app->add_option_function<std::string>(
           "-n,--tiles",
           [&args](const std::string& text) {
               args.tiles =
                   *parse_unsigned_decimal(text, std::numeric_limits<std::uint64_t>::max());
           },
           "Number of tile pairs to align, spread evenly over the recording")
        ->type_name("TILES")
        ->default_str("20")
        ->check(tile_count);
    app->add_option_function<std::string>(
           "-o,--out", [&args](const std::string& text) { args.out = text; },
           "Write vireon.json and vireon.png into this folder")
        ->type_name("OUT");
    app->add_flag("-v,--verbose", args.verbose, "Print every tile pair");
    app->footer(inputs_footer());
    app->failure_message(usage_failure);
    return app;
}

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err) {
    // Declared before the app that refers to it, so it is destroyed after it.
    Args args;
    const auto app = vireon_cli_args(args);
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // exit() prints the help, version or error text and returns CLI11's own code. Zero is kept
        // as success, and the various nonzero codes collapse into the single usage status.
        const int code = app->exit(error, out, err);
        return CommandLine{std::nullopt, code == 0 ? kExitSuccess : kExitUsage};
    }
    return CommandLine{std::move(args), kExitSuccess};
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Catches a lone "+" as well as empty input.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With max 4294967295 and value 429496729, a next
        // digit of 5 gives a limit of 429496729 and passes; a 6 gives 429496728 and is refused.
        // The limits passed in this code are far above 9, so max - digit cannot wrap.
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

Result<std::optional<std::uint32_t>> channel_request(std::string_view text) {
    if (is_auto(text)) {
        // A successful result holding no number, which callers must keep apart from the failure
        // below.
        return std::optional<std::uint32_t>{};
    }
    const auto value = parse_unsigned_decimal(text, std::numeric_limits<std::uint32_t>::max());
    if (!value) {
        return fail(fmt::format("Invalid channel '{}': use a number or 'auto'", text));
    }
    // The cast loses nothing, since the parser was given the 32-bit maximum.
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*value)};
}

std::string header_line(std::string_view input, std::string_view format_name, std::uint64_t pings) {
    return fmt::format("Vireon  {}  ({}, {} pings)", input, format_name, pings);
}

// The pair number is shown counting from 1, so index 0 prints as 1. Column widths follow
// kPairTableHeading and must change with it; they are minimums, so a longer value pushes its row
// out of line instead of being cut.
std::string pair_table_row(const VireonTilePair& pair) {
    std::string row = fmt::format(
        "  {:>4}  {:>6}-{:<6}  {:>8}  {:>3}/{:<3}  {:>6}  {:>6},{:<6}  {}", pair.index + 1,
        pair.ping_start, pair.ping_end, pair.features, pair.inliers, pair.matches,
        fixed_text(pair.mean_error_px, 2), fixed_text(pair.shift_px[0], 1),
        fixed_text(pair.shift_px[1], 1), result_word(pair));
    if (pair.error) {
        row += "  (" + *pair.error + ")";
    }
    return row;
}

std::string summary_line(const VireonReport& report) {
    return fmt::format("Channel {} \u00B7 {} of {} tile pairs verified ({}-ping shift recovered) "
                       "\u00B7 {} features per tile \u00B7 score {}/100",
                       report.channel, report.verified_pairs, report.pairs.size(), report.tile_step,
                       fixed_text(report.avg_features, 0), report.score);
}

void print_report(std::ostream& out, const VireonReport& report, bool verbose) {
    if (verbose) {
        out << kPairTableHeading << '\n';
        for (const VireonTilePair& pair : report.pairs) {
            out << pair_table_row(pair) << '\n';
        }
    }
    out << summary_line(report) << '\n';
    out << report.verdict << '\n';
}

Status write_output_files(const std::string& out_dir, VireonCheck check, std::ostream& out) {
    const std::filesystem::path folder(out_dir);
    // The folder has to exist before the files are written into it, and a failure here returns
    // before any write is tried.
    if (auto created = kestrune::create_directories(folder); !created) {
        return fail(
            std::move(created.error())
                .with_context("cannot create the output folder " + path_display_text(folder)));
    }
    const std::filesystem::path json_path = folder / kVireonJsonName;
    if (auto written = write_vireon_outputs(json_path, folder, std::move(check)); !written) {
        // The two files are written together, so the message names both.
        return fail(
            std::move(written.error())
                .with_context(fmt::format("cannot write {} and {}", path_display_text(json_path),
                                          path_display_text(folder / kVireonPngName))));
    }
    out << "Wrote " << json_path.string() << '\n';
    return {};
}

int vireon_main(int argc, const char* const* argv, const Services& services, std::ostream& out,
                std::ostream& err) {
    const CommandLine command_line = parse_command_line(argc, argv, out, err);
    // Without arguments the parser has already printed its text, so its status is returned as it
    // is, including success after --help.
    if (!command_line.args) {
        return command_line.exit_status;
    }
    return run(*command_line.args, services, out, err);
}

// Exceptions from the steps become a failed Status, so both kinds of failure share one message
// format and exit code.
int run(const Args& args, const Services& services, std::ostream& out, std::ostream& err) {
    Status status;
    try {
        status = run_steps(args, services, out);
    } catch (const std::exception& error) {
        status = fail(error.what());
    }
    // Flushed before the error is written, so that text already reported appears ahead of it when
    // both streams share a terminal.
    out.flush();
    if (!status) {
        err << "Error: " << status.error().full_text() << '\n';
        err.flush();
        return kExitFailure;
    }
    return kExitSuccess;
}

} // namespace kestrune::vireon
