/*
 * Checks how a mosaic picture becomes the viewer's image tiles: the level read from a tile name,
 * the script written for each tile, and the list entry with its corners and zoom limit. The tests
 * paint opaque blocks on a transparent mosaic, run write_viewer_mosaic_tiles into a temporary
 * folder, and compare entries and files. Tiles come from the mosaic itself or from a pyramid
 * passed in; either way they are placed from the corner of the opaque area, so the block positions
 * decide the expected coordinates.
 */
#include "export/kmz.hpp"
#include "export/viewer/mosaic_tiles.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/base64.hpp"
#include "model/file_io.hpp"
#include "raster/encoding.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// A transparent mosaic with opaque w x h blocks at the given top-left corners.
MosaicPicture mosaic_with_blocks(std::uint32_t width, std::uint32_t height,
                                 std::vector<std::array<std::uint32_t, 4>> blocks) {
    MosaicPicture mosaic;
    mosaic.width = width;
    mosaic.height = height;
    // Zero alpha everywhere makes the picture transparent; only the blocks below count as content.
    mosaic.pixels.assign(std::size_t{width} * height * 4, 0);
    mosaic.min_x = -7000000.0;
    mosaic.min_y = 5600000.0;
    mosaic.cell = 0.5;
    // Blocks must lie inside the picture, since the loops don't clip them.
    for (const auto& [x0, y0, w, h] : blocks) {
        for (std::uint32_t y = y0; y < y0 + h; ++y) {
            for (std::uint32_t x = x0; x < x0 + w; ++x) {
                // Rows run from the top, four bytes a pixel: in a mosaic 300 wide, pixel (10, 20)
                // starts at byte (20 * 300 + 10) * 4 = 24040.
                std::uint8_t* p = &mosaic.pixels[(std::size_t{y} * width + x) * 4];
                p[0] = 200;
                p[1] = 120;
                p[2] = 40;
                p[3] = 255;
            }
        }
    }
    return mosaic;
}

std::vector<std::uint8_t> png_of_size(std::uint32_t w, std::uint32_t h) {
    RgbaPicture picture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255)};
    return encode_png_rgba(picture).value();
}

// Gives the [longitude, latitude] of a pixel corner. Rows count down from the top while min_y is
// the bottom edge, so the row is flipped: with height 200 and cell 0.5, row 0 lies 100 units above
// min_y and row 200 on it. The tests compare these doubles exactly, so a change in the order of
// the arithmetic can break them through rounding alone.
nlohmann::json corner(const MosaicPicture& m, double column, double row) {
    return nlohmann::json::array(
        {web_mercator_longitude(column * m.cell + m.min_x),
         web_mercator_latitude((static_cast<double>(m.height) - row) * m.cell + m.min_y)});
}

TEST(TileLevelFromName, LevelNumberAfterThePrefix) {
    struct Case {
        std::string_view name;
        std::optional<std::uint32_t> level;
    };
    // The level must fit 32 bits, so 4294967295 is the last one accepted. A leading plus is
    // allowed, a minus is not, and at least one digit has to follow; the number may end at an
    // underscore or at the end of the name.
    const Case cases[] = {
        {"mosaic/L0_0_0.png", 0},
        {"mosaic/L12_1024_0.png", 12},
        {"mosaic/L3", 3},
        {"mosaic/L+2_0_0.png", 2},
        {"mosaic/L4294967295_0_0.png", 4294967295U},
        {"mosaic/L4294967296_0_0.png", std::nullopt},
        {"mosaic/L+_0_0.png", std::nullopt},
        {"mosaic/L-1_0_0.png", std::nullopt},
        {"mosaic/L_0_0.png", std::nullopt},
        {"mosaic/Lx_0_0.png", std::nullopt},
        {"passes/L0_0_0.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tile_level_from_name(c.name), c.level) << c.name;
    }
}

TEST(WriteViewerMosaicTiles, NothingOpaqueWritesNothing) {
    fixtures::TemporaryFolder temp;
    const Result<std::vector<nlohmann::json>> tiles =
        write_viewer_mosaic_tiles(mosaic_with_blocks(64, 64, {}), temp.path());
    ASSERT_TRUE(tiles) << tiles.error().full_text();
    EXPECT_TRUE(tiles->empty());
    EXPECT_FALSE(fs::exists(temp / "mosaic"));
}

TEST(WriteViewerMosaicTiles, OneTileWithoutZoomsAndItsScript) {
    fixtures::TemporaryFolder temp;
    // The opaque block's corner (10, 20) is the crop origin of level 0.
    const MosaicPicture mosaic = mosaic_with_blocks(300, 200, {{10, 20, 100, 50}});
    const Result<std::vector<nlohmann::json>> tiles =
        write_viewer_mosaic_tiles(mosaic, temp.path());
    ASSERT_TRUE(tiles) << tiles.error().full_text();
    ASSERT_EQ(tiles->size(), 1U);
    const nlohmann::json& entry = (*tiles)[0];
    nlohmann::json expected = nlohmann::json::object();
    expected["url"] = "mosaic/L0_0_0.png";
    expected["js"] = "mosaic/L0_0_0.js";
    expected["coordinates"] =
        nlohmann::json::array({corner(mosaic, 10, 20), corner(mosaic, 110, 20),
                               corner(mosaic, 110, 70), corner(mosaic, 10, 70)});
    // Comparing the whole object also proves that a lone level gets neither "minzoom" nor
    // "maxzoom". The corners run clockwise from the top left, and the 100 x 50 block ends at
    // column 110 and row 70.
    EXPECT_EQ(entry, expected);

    // The KMZ export of the same mosaic supplies the PNG bytes that the script has to carry in
    // base64.
    const std::optional<KmzMosaicFolder> pyramid = write_kmz_mosaic_folder(mosaic).value();
    ASSERT_TRUE(pyramid);
    ASSERT_EQ(pyramid->tiles.size(), 1U);
    EXPECT_EQ(read_file_text(temp / "mosaic/L0_0_0.js").value(),
              "(window.KT_IMG=window.KT_IMG||{})[\"mosaic/L0_0_0.png\"]=\"data:image/png;base64," +
                  base64_encode(pyramid->tiles[0].contents) + "\";\n");
    EXPECT_FALSE(fs::exists(temp / "mosaic/L0_0_0.png")) << "the picture lives in its script";
}

TEST(WriteViewerMosaicTiles, FinestAndCoarsestLevelsOnly) {
    fixtures::TemporaryFolder temp;
    // Level 0 is 3000 x 1500, level 1 1500 x 750, level 2 750 x 375.
    const MosaicPicture mosaic = mosaic_with_blocks(3000, 1500, {{0, 0, 8, 8}, {2992, 1492, 8, 8}});
    const Result<std::vector<nlohmann::json>> tiles =
        write_viewer_mosaic_tiles(mosaic, temp.path());
    ASSERT_TRUE(tiles) << tiles.error().full_text();
    std::vector<std::string> urls;
    for (const nlohmann::json& entry : *tiles) {
        const std::string url = entry["url"];
        urls.push_back(url);
        const bool fine = url.starts_with("mosaic/L0_");
        EXPECT_EQ(entry.contains("minzoom"), fine) << url;
        EXPECT_EQ(entry.contains("maxzoom"), !fine) << url;
        // The default of 0.0 turns a missing key into a failed comparison. Both limits are 15.5,
        // so one level takes over where the other stops.
        EXPECT_EQ(entry.value(fine ? "minzoom" : "maxzoom", 0.0), 15.5) << url;
        EXPECT_TRUE(fs::is_regular_file(temp / entry["js"].get<std::string>())) << url;
    }
    // Level 0 lists only the tiles that hold a block.
    EXPECT_EQ(urls, (std::vector<std::string>{"mosaic/L0_0_0.png", "mosaic/L0_2048_1024.png",
                                              "mosaic/L2_0_0.png"}));
    EXPECT_FALSE(fs::exists(temp / "mosaic/L1_0_0.js"));

    // The level-2 tile spans the whole picture: its level pixels count 4 each.
    EXPECT_EQ((*tiles)[2]["coordinates"],
              nlohmann::json::array({corner(mosaic, 0, 0), corner(mosaic, 3000, 0),
                                     corner(mosaic, 3000, 1500), corner(mosaic, 0, 1500)}));
    // The level-0 tile at (2048, 1024) is 952 x 476.
    EXPECT_EQ((*tiles)[1]["coordinates"][2], corner(mosaic, 3000, 1500));
}

TEST(WriteViewerMosaicTiles, GivenPyramidIsReadByItsNames) {
    fixtures::TemporaryFolder temp;
    const MosaicPicture mosaic = mosaic_with_blocks(64, 64, {{10, 20, 4, 4}});
    // Names give level, column and row, while a tile's size comes from its PNG. Levels 0 and 3 are
    // the finest and coarsest here. The block's corner (10, 20) is added to each position, so
    // column 1024 becomes 1034, and a width of 512 ends at 1546, even though the mosaic is only 64
    // wide.
    const std::vector<ArchiveEntry> pyramid{
        {"mosaic/L0_1024_0.png", png_of_size(512, 1024)},
        {"mosaic/L0_bad.png", png_of_size(1, 1)},     // no three numbers: left out
        {"mosaic/L1_0_0.png", png_of_size(600, 500)}, // between the levels: left out
        {"mosaic/L+3_x_0_0.png", png_of_size(2, 2)},  // the numbers 3, 0, 0
    };
    const Result<std::vector<nlohmann::json>> tiles =
        write_viewer_mosaic_tiles(mosaic, temp.path(), &pyramid);
    ASSERT_TRUE(tiles) << tiles.error().full_text();
    ASSERT_EQ(tiles->size(), 2U);
    EXPECT_EQ((*tiles)[0]["url"], "mosaic/L0_1024_0.png");
    EXPECT_EQ((*tiles)[0]["minzoom"], 15.5);
    // Mosaic columns 1034 to 1546 and rows 20 to 1044.
    EXPECT_EQ((*tiles)[0]["coordinates"],
              nlohmann::json::array({corner(mosaic, 1034, 20), corner(mosaic, 1546, 20),
                                     corner(mosaic, 1546, 1044), corner(mosaic, 1034, 1044)}));
    EXPECT_EQ((*tiles)[1]["url"], "mosaic/L+3_x_0_0.png");
    EXPECT_EQ((*tiles)[1]["js"], "mosaic/L+3_x_0_0.js");
    EXPECT_EQ((*tiles)[1]["maxzoom"], 15.5);
    // A level-3 pixel covers 8 mosaic pixels each way, so the 2 x 2 picture spans 16.
    EXPECT_EQ((*tiles)[1]["coordinates"][2], corner(mosaic, 10 + 16, 20 + 16));
}

TEST(WriteViewerMosaicTiles, FailuresEndTheOperation) {
    // The mosaic needs opaque pixels: without them the call would succeed and write nothing, and
    // the blocked paths below would go unnoticed.
    const MosaicPicture mosaic = mosaic_with_blocks(64, 64, {{0, 0, 64, 64}});
    {
        fixtures::TemporaryFolder temp;
        // Four bytes begin a PNG signature but hold no picture, so decoding has to fail.
        const std::vector<ArchiveEntry> damaged{{"mosaic/L0_0_0.png", {0x89, 'P', 'N', 'G'}}};
        const auto tiles = write_viewer_mosaic_tiles(mosaic, temp.path(), &damaged);
        ASSERT_FALSE(tiles);
        EXPECT_EQ(tiles.error().message(), "mosaic tile decode");
        EXPECT_EQ(tiles.error().chain().size(), 2U);
    }
    {
        fixtures::TemporaryFolder temp;
        ASSERT_TRUE(write_file_atomic(temp / "mosaic", std::string_view("in the way")));
        const auto tiles = write_viewer_mosaic_tiles(mosaic, temp.path());
        ASSERT_FALSE(tiles);
        EXPECT_EQ(tiles.error().message(), "Failed to create viewer mosaic dir");
    }
    {
        fixtures::TemporaryFolder temp;
        // A folder with the script's own name lets the "mosaic" folder step pass and makes the
        // file write fail.
        fs::create_directories(temp / "mosaic/L0_0_0.js");
        const auto tiles = write_viewer_mosaic_tiles(mosaic, temp.path());
        ASSERT_FALSE(tiles);
        EXPECT_EQ(tiles.error().message(), "Failed to write viewer mosaic/L0_0_0.js");
        EXPECT_EQ(tiles.error().chain().size(), 2U);
    }
}

} // namespace
} // namespace kestrune
