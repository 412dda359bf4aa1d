/*
 * Tests vireon's building blocks inside the test process: reading the channel text, parsing the
 * command line, formatting the report, and whole runs. The runs get a Services object whose
 * functions for opening and normalising a recording are replaced by lambdas, so logs built in
 * memory take the place of files, and string streams catch the output. Control follows the
 * program's own order: the command line yields either arguments or an exit status, then a run
 * opens the log, prints the header, resolves the channel, aligns the tiles, and prints and writes
 * the report.
 */
#include "fixtures/temporary_folder.hpp"
#include "fixtures/vireon_builder.hpp"
#include "model/file_io.hpp"
#include "vireon/vireon_tool.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>

namespace kestrune::vireon {
namespace {

namespace fs = std::filesystem;
using fixtures::fixed_shape;
using fixtures::PingSeries;
using fixtures::seabed_shape;
using fixtures::SonarLogBuilder;
using fixtures::textured_channel_log;

// The expected value is an optional inside an optional. The outer one says whether the text is
// accepted; the inner one holds the channel number and is empty for "auto".
TEST(ChannelRequest, AcceptedAndRefusedTexts) {
    struct Case {
        std::string text;
        std::optional<std::optional<std::uint32_t>> expected; // none: refused
    };
    // A typed empty value is needed here: it fills the outer optional with an empty inner one,
    // meaning "accepted, choose automatically". Writing std::nullopt in the table leaves the outer
    // one empty, meaning "refused".
    const std::optional<std::uint32_t> automatic;
    // Numbers are plain decimal with an optional single plus sign, up to 4294967295, the largest
    // 32-bit value. Blanks are not trimmed on either side, so " auto" and "3 " are refused.
    const Case cases[] = {
        {"auto", automatic},
        {"AUTO", automatic},
        {"Auto", automatic},
        {"aUtO", automatic},
        {" auto", std::nullopt},
        {"auto ", std::nullopt},
        {"autox", std::nullopt},
        {"3", 3U},
        {"+3", 3U},
        {"003", 3U},
        {"0", 0U},
        {"4294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"-3", std::nullopt},
        {"3.0", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++3", std::nullopt},
        {"0x3", std::nullopt},
        {"3 ", std::nullopt},
        {"\xD9\xA3", std::nullopt}, // an Arabic-Indic digit is not an ASCII digit
    };
    for (const Case& c : cases) {
        // The result is tested before it is dereferenced, as a refused text carries an error and
        // no value. For accepted texts the inner optionals are compared, so "auto" does not pass
        // as channel 0.
        const auto request = channel_request(c.text);
        if (c.expected) {
            ASSERT_TRUE(request) << "'" << c.text << "'";
            EXPECT_EQ(*request, *c.expected) << "'" << c.text << "'";
        } else {
            ASSERT_FALSE(request) << "'" << c.text << "'";
            EXPECT_EQ(request.error().message(),
                      "Invalid channel '" + c.text + "': use a number or 'auto'");
        }
    }
}

// What a call to the command-line parser returned, together with everything it printed.
struct Parsed {
    CommandLine command_line;
    std::string out;
    std::string err;
};

// Calls the parser as main would, with the program name put in front of the given words.
Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vireon");
    // Collected after the insertion above, because inserting moves the strings and would leave
    // earlier pointers dangling. `words` must then stay unchanged until the parser has returned.
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    std::ostringstream out;
    std::ostringstream err;
    // The text members start empty and are filled from the streams once the parser has finished
    // writing.
    Parsed parsed{parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

TEST(CommandLine, OptionsDefaultsAndUsageErrors) {
    // The input is a single word containing a space, and it is the one option given, so all other
    // fields show their defaults.
    const Parsed defaults = parse({"-i", "a b.rsd"});
    ASSERT_TRUE(defaults.command_line.args);
    EXPECT_EQ(defaults.command_line.args->input, "a b.rsd");
    EXPECT_EQ(defaults.command_line.args->channel, "auto");
    EXPECT_EQ(defaults.command_line.args->tiles, 20U);
    EXPECT_FALSE(defaults.command_line.args->out);
    EXPECT_FALSE(defaults.command_line.args->verbose);

    // The long and short spellings are mixed here. "-3" follows -C and is kept as its value, not
    // read as an option, and "+7" becomes 7.
    const Parsed full = parse({"--input", "x.sl2", "-C", "-3", "-n", "+7", "-o", "out dir", "-v"});
    ASSERT_TRUE(full.command_line.args) << full.err;
    EXPECT_EQ(full.command_line.args->channel, "-3"); // any text; the run checks it
    EXPECT_EQ(full.command_line.args->tiles, 7U);
    EXPECT_EQ(full.command_line.args->out, "out dir");
    EXPECT_TRUE(full.command_line.args->verbose);

    struct TilesCase {
        std::string text;
        std::optional<std::uint64_t> tiles; // none: usage error
    };
    // Zero is refused in any spelling, and leading zeros or a plus sign are otherwise allowed. The
    // accepted range ends at 18446744073709551615, the largest 64-bit value; the next number is a
    // usage error and does not wrap to 0.
    const TilesCase tiles[] = {
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"007", 7},
        {"+1000", 1000},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"x", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const TilesCase& c : tiles) {
        const Parsed p = parse({"-i", "f", "--tiles", c.text});
        if (c.tiles) {
            ASSERT_TRUE(p.command_line.args) << c.text << ": " << p.err;
            EXPECT_EQ(p.command_line.args->tiles, *c.tiles) << c.text;
        } else {
            // No arguments together with status 2 tells the caller to stop there.
            EXPECT_FALSE(p.command_line.args) << c.text;
            EXPECT_EQ(p.command_line.exit_status, 2) << c.text;
            EXPECT_NE(p.err.find("Usage: vireon [OPTIONS]"), std::string::npos) << p.err;
        }
    }

    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{},
                                               {"-C", "3"},
                                               {"-i"},
                                               {"-i", "f", "--bogus"},
                                               {"-i", "f", "-c", "3"},
                                               {"-i", "f", "extra"}}) {
        // The last of these lists has a stray word after a complete command, which is refused and
        // not taken as a second input. Messages go to standard error only, which keeps standard
        // output free for the report.
        const Parsed p = parse(words);
        EXPECT_FALSE(p.command_line.args);
        EXPECT_EQ(p.command_line.exit_status, 2);
        EXPECT_TRUE(p.out.empty());
        EXPECT_FALSE(p.err.empty());
    }
}

TEST(CommandLine, HelpAndVersionEndTheProgramWithSuccess) {
    const Parsed help = parse({"--help"});
    // Arguments are absent here as well, although nothing went wrong. Their absence alone ends the
    // program, and `exit_status` says whether that counts as a success.
    EXPECT_FALSE(help.command_line.args);
    EXPECT_EQ(help.command_line.exit_status, 0);
    EXPECT_TRUE(help.err.empty());
    // The closing "auto" and "20" are the default values, which the help is expected to show
    // beside their options.
    for (const char* text :
         {"Vireon feature-alignment check for sonar files", "Usage: vireon", "-i,--input INPUT",
          "-C,--channel CHANNEL", "-n,--tiles TILES", "-o,--out OUT", "-v,--verbose",
          "-V,--version", "Sonar file to check (any side-scan format Kestrune reads)",
          "Channel id, or 'auto' for the channel with the most pings",
          "Number of tile pairs to align, spread evenly over the recording",
          "Write vireon.json and vireon.png into this folder", "Print every tile pair", "auto",
          "20"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    // The help says which inputs can be checked, and that the other kinds cannot.
    std::string footer = help.out.substr(help.out.find("The tile-pair check"));
    // Line lengths are measured while the line breaks are still there; the replacement below
    // removes them.
    std::istringstream lines(footer);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 78U) << line;
    }
    // The footer is wrapped, so a phrase may be split across two lines. With breaks turned into
    // spaces, the searches below do not depend on where the wrapping falls.
    std::ranges::replace(footer, '\n', ' ');
    EXPECT_TRUE(footer.starts_with("The tile-pair check needs a side-scan recording: Tritech "
                                   "StarFish logdoc, "))
        << help.out;
    for (const char* text : {"Garmin RSD", "Lowrance SL2", "Triton XTF", "DeepVision DVS",
                             "Kongsberg KMALL, Marine Magnetics magnetometer export and NMEA log "
                             "files hold no side-scan imagery and cannot be checked."}) {
        EXPECT_NE(footer.find(text), std::string::npos) << text << "\n" << help.out;
    }
    // Formats that can be checked come before those that cannot.
    EXPECT_LT(footer.find("DeepVision DVS"), footer.find("Kongsberg KMALL"));
    // Options are listed in their declared order.
    EXPECT_LT(help.out.find("--input"), help.out.find("--channel"));
    EXPECT_LT(help.out.find("--channel"), help.out.find("--tiles"));
    EXPECT_LT(help.out.find("--tiles"), help.out.find("--out"));
    EXPECT_LT(help.out.find("--out"), help.out.find("--verbose"));

    const Parsed version = parse({"-V"});
    EXPECT_EQ(version.command_line.exit_status, 0);
    EXPECT_EQ(version.out, "vireon 0.1.0\n");
}

// Base row for the table tests, with values that show the formatting: the zero-based index 2 is
// printed as 3, and the decimals lie on or near rounding ties.
VireonTilePair table_pair() {
    VireonTilePair pair;
    pair.index = 2;
    pair.ping_start = 1234;
    pair.ping_end = 1313;
    pair.features = 187;
    pair.inliers = 42;
    pair.matches = 57;
    pair.mean_error_px = 0.125; // ties to even: 0.12
    // 0.25 is an exact tie at one decimal and prints as 0.2, the even neighbour; -16.05 prints as
    // -16.1.
    pair.shift_px = {0.25, -16.05};
    return pair;
}

TEST(PrintedReport, TableRows) {
    struct Case {
        const char* name;
        VireonTilePair pair;
        std::string row;
    };
    VireonTilePair verified = table_pair();
    verified.shift_ok = true; // "verified" whatever good says
    VireonTilePair unverified = table_pair();
    // `shift_ok` keeps its default here, so the tiles aligned but the expected shift was not
    // confirmed. That is the "unverified" row, whatever the other numbers say.
    unverified.good = true;
    unverified.shift_px = {-3.0, 7.96};
    // Neither flag is set and there is an error text. The row reads "no lock", adds the text in
    // brackets and shows the untouched numbers as zeros.
    VireonTilePair failed;
    failed.index = 0;
    failed.ping_start = 0;
    failed.ping_end = 79;
    failed.features = 3;
    failed.error = "Not enough features (ref=3, tgt=0)";
    // Each oversized value is printed in full and pushes the rest of the row to the right; nothing
    // is cut off. The start of 4000000000 also exceeds a signed 32-bit number. The end stays at
    // 1313, below the start, since only the formatting matters here.
    VireonTilePair wide = table_pair();
    wide.index = 99999;
    wide.ping_start = 4000000000U;
    wide.features = 123456789;
    wide.inliers = 1234;
    wide.matches = 12345;
    wide.mean_error_px = 1234.5;
    wide.shift_ok = true;
    const Case cases[] = {
        {"verified", verified,
         "     3    1234-1313         187   42/57     0.12     0.2,-16.1   verified"},
        {"unverified", unverified,
         "     3    1234-1313         187   42/57     0.12    -3.0,8.0     unverified"},
        {"failed", failed,
         "     1       0-79             3    0/0      0.00     0.0,0.0     no lock  "
         "(Not enough features (ref=3, tgt=0))"},
        {"wide values push the row", wide,
         "  100000  4000000000-1313    123456789  1234/12345  1234.50     0.2,-16.1   verified"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pair_table_row(c.pair), c.row) << c.name;
    }
    // The heading is spelled out so that a change to the constant is noticed, as the rows above
    // are laid out to fit it.
    EXPECT_EQ(kPairTableHeading,
              "  pair  pings          features  inliers   err px  shift px        result");
}

TEST(PrintedReport, HeaderSummaryAndVerdict) {
    // The path is printed exactly as given, with its spaces and slashes.
    EXPECT_EQ(header_line("C:/data/Sonar 1.RSD", "Garmin RSD", 18231),
              "Vireon  C:/data/Sonar 1.RSD  (Garmin RSD, 18231 pings)");
    VireonReport report;
    report.channel = 7;
    // Twenty default pairs are enough: the summary takes its total from the size of this list and
    // the verified count from its own field, and does not recount.
    report.pairs.resize(20);
    report.verified_pairs = 16;
    report.score = 80;
    report.verdict = "Excellent: tiles lock together; the seabed has plenty of texture for "
                     "feature alignment.";
    // Averages are rounded to whole numbers with ties going to the even one, so 100.5 gives 100
    // but 101.5 gives 102.
    for (const auto& [features, text] :
         {std::pair{100.5, "100"}, std::pair{101.5, "102"}, std::pair{12.0, "12"}}) {
        report.avg_features = features;
        EXPECT_EQ(summary_line(report),
                  std::string("Channel 7 \u00B7 16 of 20 tile pairs verified (16-ping shift "
                              "recovered) \u00B7 ") +
                      text + " features per tile \u00B7 score 80/100");
    }
    std::ostringstream quiet;
    print_report(quiet, report, false);
    // Without the table the report is just two lines. The header is not part of it, because a run
    // prints that earlier, before the channel is resolved.
    EXPECT_EQ(quiet.str(), summary_line(report) + "\n" + report.verdict + "\n");
    std::ostringstream verbose;
    print_report(verbose, report, true);
    const std::string text = verbose.str();
    EXPECT_EQ(text.rfind(std::string(kPairTableHeading) + "\n", 0), 0U);
    // One heading, 20 pair rows, the summary and the verdict: 1 + 20 + 2 = 23.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
}

// Drives a complete run with replaced services and gathers its results for the tests.
class VireonRun : public ::testing::Test {
  protected:
    struct Outcome {
        // Starts at a value that no test expects, so a status that was not set cannot pass for
        // success.
        int status = -1;
        std::string out;
        std::string err;
        // The path that the run handed to the reader; stays empty if nothing was opened.
        std::string opened;
    };

    // Runs with a recording that the fake reader returns for any input.
    Outcome run_on(const Args& args, OpenedSonarLog opened,
                   std::optional<SonarLog> normalised = std::nullopt) {
        Outcome outcome;
        Services services;
        // Captures locals by reference, which is fine because the services are used only while
        // this function runs.
        services.open_log = [&](const std::string& input) {
            outcome.opened = input;
            return opened;
        };
        // With the default, an empty result, the run goes on with the log as opened; when a log is
        // returned, the run checks that one instead.
        services.normalise = [&](const SonarLog&) { return normalised; };
        std::ostringstream out;
        std::ostringstream err;
        outcome.status = run(args, services, out, err);
        outcome.out = out.str();
        outcome.err = err.str();
        return outcome;
    }

    static OpenedSonarLog recording(SonarLog log, SonarFormat format = SonarFormat::GarminRsd) {
        OpenedSonarLog opened;
        opened.log = std::move(log);
        opened.format = format;
        return opened;
    }

    // Fields not set here keep their defaults, which gives the limit of 20 pairs seen in the
    // tests.
    static Args args_for(std::string channel = "auto") {
        Args args;
        args.input = "survey 1.RSD";
        args.channel = std::move(channel);
        return args;
    }

    fixtures::TemporaryFolder dir_{"kestrune_vireon_run"};
};

// Channel 3 textured (400 pings); channel 8 has more pings but only 32 samples each.
SonarLog two_channel_log() {
    // The channels' pings alternate while both last, so ping k of channel 3, counted from 0, has
    // sequence number 2k. Together they make the 900 pings of the header.
    return SonarLogBuilder()
        .add(PingSeries{.channel_id = 3, .count = 400, .shape = seabed_shape(7, 256)})
        .add(PingSeries{.channel_id = 8,
                        .count = 500,
                        .shape = fixed_shape(std::vector<std::uint16_t>(32, 100))})
        .build();
}

// Splits text into lines without their newlines. A final newline adds no empty line, and empty
// text gives no lines, so a missing last newline has to be checked elsewhere.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(VireonRun, PrintsThreeLinesAndChoosesTheChannel) {
    // Channel 8 has the most pings but none above 32 samples, so every request ends on 3.
    for (const char* channel : {"auto", "8", "3", "+003"}) {
        SCOPED_TRACE(channel);
        // Channel 3 has room for (400 - 80) / 16 + 1 = 21 pairs, so the expected 20 come from the
        // default limit. Asking for channel 8 is not an error, as it exists; the run moves on to a
        // channel with usable samples.
        const Outcome o = run_on(args_for(channel), recording(two_channel_log()));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.opened, "survey 1.RSD");
        EXPECT_TRUE(o.err.empty());
        const auto lines = lines_of(o.out);
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[0], "Vireon  survey 1.RSD  (Garmin RSD, 900 pings)");
        EXPECT_EQ(lines[1].rfind("Channel 3 \u00B7 20 of 20 tile pairs verified (16-ping shift "
                                 "recovered) \u00B7 ",
                                 0),
                  0U)
            << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" features per tile \u00B7 score 100/100")) << lines[1];
        EXPECT_EQ(lines[2], "Excellent: tiles lock together; the seabed has plenty of texture "
                            "for feature alignment.");
    }
}

TEST_F(VireonRun, ChecksTheNormalisedLog) {
    // The replacement has 96 pings against 900 in the opened log, so the numbers show which of the
    // two was used: the header must say 96, and (96 - 80) / 16 + 1 = 2 pairs must be checked. The
    // format name still comes from the opened recording.
    SonarLog normalised = textured_channel_log(3, 7, 96, 128);
    const Outcome o =
        run_on(args_for(), recording(two_channel_log(), SonarFormat::Xtf), std::move(normalised));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "Vireon  survey 1.RSD  (Triton XTF, 96 pings)");
    EXPECT_NE(o.out.find("2 of 2 tile pairs verified"), std::string::npos) << o.out;
}

TEST_F(VireonRun, FailuresGoToStandardErrorWithStatusOne) {
    struct Case {
        const char* name;
        OpenedSonarLog opened;
        std::string channel;
        bool header;
        std::string error;
    };
    // Has an error text as well as usable pings, to show that the error wins over whatever was
    // parsed before it.
    SonarLog broken = two_channel_log();
    broken.error = "Unrecognised file format: survey 1.RSD";
    // Ordered by how far a run gets: parsing, counting pings, reading the channel text, choosing a
    // channel, then aligning. The array is not const because the loop moves the recordings out of
    // it.
    Case cases[] = {
        {"log with an error text fails even with pings", recording(broken, SonarFormat::Unknown),
         "auto", false, "Error: Parse error: Unrecognised file format: survey 1.RSD\n"},
        {"no pings", recording(SonarLog{}, SonarFormat::Dvs), "auto", false,
         "Error: No pings parsed from survey 1.RSD (DeepVision DVS)\n"},
        {"invalid channel after the header", recording(two_channel_log()), " auto", true,
         "Error: Invalid channel ' auto': use a number or 'auto'\n"},
        {"no channel with long pings",
         recording(SonarLogBuilder()
                       .add(PingSeries{.channel_id = 1,
                                       .count = 90,
                                       .shape = fixed_shape(std::vector<std::uint16_t>(32, 5))})
                       .build()),
         "auto", true, "Error: No channel with sonar samples\n"},
        {"too few pings", recording(textured_channel_log(3, 7, 79, 100)), "3", true,
         "Error: channel 3 has 79 pings; Vireon needs at least 80\n"},
        {"too few samples", recording(textured_channel_log(3, 7, 90, 40)), "auto", true,
         "Error: channel 3 has no sonar samples to align\n"},
    };
    for (Case& c : cases) {
        const Outcome o = run_on(args_for(c.channel), std::move(c.opened));
        EXPECT_EQ(o.status, 1) << c.name;
        // Standard error is compared as a whole, so each failure must print its one line and
        // nothing more.
        EXPECT_EQ(o.err, c.error) << c.name;
        EXPECT_EQ(o.out.rfind("Vireon  survey 1.RSD  (", 0) == 0, c.header) << c.name;
        // One newline at most: the header may already be out when a run fails, but no part of the
        // report may be.
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), c.header ? 1 : 0) << c.name;
    }
}

TEST_F(VireonRun, VerboseTableAndOutputFiles) {
    Args args = args_for("3");
    args.verbose = true;
    args.tiles = 0; // one pair
    // The folder is two levels deep and does not exist yet. Its trailing slash must not show up as
    // a double slash in the printed path below.
    args.out = (dir_ / "new" / "folder").string() + "/";
    const Outcome o = run_on(args, recording(two_channel_log()));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string json_path = (dir_ / "new" / "folder" / "vireon.json").string();
    const auto printed = lines_of(o.out);
    // Header, table heading, one pair row, summary, verdict and the "Wrote" line.
    ASSERT_EQ(printed.size(), 6U);
    EXPECT_EQ(printed[1], kPairTableHeading);
    // Channel 3 shares the file with channel 8, so its 80th ping has sequence number 158.
    EXPECT_EQ(printed[2].rfind("     1       0-158   ", 0), 0U) << printed[2];
    // Checks the last ten characters only, because the measured numbers before them are not fixed.
    EXPECT_EQ(printed[2].substr(printed[2].size() - 10), "  verified");
    EXPECT_EQ(printed[5], "Wrote " + json_path);
    const auto json = read_file_text(json_path);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->front(), '{');
    EXPECT_NE(json->find("\"channel\": 3,"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "new" / "folder" / "vireon.png"));

    // Run again into the same folder: both files replaced.
    EXPECT_EQ(run_on(args, recording(two_channel_log())).status, 0);

    // Folders and files that cannot be written: the message names them; nothing is written.
    ASSERT_TRUE(write_file_atomic(dir_ / "plain", std::string_view("x")));
    // A directory with the report's file name blocks the write, although the output folder itself
    // exists and can be used.
    fs::create_directories(dir_ / "taken" / "vireon.json");
    const std::string plain = (dir_ / "plain").string();
    const std::string taken = (dir_ / "taken").string();
    struct Refusal {
        std::string out;
        std::string message; // the start of standard error
    };
    // The three ways to fail are a file where the folder should be, a file where its parent should
    // be, and a blocked file name inside an existing folder. The system's own reason follows the
    // colon and is not compared.
    const std::vector<Refusal> refusals = {
        {plain, "Error: cannot create the output folder " + plain + ": "},
        {plain + "/sub", "Error: cannot create the output folder " + plain + "/sub: "},
        {taken, "Error: cannot write " + taken + "/vireon.json and " + taken + "/vireon.png: "},
    };
    for (const Refusal& r : refusals) {
        args.out = r.out;
        const Outcome refused = run_on(args, recording(two_channel_log()));
        EXPECT_EQ(refused.status, 1) << r.out;
        EXPECT_EQ(refused.err.rfind(r.message, 0), 0U) << refused.err;
        // The "Wrote" line is a promise that the files exist, so it must not appear after a
        // refusal.
        EXPECT_EQ(refused.out.find("Wrote "), std::string::npos) << r.out;
    }
    EXPECT_EQ(read_file_text(dir_ / "plain").value(), "x");
    // Only the JSON name was blocked, yet the picture must be absent too: the two files belong
    // together, and half a result must not be left behind.
    EXPECT_FALSE(fs::exists(dir_ / "taken" / "vireon.png"));
}

} // namespace
} // namespace kestrune::vireon

namespace kestrune::vireon {
namespace {

// Covers the step from the command line to the run: with a usage error or a request for help, the
// reader must not be called at all.
TEST(VireonMain, UsageErrorsReadNothing) {
    struct Case {
        std::vector<const char*> argv;
        int status;
        bool opened;
    };
    // "-n x" is refused by the parser and gives 2 with nothing opened. "-C x" passes the parser as
    // plain text and gives 1 once the recording has been read.
    const Case cases[] = {
        {{"vireon", "-i", "a.rsd", "-n", "x"}, 2, false},
        {{"vireon", "-i", "a.rsd", "--tiles=-1"}, 2, false},
        {{"vireon"}, 2, false},
        {{"vireon", "--help"}, 0, false},
        {{"vireon", "-i", "a.rsd", "-C", "x"}, 1, true}, // checked by the run, after reading
    };
    for (const Case& c : cases) {
        bool opened = false;
        Services services;
        // The flag records the call itself, so reading is detected even if nothing is printed.
        services.open_log = [&](const std::string&) {
            opened = true;
            OpenedSonarLog log;
            // A log with pings and no error text, so the run gets past its first checks and fails
            // on the channel text as intended.
            log.log = fixtures::textured_channel_log(1, 2, 100, 64);
            return log;
        };
        // Empty, so the run keeps the log that was opened.
        services.normalise = [](const SonarLog&) { return std::optional<SonarLog>{}; };
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(vireon_main(static_cast<int>(c.argv.size()), c.argv.data(), services, out, err),
                  c.status)
            << c.argv.back();
        EXPECT_EQ(opened, c.opened) << c.argv.back();
    }
}

} // namespace
} // namespace kestrune::vireon
