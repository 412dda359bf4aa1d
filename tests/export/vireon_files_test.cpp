/*
 * Checks that write_vireon_outputs puts a JSON report and a PNG contact sheet on disk as a pair,
 * or neither of them. small_check builds the input in memory, and the success test reads both
 * files back, the picture through decode_png, to compare them with that input. The two failure
 * tests each send one of the outputs to a folder that was not created, then look for anything left
 * behind by the other.
 */
#include "export/vireon_files.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <gtest/gtest.h>
#include <png.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

class VireonFiles : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so no test sees another's files. The
    // tests count what is in this folder, so nothing else may be put there.
    fixtures::TemporaryFolder dir_{"kestrune_vireon_files"};
};

VireonCheck small_check() {
    VireonCheck check;
    check.report.channel = 2;
    check.report.tile_width = 100;
    check.report.pairs.resize(2);
    check.report.pairs[0].shift_ok = true;
    check.report.pairs[1].error = "Not enough matches: 1";
    // Has to come after both pairs are filled in, so that the summary covers one pair with a good
    // shift and one with an error.
    summarise_vireon_pairs(check.report);
    RgbPicture& sheet = check.contact_sheet;
    sheet.width = 976;
    sheet.height = 136;
    // Three bytes per pixel with no row padding, 398208 in all. The success test compares this
    // buffer whole with the decoded one, so the layouts must match.
    sheet.pixels.resize(976 * 136 * 3);
    for (std::size_t i = 0; i < sheet.pixels.size(); ++i) {
        // Neighbouring bytes differ (0, 7, 14 for the first pixel) and a row of 2928 bytes is no
        // multiple of 251, so swapped colours or shifted rows would break the comparison.
        sheet.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    return check;
}

// Decodes a PNG file into RGB pixels; also reports the stored colour type and bit depth.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colour_type = -1;
    int bit_depth = -1;
    std::vector<std::uint8_t> rgb;
};

DecodedPng decode_png(const fs::path& path) {
    const auto bytes = read_file_bytes(path);
    EXPECT_TRUE(bytes);
    DecodedPng decoded;
    // Bytes 24 and 25 are read below, so at least 26 are needed. The early return leaves both
    // fields at -1, which no PNG stores.
    if (!bytes || bytes->size() < 26) {
        return decoded;
    }
    decoded.bit_depth = (*bytes)[24]; // IHDR follows the 8-byte signature and chunk header
    decoded.colour_type = (*bytes)[25];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes->data(), bytes->size()) == 0) {
        ADD_FAILURE() << image.message;
        return decoded;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from it. libpng converts
    // the pixels to this format, so the stored type and depth have to come from the raw header
    // bytes above.
    image.format = PNG_FORMAT_RGB;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_NE(png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr), 0)
        << image.message;
    return decoded;
}

TEST_F(VireonFiles, WritesReportAndContactSheetReplacingOldFiles) {
    // Both targets already exist with other content, so the test passes only if the writer
    // replaces them.
    ASSERT_TRUE(write_file_atomic(dir_ / "vireon.json", std::string_view("old")));
    ASSERT_TRUE(write_file_atomic(dir_ / "vireon.png", std::string_view("old")));
    const VireonCheck check = small_check();

    const auto report = write_vireon_outputs(dir_ / "vireon.json", dir_.path(), check);
    ASSERT_TRUE(report) << report.error().full_text();
    EXPECT_EQ(*report, check.report);
    EXPECT_EQ(read_file_text(dir_ / "vireon.json").value(), vireon_report_json(check.report));

    const DecodedPng png = decode_png(dir_ / "vireon.png");
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.width, 976U);
    EXPECT_EQ(png.height, 136U);
    EXPECT_EQ(png.rgb, check.contact_sheet.pixels);
    // Nothing else is left behind (no temporary files).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(VireonFiles, FailedJsonWriteLeavesNoPicture) {
    const auto report =
        write_vireon_outputs(dir_ / "missing" / "vireon.json", dir_.path(), small_check());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "No such file or directory (os error 2)");
    // The picture's own folder is fine here, so only the failed JSON write can account for its
    // absence.
    EXPECT_FALSE(fs::exists(dir_ / "vireon.png"));
}

// The report and its contact sheet come together: without the picture there is no report.
TEST_F(VireonFiles, FailedPictureWriteLeavesNoReport) {
    const auto report = write_vireon_outputs(dir_ / "vireon.json", dir_ / "missing", small_check());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().full_text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "vireon.json"));
    // Stricter than the check before it: a report written under another name and then abandoned
    // would also fail here.
    EXPECT_TRUE(fs::is_empty(dir_.path())) << "nothing under a temporary name either";
}

} // namespace
} // namespace kestrune
