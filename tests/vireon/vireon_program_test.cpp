/*
 * Runs the vireon program on small generated recordings and checks what a user meets: exit status,
 * standard output, standard error and the files in the output folder. The fixture writes a
 * two-channel recording before each test, and some tests add more inputs beside it. Three outcomes
 * are told apart: status 0 with a report, 1 for a run that failed after its options were accepted,
 * and 2 for a usage error found before reading. Expected pair counts follow from 64-ping tiles
 * compared 16 pings apart: n pings, from 80 up, hold (n - 80) / 16 + 1 pairs, rounded down.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/unreadable_inputs.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/file_io.hpp"
#include "vireon/program_process.hpp"
#include "vireon/program_recordings.hpp"

#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kestrune::vireon::testing {
namespace {

namespace fs = std::filesystem;

// Compared with whole output lines and with the "verdict" value of the JSON file, so it has to
// match the program's wording to the last character.
constexpr std::string_view kExcellent =
    "Excellent: tiles lock together; the seabed has plenty of texture for feature alignment.";

// An XTF recording of constant 8-bit pings on channel 0.
Bytes plain_xtf(std::size_t pings, std::size_t samples) {
    // One flat row serves for all pings. These recordings have no texture, which does not matter
    // where the row length alone decides the outcome.
    const Bytes row(samples, 90);
    return xtf_pings(pings, [&row](std::size_t) { return fixtures::xtf_u8_channel(0, row); });
}

// Gives the summary line up to its feature count, which depends on the picture content and is
// checked separately or left open. `pairs` fills both numbers because these recordings are
// expected to verify completely: channel 0 in full reads "6 of 6".
std::string summary_start(std::uint32_t channel, std::size_t pairs) {
    return fmt::format("Channel {} \u00B7 {} of {} tile pairs verified (16-ping shift recovered) "
                       "\u00B7 ",
                       channel, pairs, pairs);
}

// The program runs in `work_`, a folder of its own; the recording lies in a subfolder, with a
// space in its name, and is given as typed there.
class VireonProgram : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without its input. Creating "data"
    // also creates `work_` above it.
    void SetUp() override {
        ASSERT_TRUE(kestrune::create_directories(work_ / "data"));
        // Channel 0: 160 textured pings (6 pairs); channel 1: 100 textured pings (2 pairs).
        fixtures::write_file(work_ / kInput, xtf_recording(160, 100));
    }

    ProgramRun run(const std::vector<std::string>& arguments) const {
        return run_vireon(work_, arguments);
    }

    static constexpr const char* kInput = "data/Survey 1.xtf";
    // 260 is 160 + 100: the header counts the pings of both channels, so it stays the same
    // whichever channel is checked.
    const std::string header_ = "Vireon  data/Survey 1.xtf  (Triton XTF, 260 pings)";
    // Must stay declared before `work_`, which is built from it: members are initialised in
    // declaration order.
    fixtures::TemporaryFolder root_{"kestrune_vireon_program"};
    const fs::path work_ = root_ / "work";
};

TEST_F(VireonProgram, ChannelTexts) {
    struct Accepted {
        std::string text;
        std::uint32_t channel;
        std::size_t pairs;
    };
    // Letter case in "auto" is ignored, and a number may carry a plus sign or leading zeros, so
    // "+1" and "001" both mean channel 1 with its 2 pairs. "auto" settles on channel 0, which has
    // 160 pings against 100.
    const Accepted accepted[] = {
        {"auto", 0, 6}, {"AUTO", 0, 6}, {"Auto", 0, 6}, {"+1", 1, 2}, {"001", 1, 2}, {"0", 0, 6},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE("'" + c.text + "'");
        const ProgramRun r = run({"-i", kInput, "-C", c.text});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = lines_of(r.out);
        // Fatal, because the three lines (header, summary, verdict) are indexed below.
        ASSERT_EQ(lines.size(), 3U) << r.out;
        EXPECT_EQ(lines[0], header_);
        EXPECT_EQ(lines[1].rfind(summary_start(c.channel, c.pairs), 0), 0U) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" features per tile \u00B7 score 100/100")) << lines[1];
        EXPECT_EQ(lines[2], kExcellent);
        EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
    }

    // A channel the recording does not have is a mistake, not a request to check another: the
    // error names the channels there are.
    for (const std::string text : {"7", "4294967295"}) {
        // 4294967295 is the largest 32-bit value, so it is a valid number that fails on lookup.
        // One more, 4294967296 in the next loop, is refused as text.
        SCOPED_TRACE("'" + text + "'");
        const ProgramRun r = run({"-i", kInput, "-C", text});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, header_ + "\n");
        const auto errors = error_lines(r.err);
        ASSERT_EQ(errors.size(), 1U) << r.err;
        // The fixed start ends after the first id, and the second is searched for on its own, so
        // whatever is printed between the two ids is not pinned down.
        const std::string start =
            "Error: Channel " + text + " is not in this file; its channels: 0";
        EXPECT_EQ(errors[0].rfind(start, 0), 0U) << errors[0];
        EXPECT_NE(errors[0].find(", 1"), std::string::npos) << errors[0];
    }

    // Refused only after the recording was read and its header printed.
    for (const std::string text :
         {" auto", "auto ", "-3", "3.0", "", "+", "-", "4294967296", "0x1", "--x"}) {
        SCOPED_TRACE("'" + text + "'");
        // "-3" and "--x" look like options but are taken as the value of --channel. That is why
        // they end with status 1 from the run and not with status 2 from the command line.
        const ProgramRun r = run({"-i", kInput, "--channel", text});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, header_ + "\n");
        EXPECT_EQ(error_lines(r.err), std::vector<std::string>{"Error: Invalid channel '" + text +
                                                               "': use a number or 'auto'"});
    }
}

TEST_F(VireonProgram, TileCounts) {
    struct Case {
        std::string text;
        std::size_t pairs;
    };
    // The count asked for is an upper limit: 1 and 3 are met exactly, while 1000 stops at the 6
    // pairs that 160 pings hold. "005" is decimal 5. The last text is the largest 64-bit value and
    // must be capped in the same way without wrapping.
    const Case cases[] = {
        {"1", 1}, {"+3", 3}, {"005", 5}, {"1000", 6}, {"18446744073709551615", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramRun r = run({"--input", kInput, "--tiles", c.text});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[1].rfind(summary_start(0, c.pairs), 0), 0U) << lines[1];
    }

    // 80 pings hold exactly one pair, whatever is asked for.
    fixtures::write_file(work_ / "eighty.xtf", xtf_recording(80));
    const ProgramRun eighty = run({"-i", "eighty.xtf", "-n", "1000"});
    EXPECT_EQ(eighty.status, 0) << eighty.err;
    EXPECT_NE(eighty.out.find(summary_start(0, 1)), std::string::npos) << eighty.out;
}

TEST_F(VireonProgram, UsageErrorsEndWithStatusTwoBeforeReading) {
    // Covers a missing input, options without a value, unknown options ("-c" is not "-C") and tile
    // counts that are not positive whole numbers. 18446744073709551616 is one above the largest
    // accepted count. Both "-n value" and "--tiles=value" are tried, as a negative number reaches
    // the parser differently in each.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-C", "3"},
        {"-i"},
        {"-i", kInput, "--bogus"},
        {"-i", kInput, "-c", "3"},
        {"-i", kInput, "-C"},
        {"-i", kInput, "-n", "x"},
        {"-i", kInput, "-n", "-1"},
        {"-i", kInput, "--tiles=-1"},
        {"-i", kInput, "-n", "1.5"},
        {"-i", kInput, "-n", "0x10"},
        {"-i", kInput, "-n", "18446744073709551616"},
        {"-i", kInput, "-n", ""},
        {"-i", kInput, "-n", "+"},
        // No pairs at all would be no check.
        {"-i", kInput, "-n", "0"},
        {"-i", kInput, "--tiles=000"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(arguments, " ")));
        const ProgramRun r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, ""); // the header would follow a read
        EXPECT_NE(r.err.find("Usage: vireon"), std::string::npos) << r.err;
        // Usage text is not counted as an error line, which keeps a mistyped command apart from a
        // failed run.
        EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
    }
}

TEST_F(VireonProgram, HelpAndVersion) {
    for (const char* flag : {"--help", "-h"}) {
        const ProgramRun r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const char* text : {"Vireon feature-alignment check for sonar files", "Usage: vireon",
                                 "-i,--input INPUT", "-C,--channel CHANNEL", "-n,--tiles TILES",
                                 "-o,--out OUT", "-v,--verbose", "-V,--version"}) {
            EXPECT_NE(r.out.find(text), std::string::npos) << flag << ": " << text;
        }
    }
    // The version flag is the capital "-V"; the small "-v" asks for the verbose table.
    for (const char* flag : {"--version", "-V"}) {
        const ProgramRun r = run({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "vireon 0.1.0\n");
    }
}

// Reads four bytes, most significant first, as PNG stores its integers: 00 00 03 D0 gives 3 * 256
// + 208 = 976. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into
// the higher bits. `at` throws if the text is too short, which fails the test.
std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    }
    return v;
}

// The PNG's width and height after checking it is an 8-bit RGB picture.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
    // A file that cannot be read becomes an empty text, and the `at` calls below then throw, so a
    // missing picture fails the test.
    const std::string png = read_file_text(path).value_or("");
    // The first 16 bytes are the 8-byte signature, the header chunk's length (13) and its type.
    // The explicit length is needed because the literal contains zero bytes, at which a plain C
    // string would end. Width, height, bit depth and colour type follow at offsets 16, 20, 24 and
    // 25.
    EXPECT_EQ(png.substr(0, 16), std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16));
    EXPECT_EQ(png.at(24), 8);
    EXPECT_EQ(png.at(25), 2);
    return {be32(png, 16), be32(png, 20)};
}

// Uses the ordered JSON type so that keys come back in file order; the default type would sort
// them and hide a changed order. An unreadable file is recorded as a failure and parsed as "null",
// so no parse exception covers up the real cause.
nlohmann::ordered_json read_json(const fs::path& path) {
    const auto text = read_file_text(path);
    EXPECT_TRUE(text) << path;
    return nlohmann::ordered_json::parse(text.value_or("null"));
}

TEST_F(VireonProgram, VerboseTableAndOutputFilesAgree) {
    // Neither "results" nor "run 1" exists yet, so the run has to create both levels, one with a
    // space in its name.
    const ProgramRun r = run({"-i", kInput, "-v", "-n", "3", "-o", "results/run 1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    // Header, table heading, three pair rows, summary, verdict and the "Wrote" line: 1 + 1 + 3 + 1
    // + 1 + 1 = 8.
    ASSERT_EQ(lines.size(), 8U) << r.out;
    EXPECT_EQ(lines[0], header_);
    EXPECT_EQ(lines[1],
              "  pair  pings          features  inliers   err px  shift px        result");
    EXPECT_EQ(lines[7], "Wrote results/run 1/vireon.json");

    const fs::path folder = work_ / "results" / "run 1";
    const std::string json_text = read_file_text(folder / "vireon.json").value_or("");
    // Checked on the raw text because parsing would lose the two-space indentation, and the next
    // check that nothing, not even a newline, follows the closing brace.
    EXPECT_EQ(json_text.rfind("{\n  \"channel\": 0,\n  \"tileHeight\": 64,", 0), 0U);
    EXPECT_EQ(json_text.back(), '}');
    const auto json = read_json(folder / "vireon.json");
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "channel", "tileHeight", "tileStep", "tileWidth", "pairs", "goodPairs",
                        "verifiedPairs", "avgInlierRatio", "avgFeatures", "score", "verdict"}));
    EXPECT_EQ(json["tileWidth"], 200);
    EXPECT_EQ(json["score"], 100);
    EXPECT_EQ(json["verdict"], kExcellent);
    // Fatal, as the loop below indexes three pairs.
    ASSERT_EQ(json["pairs"].size(), 3U);

    // Each printed row shows its pair of the file.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[2 + i]);
        const auto& pair = json["pairs"][i];
        std::istringstream row(lines[2 + i]);
        std::size_t number = 0;
        std::uint32_t ping_start = 0;
        std::uint32_t ping_end = 0;
        std::uint64_t features = 0;
        std::uint64_t inliers = 0;
        std::uint64_t matches = 0;
        double error = 0;
        double across = 0;
        double along = 0;
        char dash = 0;
        char slash = 0;
        char comma = 0;
        std::string result;
        // Reads a row such as "1  0-79  187  42/57  0.12  0.2,-16.1  verified". Number extraction
        // stops at the dash, slash and comma, and the char variables take those up so that the
        // next number can be read.
        row >> number >> ping_start >> dash >> ping_end >> features >> inliers >> slash >>
            matches >> error >> across >> comma >> along >> result;
        // Reading the last word may reach the end of the line, which sets the end flag but not the
        // fail flag; `fail` therefore reports just a field that did not parse.
        ASSERT_FALSE(row.fail());
        EXPECT_EQ(number, i + 1);
        EXPECT_EQ(ping_start, pair["pingStart"]);
        EXPECT_EQ(ping_end, pair["pingEnd"]);
        EXPECT_EQ(features, pair["features"]);
        EXPECT_EQ(inliers, pair["inliers"]);
        EXPECT_EQ(matches, pair["matches"]);
        // The table shows two decimals here and one for the shift, so a printed value may differ
        // from the file's by half of its last digit: 0.005 and 0.05.
        EXPECT_NEAR(error, pair["meanErrorPx"].get<double>(), 0.005);
        EXPECT_NEAR(across, pair["shiftPx"][0].get<double>(), 0.05);
        // Compared with the known 16-ping offset between the tiles and not with the file, so a
        // shift wrong in both places is still noticed.
        EXPECT_NEAR(along, -16.0, 0.5);
        EXPECT_EQ(result, "verified");
        EXPECT_TRUE(pair["shiftOk"].get<bool>());
    }
    // `nearbyint` rounds a tie to the even number in the default rounding mode, as the summary
    // line does, so 100.5 appears as 100.
    const double features = json["avgFeatures"].get<double>();
    EXPECT_EQ(lines[5],
              summary_start(0, 3) + fmt::format("{} features per tile \u00B7 score 100/100",
                                                static_cast<long long>(std::nearbyint(features))));
    EXPECT_EQ(lines[6], kExcellent);
    // The picture grows by 68 rows for each pair, here 3 * 68 = 204, at a fixed width.
    EXPECT_EQ(png_size(folder / "vireon.png"), std::make_pair(976U, 3U * 68U));
}

TEST_F(VireonProgram, OutputFolderReplacedOrRefused) {
    ASSERT_EQ(run({"-i", kInput, "-n", "3", "-o", "out"}).status, 0);
    // Asks for fewer pairs than the first run, so that one pair in the JSON and a 68-row picture
    // prove that both files were replaced.
    const ProgramRun again = run({"-i", kInput, "-n", "1", "-o", "out"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(lines_of(again.out).back(), "Wrote out/vireon.json");
    EXPECT_EQ(read_json(work_ / "out" / "vireon.json")["pairs"].size(), 1U);
    EXPECT_EQ(png_size(work_ / "out" / "vireon.png"), std::make_pair(976U, 68U));

    // An ordinary file in the folder's place: the report is printed, then the run fails.
    fixtures::write_file(work_ / "plain", Bytes{'x'});
    const ProgramRun refused = run({"-i", kInput, "-o", "plain"});
    EXPECT_EQ(refused.status, 1);
    const auto lines = lines_of(refused.out);
    // The full report without a "Wrote" line.
    ASSERT_EQ(lines.size(), 3U) << refused.out;
    EXPECT_EQ(lines[2], kExcellent);
    ASSERT_EQ(error_lines(refused.err).size(), 1U) << refused.err;
    EXPECT_EQ(read_file_text(work_ / "plain").value_or(""), "x");
}

TEST_F(VireonProgram, ChecksTheRangeNormalisedRecording) {
    // The range doubles halfway at the same sample count: the common spacing is the finer
    // one, so the rows of the longer range hold 400 samples.
    const Bytes bytes = xtf_pings(100, [](std::size_t i) {
        fixtures::XtfChannelSpec channel = fixtures::xtf_u8_channel(0, textured_row(7, i));
        // Pings 0 to 49 cover 50 m and pings 50 to 99 cover 100 m.
        channel.slant_range_m = i >= 50 ? 100.0F : 50.0F;
        return channel;
    });
    fixtures::write_file(work_ / "ranges.xtf", bytes);
    const ProgramRun r = run({"-i", "ranges.xtf", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).front(), "Vireon  ranges.xtf  (Triton XTF, 100 pings)");
    // With 200 samples over 50 m the finer spacing is 0.25 m, and 100 m at that spacing takes 400
    // samples. A check of the recording as stored would give 200.
    EXPECT_EQ(read_json(work_ / "out" / "vireon.json")["tileWidth"], 400);
}

TEST_F(VireonProgram, FailedRunsEndWithStatusOne) {
    fixtures::write_file(work_ / "data" / "notes.txt", Bytes{'n', 'o', 't', 'e', 's'});
    fixtures::write_file(work_ / "header only.sl2", Bytes{2, 0, 0, 0, 0, 0, 0, 0});
    // 32 samples are too few for a channel to be chosen at all. The 40 of the next file are enough
    // for that but too few to align, hence two different messages.
    fixtures::write_file(work_ / "short.xtf", plain_xtf(160, 32));
    fixtures::write_file(work_ / "narrow.xtf", plain_xtf(160, 40));
    // One ping short of the 64 + 16 that a single pair needs.
    fixtures::write_file(work_ / "few.xtf", xtf_recording(79));
    struct Case {
        std::string input;
        bool header; // printed before the failure
        std::string error;
    };
    // The first four inputs fail while being opened or parsed, before there is a ping count to
    // print. The last three hold pings, so the header comes out before the check fails.
    const Case cases[] = {
        {"data/notes.txt", false, "Error: Parse error: Unrecognised file format: notes.txt"},
        {"data", false, "Error: Cannot read data: Is a directory (os error 21)"},
        {"missing.xtf", false, "Error: File not found: missing.xtf"},
        {"header only.sl2", false, "Error: No pings parsed from header only.sl2 (Lowrance SL2)"},
        {"short.xtf", true, "Error: No channel with sonar samples"},
        {"narrow.xtf", true, "Error: channel 0 has no sonar samples to align"},
        {"few.xtf", true, "Error: channel 0 has 79 pings; Vireon needs at least 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // An output folder is asked for so that the last check in the loop can show that a failed
        // run does not create it.
        const ProgramRun r = run({"-i", c.input, "-v", "-o", "never"});
        EXPECT_EQ(r.status, 1);
        const auto errors = error_lines(r.err);
        ASSERT_EQ(errors.size(), 1U) << r.err;
        if (c.error.ends_with(": ")) {
            EXPECT_EQ(errors[0].rfind(c.error, 0), 0U) << errors[0];
            EXPECT_GT(errors[0].size(), c.error.size());
        } else {
            EXPECT_EQ(errors[0], c.error);
        }
        const auto lines = lines_of(r.out);
        EXPECT_EQ(lines.size(), c.header ? 1U : 0U) << r.out;
        if (c.header) {
            EXPECT_EQ(lines[0].rfind("Vireon  " + c.input + "  (Triton XTF, ", 0), 0U);
        }
        EXPECT_FALSE(fs::exists(work_ / "never"));
    }
    // Refused before a byte is read: the pipe would block, /dev/zero would never end.
    for (const fixtures::UnreadableInput& input : fixtures::make_unreadable_inputs(root_)) {
        SCOPED_TRACE(input.path);
        const ProgramRun r = run({"-i", input.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Comparing the whole list also proves that there is exactly one error line.
        EXPECT_EQ(error_lines(r.err), std::vector<std::string>{"Error: Cannot read " + input.path +
                                                               ": " + input.cause});
    }
}

// On Linux, /dev/full can be opened but refuses written data for lack of space. The run can thus
// notice the failure only by checking its output after writing, and must not end with status 0
// although the recording itself was fine.
TEST_F(VireonProgram, ReportThatCannotBeWrittenIsAFailure) {
    const ProgramRun r = run_vireon(work_, {"-i", kInput}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(error_lines(r.err),
              std::vector<std::string>{"Error: cannot write the report to standard output"});
}

} // namespace
} // namespace kestrune::vireon::testing
