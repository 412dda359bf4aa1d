/*
 * Tests how a track.kml and its pictures become one KMZ archive: the ZIP layer, the tiled mosaic
 * folder, and write_track_kmz, which puts both together. Most write_track_kmz tests start from
 * KmzFixture, whose track.kml has to be on disk before the call, then change the request and read
 * the archive back with read_archive. values_of picks the texts between two tags, so tests can
 * compare lists without parsing XML. The answer has three outcomes: an error, false when there is
 * nothing to overlay and no file is written, or true with an archive on disk.
 */
#include "export/image_decode.hpp"
#include "export/kml.hpp"
#include "export/kmz.hpp"
#include "export/overlay_tiles.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/trace_switches.hpp"
#include "readers/lowrance_parser.hpp"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <zip.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Owns its name and bytes, so it stays usable after the archive it came from is closed.
struct ArchiveMember {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::time_t mtime = 0;
    std::uint16_t method = 0;
    std::uint16_t encryption = 0;
};

// Every member of a ZIP archive, in archive order, read back through libzip.
std::vector<ArchiveMember> read_archive(const fs::path& path) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other, so an inconsistent
    // archive already fails here.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    // The ASSERT macros need a function that returns void, so the null handle is reported here and
    // handled by hand below.
    EXPECT_NE(archive, nullptr) << "zip_open error " << code;
    std::vector<ArchiveMember> members;
    if (archive == nullptr) {
        return members;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
        // The name belongs to libzip and goes away with the archive, so it is copied. The size is
        // that of the unpacked data, which is what zip_fread delivers.
        ArchiveMember member{stat.name, std::vector<std::uint8_t>(stat.size), stat.mtime,
                             stat.comp_method, stat.encryption_method};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(file, nullptr);
        if (file != nullptr) {
            // A short read or an error of -1 both differ from the expected size. An empty member
            // reads 0 bytes.
            EXPECT_EQ(zip_fread(file, member.bytes.data(), member.bytes.size()),
                      static_cast<zip_int64_t>(member.bytes.size()));
            zip_fclose(file);
        }
        members.push_back(std::move(member));
    }
    // Closes the archive without writing anything back, which is all a reader needs.
    zip_discard(archive);
    return members;
}

std::vector<std::string> names_of(const std::vector<ArchiveMember>& members) {
    std::vector<std::string> names;
    for (const ArchiveMember& member : members) {
        names.push_back(member.name);
    }
    return names;
}

std::string text_of(const ArchiveMember& member) {
    return {member.bytes.begin(), member.bytes.end()};
}

// 1980-01-01 00:00:00 as libzip reports a DOS date: in local time.
std::time_t dos_epoch() {
    // tm counts years from 1900 and months from 0, so 80 and 0 are January 1980. With -1 for
    // daylight saving mktime finds out itself which offset holds.
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The texts between every `open` and the following `close`, in order.
std::vector<std::string> values_of(const std::string& text, std::string_view open,
                                   std::string_view close) {
    std::vector<std::string> out;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        // The search goes on behind the opening text, not behind the closing one, so an `open`
        // that starts inside the last closing tag is still found. An empty `open` would never move
        // on.
        at += open.size();
        // Without a `close` the end is npos and the rest of the text is taken. An empty `close`
        // matches at once and gives an empty value, which count_in builds on.
        const std::size_t end = text.find(close, at);
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

// Counts matches that do not overlap: each one adds an empty text to the list, and its size is the
// count.
std::size_t count_in(const std::string& text, std::string_view what) {
    return values_of(text, what, "").size();
}

TEST(KmzArchive, MembersInOrderDeflatedAndDated) {
    fixtures::TemporaryFolder temp;
    const fs::path path = temp / "track.kmz";
    // The path already holds something that is no ZIP file. The writer has to replace it; opening
    // it as an archive to extend would fail.
    ASSERT_TRUE(write_file_atomic(path, std::string_view("not an archive")));
    // The names are not in alphabetical order, so a writer that sorts them is caught. The empty
    // member must be marked as deflated like the others.
    const std::vector<ArchiveEntry> members = {
        {"doc.kml", {'<', 'k', 'm', 'l', '/', '>'}},
        {"passes/s01_port_0_0.png", std::vector<std::uint8_t>(5000, 7)},
        {"a.png", {1, 2, 3}},
        {"empty.txt", {}},
    };
    ASSERT_TRUE(write_kmz_archive(path, members));
    const std::vector<ArchiveMember> read = read_archive(path);
    ASSERT_EQ(read.size(), members.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, members[i].path);
        EXPECT_EQ(read[i].bytes, members[i].contents);
        EXPECT_EQ(read[i].method, ZIP_CM_DEFLATE);
        EXPECT_EQ(read[i].encryption, ZIP_EM_NONE);
        EXPECT_EQ(read[i].mtime, dos_epoch());
    }
    EXPECT_LT(fs::file_size(path), 5000U); // the long member really is compressed
}

// The members are deflated on the pool before the archive is written: the archive is the one
// the ZIP writer makes when it deflates them itself (so stored KMZ files keep their bytes).
TEST(KmzArchive, SameBytesAsTheWriterDeflatingItself) {
    fixtures::TemporaryFolder temp;
    // A fixed seed gives the same bytes in each run.
    std::mt19937 random(3);
    std::vector<std::uint8_t> noise(300000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> ramp(200000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // Each value is repeated 64 times and the byte wraps round after 255. This compresses
        // well, unlike the noise above, so the comparison covers both kinds of data.
        ramp[i] = static_cast<std::uint8_t>(i / 64);
    }
    const std::vector<ArchiveEntry> members = {{"doc.kml", {'<', 'k', 'm', 'l', '/', '>'}},
                                               {"noise.png", noise},
                                               {"ramp.png", ramp},
                                               {"empty.txt", {}}};
    // The archive from the code under test; the one below is made step by step with libzip from
    // the same members in the same order.
    const fs::path ours = temp / "ours.kmz";
    ASSERT_TRUE(write_kmz_archive(ours, members));

    const fs::path theirs = temp / "theirs.kmz";
    int code = 0;
    zip_t* archive = zip_open(theirs.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const ArchiveEntry& member : members) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it in zip_close, so
        // the members have to live until then.
        zip_source_t* source =
            zip_source_buffer(archive, member.contents.data(), member.contents.size(), 0);
        // On success the archive takes over the source, so it is not freed here. The flag marks
        // the name as UTF-8, which is part of the bytes compared.
        const zip_int64_t index =
            zip_file_add(archive, member.path.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        const auto at = static_cast<zip_uint64_t>(index);
        ASSERT_EQ(zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0), 0);
        // A DOS date holds the years since 1980 in its upper bits, then the month times 32, then
        // the day: 32 + 1 is the first of January. The time is 0, midnight.
        ASSERT_EQ(zip_file_set_dostime(archive, at, 0, (1 << 5) | 1, 0), 0); // 1980-01-01
    }
    // libzip compresses and writes on closing, so the file is complete only after this call.
    ASSERT_EQ(zip_close(archive), 0);
    EXPECT_TRUE(read_file_bytes(ours).value() == read_file_bytes(theirs).value());
}

// The target's folder is missing. The error names the path and carries a cause, and neither that
// folder nor a temporary file may appear in the parent.
TEST(KmzArchive, FileThatCannotBeCreatedLeavesNothing) {
    fixtures::TemporaryFolder temp;
    const fs::path path = temp / "missing" / "track.kmz";
    const Status written = write_kmz_archive(path, std::vector<ArchiveEntry>{{"doc.kml", {'x'}}});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Failed to create KMZ: " + path.string());
    EXPECT_GT(written.error().chain().size(), 1U);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

// All pixels start with alpha 0. The south-west corner lies at 45 north, 63 west in Web Mercator
// metres, with cells of 0.5, so tests can work out geographic edges from row and column.
MosaicPicture transparent_mosaic(std::uint32_t width, std::uint32_t height) {
    MosaicPicture mosaic;
    mosaic.width = width;
    mosaic.height = height;
    // Widened before multiplying, so the product is not formed in 32 bits.
    mosaic.pixels.assign(std::size_t{width} * height * 4, 0);
    mosaic.min_x = web_mercator_x(-63.0);
    mosaic.min_y = web_mercator_y(45.0);
    mosaic.cell = 0.5;
    return mosaic;
}

// Makes one pixel opaque in a fixed colour. The position is not checked, so x and y must lie
// inside the picture. In a mosaic 64 wide, (20, 10) is at byte (10 * 64 + 20) * 4 = 2640.
void paint(MosaicPicture& mosaic, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* pixel = &mosaic.pixels[(std::size_t{y} * mosaic.width + x) * 4];
    pixel[0] = 200;
    pixel[1] = 100;
    pixel[2] = 50;
    pixel[3] = 255;
}

TEST(KmzMosaicFolder, OneOpaquePixelIsCroppedToItsCell) {
    MosaicPicture mosaic = transparent_mosaic(64, 32);
    paint(mosaic, 20, 10);
    // The answer has two layers: whether the call succeeded, and whether there was anything to
    // show. Both are tested before the folder is used.
    const auto folder = write_kmz_mosaic_folder(mosaic);
    ASSERT_TRUE(folder && *folder);
    // Row 0 is the northernmost, so the pixel's southern edge is the top of the next row. In the
    // same way its eastern edge is the left side of column 21.
    const std::string north = fixed_text(web_mercator_latitude(mosaic.row_top_y(10)), 9);
    const std::string south = fixed_text(web_mercator_latitude(mosaic.row_top_y(11)), 9);
    const std::string west = fixed_text(web_mercator_longitude(mosaic.column_left_x(20)), 9);
    const std::string east = fixed_text(web_mercator_longitude(mosaic.column_left_x(21)), 9);
    // Region and LatLonBox must hold the same edges in the same order, so one text serves both.
    const std::string box = "<north>" + north + "</north><south>" + south + "</south><east>" +
                            east + "</east><west>" + west + "</west>";
    EXPECT_EQ((*folder)->text,
              "  <Folder>\n"
              "    <name>Sidescan mosaic</name>\n"
              "    <open>0</open>\n"
              "    <description>Seamless north-up mosaic (overlaps blended, slant-range "
              "corrected). Tiles stream by zoom level.</description>\n"
              "    <GroundOverlay>\n"
              "      <name>L0 0,0</name>\n"
              "      <Region><LatLonAltBox>" +
                  box +
                  "</LatLonAltBox><Lod><minLodPixels>0</minLodPixels><maxLodPixels>-1</"
                  "maxLodPixels></Lod></Region>\n"
                  "      <drawOrder>1000</drawOrder>\n"
                  "      <Icon><href>mosaic/L0_0_0.png</href></Icon>\n"
                  "      <LatLonBox>" +
                  box +
                  "</LatLonBox>\n"
                  "    </GroundOverlay>\n"
                  "  </Folder>");
    ASSERT_EQ((*folder)->tiles.size(), 1U);
    EXPECT_EQ((*folder)->tiles[0].path, "mosaic/L0_0_0.png");
    const std::optional<RgbaPicture> tile = test::decode_png((*folder)->tiles[0].contents);
    ASSERT_TRUE(tile);
    // Four bytes in all: the tile has been cut down from 64 x 32 to the single painted pixel, with
    // its colour unchanged.
    EXPECT_EQ(tile->pixels, (std::vector<std::uint8_t>{200, 100, 50, 255}));
}

// A picture of up to 1024 a side needs one level and one tile. A larger one gets a halved level,
// rounded down: 1025 becomes 512 and 2049 becomes 1024, while a height of 1 stays 1. Tile names
// hold the level and the pixel offset within it. The coarsest level has draw order 1000 and is
// shown from 0 pixels on; the finer one lies above it at 1001 and starts at 256.
TEST(KmzMosaicFolder, PyramidLevelsTilesAndLevelsOfDetail) {
    // The levels of detail and the draw order are texts, since they are compared with what stands
    // in the KML.
    struct Tile {
        std::string path;
        std::uint32_t width;
        std::uint32_t height;
        std::string min_lod;
        std::string max_lod;
        std::string draw_order;
    };
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> opaque; // else the whole picture
        std::vector<Tile> tiles;
    };
    const std::vector<Case> cases = {
        {1024, 1024, {}, {{"mosaic/L0_0_0.png", 1024, 1024, "0", "-1", "1000"}}},
        {1025,
         1,
         {},
         {{"mosaic/L0_0_0.png", 1024, 1, "256", "-1", "1001"},
          {"mosaic/L0_1024_0.png", 1, 1, "256", "-1", "1001"},
          {"mosaic/L1_0_0.png", 512, 1, "0", "2048", "1000"}}},
        // The transparent middle tile of level 0 is left out; the others keep their names.
        {2049,
         1,
         {{0, 0}, {2048, 0}},
         {{"mosaic/L0_0_0.png", 1024, 1, "256", "-1", "1001"},
          {"mosaic/L0_2048_0.png", 1, 1, "256", "-1", "1001"},
          {"mosaic/L1_0_0.png", 1024, 1, "0", "2048", "1000"}}},
    };
    for (const Case& c : cases) {
        MosaicPicture mosaic = transparent_mosaic(c.width, c.height);
        // An empty list means that the whole picture is painted, not that nothing is.
        if (c.opaque.empty()) {
            for (std::uint32_t y = 0; y < c.height; ++y) {
                for (std::uint32_t x = 0; x < c.width; ++x) {
                    paint(mosaic, x, y);
                }
            }
        }
        for (const auto& [x, y] : c.opaque) {
            paint(mosaic, x, y);
        }
        const auto folder = write_kmz_mosaic_folder(mosaic);
        ASSERT_TRUE(folder && *folder) << c.width;
        const std::string& text = (*folder)->text;
        const std::vector<std::string> hrefs = values_of(text, "<href>", "</href>");
        const std::vector<std::string> min_lods = values_of(text, "<minLodPixels>", "<");
        const std::vector<std::string> max_lods = values_of(text, "<maxLodPixels>", "<");
        const std::vector<std::string> orders = values_of(text, "<drawOrder>", "<");
        // Both counts are asserted before the loop uses its index on them. A tile without an
        // overlay, or an overlay without a tile, would show up here.
        ASSERT_EQ((*folder)->tiles.size(), c.tiles.size()) << c.width;
        ASSERT_EQ(hrefs.size(), c.tiles.size());
        for (std::size_t i = 0; i < c.tiles.size(); ++i) {
            const Tile& want = c.tiles[i];
            EXPECT_EQ((*folder)->tiles[i].path, want.path);
            // The overlay's link must be the member's path, or the viewer would look for a picture
            // that is not in the archive.
            EXPECT_EQ(hrefs[i], want.path);
            EXPECT_EQ(min_lods[i], want.min_lod) << want.path;
            EXPECT_EQ(max_lods[i], want.max_lod) << want.path;
            EXPECT_EQ(orders[i], want.draw_order) << want.path;
            const std::optional<RgbaPicture> picture =
                test::decode_png((*folder)->tiles[i].contents);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, want.width) << want.path;
            EXPECT_EQ(picture->height, want.height) << want.path;
        }
    }
}

// Nothing to show is a success with an empty optional, not an error. write_track_kmz can then go
// on to the strips.
TEST(KmzMosaicFolder, FullyTransparentMosaicGivesNothing) {
    const auto folder = write_kmz_mosaic_folder(transparent_mosaic(40, 30));
    ASSERT_TRUE(folder);
    EXPECT_FALSE(folder->has_value());
}

// A straight survey of 120 positions a wing and its track.kml in a fresh folder.
struct KmzFixture {
    // The log has to be complete before the body writes track.kml from it. A member declared
    // before the log, the folder is already there by then.
    KmzFixture() : log(fixtures::mosaic_survey_log(spec())) {
        EXPECT_TRUE(write_track_kml(log, kml_path()));
    }
    // Static, because the constructor calls it while the object is still being built, and a test
    // takes it as the base for a survey of another length.
    static fixtures::MosaicSurveySpec spec() {
        fixtures::MosaicSurveySpec spec;
        spec.positions = 120;
        return spec;
    }
    fs::path kml_path() const { return temp / "track.kml"; }
    fs::path kmz_path() const { return temp / "track.kmz"; }
    // A request without mosaic and pass layers but with the chart overlay. Tests change these on
    // the copy they get. Channel 0 is the port wing and channel 1 the starboard wing.
    TrackKmzRequest request(SidescanPair pair = {0U, 1U}) const {
        return {kml_path(), kmz_path(), log, "amber", alignments, pair,
                nullptr,    nullptr,    {},  tuning,  true};
    }

    fixtures::TemporaryFolder temp;
    SonarLog log;
    std::vector<ChannelAlignment> alignments;
    ImageTuning tuning;
};

// An opaque block of 5 x 4 pixels with a transparent border, columns 2 to 6 and rows 1 to 4. It
// fits into one tile, so it adds one picture to the archive.
MosaicPicture small_mosaic() {
    MosaicPicture mosaic = transparent_mosaic(8, 6);
    for (std::uint32_t y = 1; y < 5; ++y) {
        for (std::uint32_t x = 2; x < 7; ++x) {
            paint(mosaic, x, y);
        }
    }
    return mosaic;
}

TEST(WriteTrackKmz, StripsWithoutAMosaic) {
    const KmzFixture fixture;
    const Result<bool> written = write_track_kmz(fixture.request());
    ASSERT_TRUE(written) << written.error().full_text();
    // No error is not enough: false would mean that there was nothing to overlay and no archive
    // was written.
    EXPECT_TRUE(*written);
    const std::vector<ArchiveMember> members = read_archive(fixture.kmz_path());
    // A straight track of 120 pings a wing: six segments of 20 pings, 20 rows each.
    EXPECT_EQ(names_of(members),
              (std::vector<std::string>{"doc.kml", "seg_0000.png", "seg_0001.png", "seg_0002.png",
                                        "seg_0003.png", "seg_0004.png", "seg_0005.png"}));
    // Member 0 is doc.kml; the pictures start at 1.
    for (std::size_t i = 1; i < members.size(); ++i) {
        const std::optional<RgbaPicture> strip = test::decode_png(members[i].bytes);
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->width, 1024U);
        EXPECT_EQ(strip->height, 20U);
    }
    for (const ArchiveMember& member : members) {
        EXPECT_EQ(member.mtime, dos_epoch());
    }

    const std::string doc = text_of(members[0]);
    const Result<std::string> kml = read_file_text(fixture.kml_path());
    ASSERT_TRUE(kml);
    // track.kml up to its closing lines, the depth folder hidden and renamed.
    const std::string head = kml->substr(0, kml->rfind("</Document>"));
    // The expected head is built from the track.kml on disk, so the test does not depend on the
    // track's own text, just on the two changes made to it.
    std::string expected_head = head;
    // The 17 characters are those of "<name>Depth Pings". What follows them, such as " (1-in-1)",
    // stays, and the old indent now stands before the visibility element.
    expected_head.replace(expected_head.find("<name>Depth Pings"), 17,
                          "<visibility>0</visibility>\n    <open>0</open>\n    <name>Depth "
                          "soundings");
    // The 38 characters are the xmlns attribute. The gx prefix must be declared here because the
    // strips use gx:LatLonQuad.
    expected_head.replace(expected_head.find("xmlns=\"http://www.opengis.net/kml/2.2\""), 38,
                          "xmlns=\"http://www.opengis.net/kml/2.2\" "
                          "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"");
    ASSERT_TRUE(doc.starts_with(expected_head + "  <Folder>\n"
                                                "    <name>Swath strips (per segment)</name>\n"
                                                "    <open>0</open>\n"
                                                "  <GroundOverlay>\n"
                                                "    <name>Segment 0</name>\n"));
    EXPECT_NE(doc.find("<name>Depth soundings (1-in-1)</name>"), std::string::npos);
    EXPECT_EQ(values_of(doc, "<name>Segment ", "<"),
              (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    // Six segments of 20 pings start at 0, 20 and so on up to 100. The end is the last ping inside
    // the segment, hence 19 and not 20.
    EXPECT_EQ(values_of(doc, "<Data name=\"ping_start\"><value>", "<"),
              (std::vector<std::string>{"0", "20", "40", "60", "80", "100"}));
    EXPECT_EQ(values_of(doc, "<Data name=\"ping_end\"><value>", "<")[0], "19");
    // 5 m of depth and 2 m/s.
    EXPECT_EQ(values_of(doc, "<Data name=\"avg_depth_ft\"><value>", "<")[0], "16.4");
    // 2 m/s are 2 * 3600 / 1852 = 3.888 knots.
    EXPECT_EQ(values_of(doc, "<Data name=\"avg_speed_kts\"><value>", "<")[0], "3.89");
    EXPECT_EQ(values_of(doc, "<drawOrder>", "<"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "1"})); // last: the chart
    EXPECT_EQ(values_of(doc, "<Icon><href>seg_", "<"),
              (std::vector<std::string>{"0000.png", "0001.png", "0002.png", "0003.png", "0004.png",
                                        "0005.png"}));
    // Four corners "lon,lat,0" separated by single spaces.
    const std::string quad = values_of(doc, "<gx:LatLonQuad><coordinates>", "<")[0];
    // Three spaces for four corners also show that there is none at either end. Each ",0" is the
    // altitude of one corner.
    EXPECT_EQ(count_in(quad, " "), 3U);
    EXPECT_EQ(count_in(quad, ",0"), 4U);
    EXPECT_EQ(count_in(doc, "<gx:LatLonQuad>"), 6U);
    // Without a mosaic and without pass layers neither folder may appear, not even an empty one.
    EXPECT_EQ(doc.find("Sidescan mosaic"), std::string::npos);
    EXPECT_EQ(doc.find("Passes (one layer"), std::string::npos);
    EXPECT_TRUE(doc.ends_with("      <viewFormat>bbox=[bboxWest],[bboxSouth],[bboxEast],[bboxNorth]"
                              "&amp;size=[horizPixels],[vertPixels]</viewFormat>\n"
                              "    </Icon>\n"
                              "    <LatLonBox><north>90</north><south>-90</south><east>180</east>"
                              "<west>-180</west></LatLonBox>\n"
                              "  </GroundOverlay>\n"
                              "</Document>\n"
                              "</kml>"));
    EXPECT_NE(doc.find("<href>https://gis.charttools.noaa.gov/arcgis/rest/services/MCS/"
                       "NOAAChartDisplay/MapServer/exts/MaritimeChartService/MapServer/"
                       "export?bboxSR=4326&amp;imageSR=4326&amp;format=png&amp;transparent=true"
                       "&amp;f=image</href>"),
              std::string::npos);
}

// Where the pings carry the speed over ground, a strip's speed is its mean, as the survey
// report's is; on the zeros a recorder without a speed leaves, the fixes make it.
TEST(WriteTrackKmz, StripSpeedIsTheRecordedOneWhereThePingsCarryIt) {
    for (const auto& [recorded, knots] : {std::pair{1.5F, "2.92"}, std::pair{0.0F, "3.89"}}) {
        // A new fixture for each speed, and not a const one, since the pings are changed before
        // the request is made.
        KmzFixture fixture;
        for (SonarPing& ping : fixture.log.pings) {
            // 1.5 m/s are 2.916 knots and print as 2.92. On 0 the speed comes from distance and
            // time between the fixes, which gives the 3.89 of the survey's 2 m/s.
            ping.speed_ms = recorded;
        }
        ASSERT_TRUE(write_track_kmz(fixture.request()));
        const std::string doc = text_of(read_archive(fixture.kmz_path())[0]);
        const std::vector<std::string> speeds =
            values_of(doc, "<Data name=\"avg_speed_kts\"><value>", "<");
        // The speed is the same in all six strips, so the whole list is compared and not just its
        // first value.
        EXPECT_EQ(speeds, std::vector<std::string>(6, knots)) << recorded;
    }
}

TEST(WriteTrackKmz, MosaicReplacesTheStrips) {
    const KmzFixture fixture;
    const MosaicPicture mosaic = small_mosaic();
    TrackKmzRequest request = fixture.request();
    // The request keeps a pointer, so the mosaic has to live until the archive is written.
    request.mosaic = &mosaic;
    // value_or(false) makes an error and an answer of "nothing written" fail alike.
    ASSERT_TRUE(write_track_kmz(request).value_or(false));
    const std::vector<ArchiveMember> members = read_archive(fixture.kmz_path());
    EXPECT_EQ(names_of(members), (std::vector<std::string>{"doc.kml", "mosaic/L0_0_0.png"}));
    const std::string doc = text_of(members[0]);
    // The mosaic folder follows directly after the last folder of the track document.
    EXPECT_NE(doc.find("  </Folder>\n  <Folder>\n    <name>Sidescan mosaic</name>"),
              std::string::npos);
    EXPECT_EQ(doc.find("Swath strips"), std::string::npos);

    // A mosaic without any opaque pixel falls back to the strips.
    const MosaicPicture empty = transparent_mosaic(8, 6);
    // Written to the same path again, so this also replaces the archive from above.
    request.mosaic = &empty;
    ASSERT_TRUE(write_track_kmz(request).value_or(false));
    const std::vector<ArchiveMember> fallback = read_archive(fixture.kmz_path());
    // doc.kml and six strips: the empty mosaic leaves no member behind.
    ASSERT_EQ(fallback.size(), 7U);
    EXPECT_EQ(fallback[1].name, "seg_0000.png");
    EXPECT_NE(text_of(fallback[0]).find("Swath strips (per segment)"), std::string::npos);

    // A mosaic alone is enough: no side-scan pair needed.
    TrackKmzRequest mosaic_only = fixture.request(SidescanPair{});
    mosaic_only.mosaic = &mosaic;
    ASSERT_TRUE(write_track_kmz(mosaic_only).value_or(false));
    EXPECT_EQ(read_archive(fixture.kmz_path()).size(), 2U);
}

// A recording that gives no picture is no error: the answer is false and no file appears. Each
// case takes away something else that the strips need: the pair, the channels in the log, or
// enough positions.
TEST(WriteTrackKmz, NothingToOverlayWritesNothing) {
    struct Case {
        std::string label;
        SidescanPair pair;
        std::size_t positions;
    };
    const std::vector<Case> cases = {
        {"no side-scan pair", {}, 120},
        {"channels not in the recording", {7U, 8U}, 120},
        {"too few positioned pings", {0U, 1U}, 3},
    };
    for (const Case& c : cases) {
        KmzFixture fixture;
        fixtures::MosaicSurveySpec spec = KmzFixture::spec();
        spec.positions = c.positions;
        // Replaces the log after the fixture has written track.kml from the full survey. The KML
        // can be read in each case, so the answer false comes from the log and the pair.
        fixture.log = fixtures::mosaic_survey_log(spec);
        const Result<bool> written = write_track_kmz(fixture.request(c.pair));
        ASSERT_TRUE(written) << c.label;
        EXPECT_FALSE(*written) << c.label;
        EXPECT_FALSE(fs::exists(fixture.kmz_path())) << c.label;
    }
    // Without any fix there is nothing to place a strip on.
    KmzFixture fixture;
    // Cleared after the fixture is built, since write_track_kml refuses a recording without a fix
    // and its constructor expects success.
    for (SonarPing& ping : fixture.log.pings) {
        ping.latitude = 0.0;
        ping.longitude = 0.0;
    }
    EXPECT_EQ(write_track_kmz(fixture.request()), Result<bool>(false));
    EXPECT_FALSE(fs::exists(fixture.kmz_path()));
}

TEST(WriteTrackKmz, ChartOverlayOnlyWhenAsked) {
    const KmzFixture fixture;
    TrackKmzRequest request = fixture.request();
    request.chart_overlay = false;
    ASSERT_TRUE(write_track_kmz(request).value_or(false));
    const std::string doc = text_of(read_archive(fixture.kmz_path())[0]);
    EXPECT_EQ(doc.find("NOAA"), std::string::npos);
    EXPECT_EQ(doc.find("charttools"), std::string::npos);
    // Without the chart the strips' folder is the last element, and the closing lines follow it
    // directly.
    EXPECT_TRUE(doc.ends_with("  </Folder>\n</Document>\n</kml>"));
}

TEST(WriteTrackKmz, AMosaicWithNothingPlacedAndNoStripIsNoMap) {
    // Without a side-scan pair only the mosaic could fill the map; an empty one leaves a
    // document without a single picture.
    const KmzFixture fixture;
    const MosaicPicture empty = transparent_mosaic(8, 6);
    TrackKmzRequest request = fixture.request(SidescanPair{});
    request.mosaic = &empty;
    EXPECT_EQ(write_track_kmz(request), Result<bool>(false));
    EXPECT_FALSE(fs::exists(fixture.kmz_path()));
}

TEST(WriteTrackKmz, SingleStarboardWingGivesStrips) {
    const KmzFixture fixture;
    // The port side is left empty. One wing is enough for strips, and there are as many as with
    // both: six, plus doc.kml.
    ASSERT_TRUE(write_track_kmz(fixture.request(SidescanPair{std::nullopt, 1U})).value_or(false));
    const std::vector<ArchiveMember> members = read_archive(fixture.kmz_path());
    ASSERT_EQ(members.size(), 7U);
    EXPECT_EQ(count_in(text_of(members[0]), "<gx:LatLonQuad>"), 6U);
}

TEST(WriteTrackKmz, UnreadableKmlFailsBeforeAnyArchive) {
    const KmzFixture fixture;
    // The fixture has written the file, so it is removed again to make the read fail.
    fs::remove(fixture.kml_path());
    const Result<bool> written = write_track_kmz(fixture.request());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(),
              "Failed to read KML for KMZ: " + fixture.kml_path().string());
    EXPECT_FALSE(fs::exists(fixture.kmz_path()));
}

TEST(WriteTrackKmz, KmlWithoutDocumentEndIsPackedAsItIs) {
    const KmzFixture fixture;
    // There is no closing Document tag, which is the place where overlays go in. The depth folder
    // is still renamed and hidden, but no overlay is added and no gx prefix declared.
    const std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                            "  <Folder>\n    <name>Depth Pings (1-in-3)</name>\n  </Folder>\n";
    ASSERT_TRUE(write_file_atomic(fixture.kml_path(), kml));
    const MosaicPicture mosaic = small_mosaic();
    TrackKmzRequest request = fixture.request();
    request.mosaic = &mosaic;
    ASSERT_TRUE(write_track_kmz(request).value_or(false));
    const std::vector<ArchiveMember> members = read_archive(fixture.kmz_path());
    // The mosaic's tile is packed all the same, although the document does not link to it.
    ASSERT_EQ(members.size(), 2U);
    EXPECT_EQ(text_of(members[0]),
              "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
              "  <Folder>\n    <visibility>0</visibility>\n    <open>0</open>\n"
              "    <name>Depth soundings (1-in-3)</name>\n  </Folder>\n");
}

// An opaque layer with a height of 2, placed at the same corner as the test mosaics. `side` is
// free text, since the tests check how different spellings come out.
KmzPassLayer pass_layer(std::string name, std::uint32_t number, std::string side,
                        std::uint32_t width) {
    KmzPassLayer layer;
    layer.name = std::move(name);
    layer.number = number;
    layer.length_m = 120.4;
    layer.heading_deg = 5.4;
    // Two rows of four bytes a pixel make 8 bytes for each column.
    layer.picture = RgbaPicture{width, 2, std::vector<std::uint8_t>(std::size_t{width} * 8, 255)};
    layer.west = web_mercator_x(-63.0);
    layer.south = web_mercator_y(45.0);
    layer.cell = 0.5;
    layer.side = std::move(side);
    return layer;
}

TEST(WriteTrackKmz, PassLayersGroupedByPassInTheirOrder) {
    const KmzFixture fixture;
    const MosaicPicture mosaic = small_mosaic();
    // Layers that follow each other with the same pass share a sub-folder. The first two do; the
    // last one belongs to pass 1 again but comes after pass 2, so it opens a third. The width of
    // 1025 is one more than a tile holds.
    std::vector<KmzPassLayer> layers = {
        pass_layer("Pass 1", 1, "port", 3), pass_layer("Pass 1", 1, "starboard", 1025), // two tiles
        pass_layer("Turn <2> & more", 2, "Port", 2),
        pass_layer("Pass 1", 1, "stbd", 2), // the same pass again: a second sub-folder
    };
    // Values at the edge of rounding: 7.5 becomes "8 m", and 359.6 becomes "360", which is not
    // turned back to 000.
    layers[2].length_m = 7.5;
    layers[2].heading_deg = 359.6;
    TrackKmzRequest request = fixture.request();
    request.mosaic = &mosaic;
    request.pass_layers = layers;
    ASSERT_TRUE(write_track_kmz(request).value_or(false));
    const std::vector<ArchiveMember> members = read_archive(fixture.kmz_path());
    // The paths keep the side as it was given, so "Port" and "stbd" appear unchanged, while the
    // names shown to the user are "Port" and "Starboard". The layer of two tiles has the pixel
    // offset 1024 in its second path.
    EXPECT_EQ(
        names_of(members),
        (std::vector<std::string>{"doc.kml", "mosaic/L0_0_0.png", "passes/s01_port_0_0.png",
                                  "passes/s01_starboard_0_0.png", "passes/s01_starboard_1024_0.png",
                                  "passes/s02_Port_0_0.png", "passes/s01_stbd_0_0.png"}));
    const std::string doc = text_of(members[0]);
    const std::size_t start =
        doc.find("\n  <Folder>\n    <name>Passes (one layer per pass and side)");
    ASSERT_NE(start, std::string::npos);
    // The chart overlay comes after the passes, so its start marks their end. This works because
    // the fixture's request has the chart switched on.
    const std::size_t end = doc.find("\n  <GroundOverlay>\n    <name>NOAA", start);
    const std::string passes = doc.substr(start, end - start);
    EXPECT_TRUE(passes.starts_with(
        "\n  <Folder>\n"
        "    <name>Passes (one layer per pass and side)</name>\n"
        "    <visibility>0</visibility>\n"
        "    <open>0</open>\n"
        "    <description>Untick the blended mosaic and tick a pass to see it alone. Where passes "
        "overlap, the one lower in this list draws on top.</description>\n"
        "    <Folder>\n"
        "      <name>Pass 1 \u00b7 120 m \u00b7 heading 005\u00b0</name>\n"
        "      <visibility>0</visibility>\n"
        "      <open>0</open>\n"
        "      <GroundOverlay>\n"
        "        <name>Port</name>\n"
        "        <visibility>0</visibility>\n"
        "        <drawOrder>2000</drawOrder>\n"
        "        <Icon><href>passes/s01_port_0_0.png</href></Icon>\n"));
    EXPECT_TRUE(passes.ends_with("      </GroundOverlay>\n    </Folder>\n  </Folder>"));
    // The indent tells the levels apart: six spaces before the name of a pass, eight before the
    // name of a picture.
    EXPECT_EQ(
        values_of(passes, "\n      <name>", "</name>"),
        (std::vector<std::string>{"Pass 1 \u00b7 120 m \u00b7 heading 005\u00b0",
                                  "Turn &lt;2&gt; &amp; more \u00b7 8 m \u00b7 heading 360\u00b0",
                                  "Pass 1 \u00b7 120 m \u00b7 heading 005\u00b0"}));
    EXPECT_EQ(values_of(passes, "\n        <name>", "</name>"),
              (std::vector<std::string>{"Port", "Starboard (1)", "Starboard (2)", "Starboard",
                                        "Starboard"}));
    // The order starts at 2000, above the mosaic's, and goes up by one for each layer. The two
    // tiles of the second layer share 2001, as they lie side by side and do not cover each other.
    EXPECT_EQ(values_of(passes, "<drawOrder>", "<"),
              (std::vector<std::string>{"2000", "2001", "2001", "2002", "2003"}));
    EXPECT_EQ(count_in(passes, "\n    <Folder>\n"),
              3U); // pass 1 comes back in a folder of its own
    // Cuts the first layer on its own to get the edges its overlay must have. The name "x" plays
    // no part, as only the northern edge is compared.
    const Result<std::vector<MosaicOverlayTile>> tiles =
        cut_mosaic_tiles(layers[0].picture, layers[0].west, layers[0].south, 0.5, "x");
    ASSERT_TRUE(tiles);
    EXPECT_EQ(values_of(passes, "<LatLonBox><north>", "<")[0], fixed_text((*tiles)[0].north, 9));
}

TEST(WriteTrackKmz, StripsAreEqualisedUnlessTheSwitchIsExactlyZero) {
    const KmzFixture fixture;
    // Writes the archive under the given switch and returns the first strip's bytes. Each call
    // overwrites the same track.kmz, so the bytes are read before the next one. The switch object
    // lives until the return and so covers the whole write.
    const auto first_strip = [&](const char* value) {
        const ScopedTraceSwitches env({{"KESTRUNE_MOSAIC_ENHANCE", value}});
        EXPECT_TRUE(write_track_kmz(fixture.request()).value_or(false));
        return read_archive(fixture.kmz_path()).at(1).bytes;
    };
    const std::vector<std::uint8_t> plain = first_strip("0");
    const std::vector<std::uint8_t> equalised = first_strip(nullptr);
    // Shows that the switch changes the picture at all. Without this the two comparisons below
    // would also pass if it were ignored.
    EXPECT_NE(plain, equalised);
    EXPECT_EQ(first_strip("00"), equalised);
    EXPECT_EQ(first_strip("false"), equalised);
}

TEST(WriteTrackKmz, RealLowranceRecording) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    // A null pointer must not be made into a path, so a missing variable becomes an empty text
    // first; the test is then skipped.
    const fs::path path = fs::path(root ? root : "") / "sonarlogapi_input.sl2";
    if (root == nullptr || !fs::exists(path)) {
        GTEST_SKIP() << "real Lowrance recording not available (KESTRUNE_REALDATA)";
    }
    const SonarLog log = read_lowrance_sl(path);
    ASSERT_FALSE(log.pings.empty());
    fixtures::TemporaryFolder temp;
    const Result<std::size_t> placemarks = write_track_kml(log, temp / "track.kml");
    ASSERT_TRUE(placemarks) << placemarks.error().full_text();
    EXPECT_GT(*placemarks, 0U);
    const Result<std::string> kml = read_file_text(temp / "track.kml");
    ASSERT_TRUE(kml);
    const std::vector<std::string> latitudes = values_of(*kml, "<latitude>", "<");
    // Just the camera has a latitude element. The placemarks and the track have their positions in
    // coordinates elements, so one match is expected however long the recording is.
    ASSERT_EQ(latitudes.size(), 1U);
    EXPECT_NEAR(std::stod(latitudes[0]), 60.149, 0.01);

    // The busiest channel as a single wing: strips from real pings.
    const auto busiest =
        std::max_element(log.pings_per_channel.begin(), log.pings_per_channel.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    // Rules out an empty map before the iterator is read.
    ASSERT_NE(busiest, log.pings_per_channel.end());
    const ImageTuning tuning;
    // The busiest channel is given as the starboard wing, whatever it recorded, and port stays
    // empty, as one wing is enough for strips.
    const TrackKmzRequest request{temp / "track.kml",
                                  temp / "track.kmz",
                                  log,
                                  "amber",
                                  {},
                                  SidescanPair{std::nullopt, busiest->first},
                                  nullptr,
                                  nullptr,
                                  {},
                                  tuning};
    const Result<bool> written = write_track_kmz(request);
    ASSERT_TRUE(written) << written.error().full_text();
    ASSERT_TRUE(*written);
    const std::vector<ArchiveMember> members = read_archive(temp / "track.kmz");
    // doc.kml and at least one strip. The number of strips depends on the recording, so it is not
    // fixed here.
    ASSERT_GE(members.size(), 2U);
    for (std::size_t i = 1; i < members.size(); ++i) {
        const std::optional<RgbaPicture> strip = test::decode_png(members[i].bytes);
        ASSERT_TRUE(strip) << members[i].name;
        EXPECT_EQ(strip->width, 1024U);
    }
    // values_of returns copies, so the list stays valid after the temporary text it was cut from
    // is gone.
    for (const std::string& quad :
         values_of(text_of(members[0]), "<gx:LatLonQuad><coordinates>", "<")) {
        // A position that could not be worked out would be printed as "nan", which a viewer cannot
        // place.
        EXPECT_EQ(quad.find("nan"), std::string::npos);
        EXPECT_EQ(quad.find("NaN"), std::string::npos);
    }
}

} // namespace
} // namespace kestrune
