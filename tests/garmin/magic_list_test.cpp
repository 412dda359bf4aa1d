/*
 * Checks how the list of record magics is put together. The built-in values come first, then those
 * from garmin_magic_variants.txt beside the recording, then those from the file of the same name
 * in the working folder, each value once. parse_garmin_magic_line decides what a single line
 * yields, and a file that cannot be read adds nothing.
 */
#include "fixtures/byte_builder.hpp"
#include "garmin/garmin_rsd_parser/magic_list.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing_support::TempFolder;
using Magics = std::vector<std::uint32_t>;

// The tests compare whole lists, so the order counts as well as the values.
const Magics kBuiltin = {0xB7E9DA86, 0xB7E9DA87, 0xB7E9DA88, 0xB7E9DA89};

void write_list_text(const std::filesystem::path& path, std::string_view text) {
    fixtures::write_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(GarminMagicList, LineForms) {
    struct Case {
        const char* line;
        std::optional<std::uint32_t> value;
    };
    // Values are hexadecimal with or without 0x. A plus sign may follow the prefix but not precede
    // it. The limit is the value, not the digit count: a leading zero makes nine digits fit, while
    // 1FFFFFFFF needs 33 bits.
    const Case cases[] = {
        {"0XB7E9DA90", 0xB7E9DA90},
        {"b7e9da90", 0xB7E9DA90},
        {"  0x1a \r", 0x1A},
        {"+1A", 0x1A},
        {"0x+1A", 0x1A},
        {"+0x1A", std::nullopt},
        {"0B7E9DA86", 0xB7E9DA86}, // nine digits, fits in 32 bits
        {"1FFFFFFFF", std::nullopt},
        {"# 0xB7E9DA90", std::nullopt},
        {"0x", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1", std::nullopt},
        {"zz", std::nullopt},
        {"1A 2B", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_garmin_magic_line(c.line), c.value) << '"' << c.line << '"';
    }
}

TEST(GarminMagicList, FilesBesideTheRecordingThenWorkingFolder) {
    TempFolder recording_folder;
    TempFolder working;
    const auto recording = recording_folder / "trip.rsd";

    EXPECT_EQ(load_garmin_magics(recording, working.path()), kBuiltin) << "no file anywhere";

    write_list_text(recording_folder / "garmin_magic_variants.txt",
                    "# variants\r\n0xB7E9DA90\r\nB7E9DA86\r\n\r\n0x11\n");
    write_list_text(working / "garmin_magic_variants.txt", "0x22\n0xb7e9da90\n0x11");
    Magics expected = kBuiltin;
    // The recording's file adds 0xB7E9DA90 and 0x11, as B7E9DA86 is built in; of the working
    // folder's three values only 0x22 is new.
    expected.insert(expected.end(), {0xB7E9DA90, 0x11, 0x22});
    EXPECT_EQ(load_garmin_magics(recording, working.path()), expected);

    EXPECT_EQ(load_garmin_magics(std::nullopt, working.path()), kBuiltin)
        << "without a path no file is read";

    // A bare file name has no folder of its own: only the working folder counts.
    EXPECT_EQ(load_garmin_magics(std::filesystem::path("trip.rsd"), working.path()),
              (Magics{0xB7E9DA86, 0xB7E9DA87, 0xB7E9DA88, 0xB7E9DA89, 0x22, 0xB7E9DA90, 0x11}));
}

TEST(GarminMagicList, UnreadableFilesAreSkipped) {
    TempFolder folder;
    // The first line would be valid by itself, but the bad UTF-8 after it discards the whole file,
    // so 0x33 must not appear.
    const std::vector<std::uint8_t> not_utf8 = {'0', 'x', '3', '3', '\n', 0xC3, 0x28, '\n'};
    fixtures::write_file(folder / "garmin_magic_variants.txt", not_utf8);
    // A folder where the working folder's file should be.
    TempFolder working;
    std::filesystem::create_directory(working / "garmin_magic_variants.txt");
    EXPECT_EQ(load_garmin_magics(folder / "trip.rsd", working.path()), kBuiltin);
}

TEST(GarminMagicList, DefaultWorkingFolderIsTheProcesses) {
    TempFolder working;
    const testing_support::ScopedWorkingFolder inside(working.path());
    // The relative name places the file in the working folder of the process, which
    // load_garmin_magics must use when its second argument is left out.
    write_list_text("garmin_magic_variants.txt", "0x44\n");
    Magics expected = kBuiltin;
    expected.push_back(0x44);
    EXPECT_EQ(load_garmin_magics(std::filesystem::path("/nonexistent/trip.rsd")), expected);
}

} // namespace
} // namespace kestrune
