/*
 * Checks how user-facing settings turn into what the video renderer uses. Palette names become a
 * kind and then a colour table of three values per level, and speed words become a mode number.
 * Ping depths decide whether the deep-water preset applies, and that flag goes with the options
 * into the waterfall config. The mosaic config is built from the same options and a count. The
 * tests share no state, and their helpers just build pings and read table entries.
 */
#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/palette.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A level addresses three neighbouring entries, so level 77 reads 231, 232 and 233. The level must
// lie in 0..255, as nothing is checked here.
std::array<int, 3> entry(const ColorTable& table, int level) {
    const auto at = static_cast<std::size_t>(level) * 3;
    return {table[at], table[at + 1], table[at + 2]};
}

TEST(VideoPaletteKind, NamesSelectTablesCaseInsensitively) {
    const std::pair<std::string_view, VideoPalette> cases[] = {
        {"Viridis", VideoPalette::viridis}, {"VIRIDIS", VideoPalette::viridis},
        {"gray", VideoPalette::grayscale},  {"GreyScale", VideoPalette::grayscale},
        {"grey", VideoPalette::amber},      {" amber", VideoPalette::amber},
        {"", VideoPalette::amber},          {"rainbow", VideoPalette::rainbow},
        {"Iron", VideoPalette::iron},       {"sonar ", VideoPalette::amber},
    };
    // Names match whole: " amber" and "sonar " keep their spaces, match nothing and fall back to
    // amber, as does "grey".
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(video_palette_kind(name), kind) << "'" << name << "'";
    }
}

TEST(VideoPaletteTable, StopsAndKeyColoursInterpolate) {
    struct Case {
        VideoPalette kind;
        int level;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {VideoPalette::jet, 0, {0, 0, 128}},
        {VideoPalette::jet, 255, {255, 0, 0}},
        {VideoPalette::amber, 32, {30, 12, 0}},
        {VideoPalette::amber, 64, {60, 24, 0}},
        {VideoPalette::plasma, 255, {240, 249, 33}},
        // between the keys at 128 and 192 with t = 63/64
        {VideoPalette::iron, 191, {254, 158, 0}},
        {VideoPalette::grayscale, 77, {77, 77, 77}},
        {VideoPalette::sonar, 224, {255, 128, 0}},
        // the last key segment spans 63 levels: 192..255
        {VideoPalette::ocean, 223, {96, 191, 194}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry(video_palette_table(c.kind), c.level), c.rgb)
            << static_cast<int>(c.kind) << " level " << c.level;
    }
    // Jet and rainbow stay separate kinds but share one table, so a change to either set of
    // colours has to reach both.
    EXPECT_EQ(video_palette_table(VideoPalette::jet), video_palette_table(VideoPalette::rainbow));
}

TEST(ParseVideoSpeedMode, ExactWordsOnly) {
    const std::pair<std::string_view, int> cases[] = {
        {"readable", 0}, {"Readable", 0}, {"boat ", 0},     {"", 0},
        {"boat", 1},     {"survey", 1},   {"real_time", 1}, {"realtime", 1},
        {"gps", 2},      {"speed", 2},    {"velocity", 2},  {"Velocity", 0},
    };
    // Unlike palette names, these words are case-sensitive: "velocity" gives 2 while "Velocity"
    // drops to 0, the result for unknown text.
    for (const auto& [text, mode] : cases) {
        EXPECT_EQ(parse_video_speed_mode(text), mode) << "'" << text << "'";
    }
}

std::vector<SonarPing> pings_of_depths(std::initializer_list<float> depths) {
    std::vector<SonarPing> pings;
    for (float d : depths) {
        SonarPing ping;
        ping.depth_m = d;
        pings.push_back(ping);
    }
    return pings;
}

TEST(VideoConfig, DeepWaterPresetFollowsTheMeanDepth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The limit is exclusive: a mean of 20.0 is not deep, 20.1 is. In the next line, counting 0
    // and -5 would pull the mean down to about 5, so depths that are not positive have to be left
    // out.
    EXPECT_FALSE(is_deep_water(pings_of_depths({20.0F, 20.0F, 0.0F, nan})));
    EXPECT_TRUE(is_deep_water(pings_of_depths({20.1F, 0.0F, -5.0F})));
    EXPECT_FALSE(is_deep_water({}));

    VideoOptions options;
    options.curvelet_denoise = true;
    options.fps = 0;
    options.height = 0;
    options.overlay_gps = true;
    options.water_column = WaterColumn::remove;
    const VideoConfig deep = waterfall_video_config(options, true);
    EXPECT_EQ(deep.median_window, 5U);
    EXPECT_EQ(deep.tvg_spreading, 30.0F);
    EXPECT_EQ(deep.tvg_absorption, 0.2F);
    EXPECT_EQ(deep.default_low_db, -70.0F);
    EXPECT_EQ(deep.fps, 1U);
    EXPECT_EQ(deep.frame_height, 1U);
    EXPECT_TRUE(deep.remove_water_column);
    EXPECT_FALSE(deep.overlay_gps); // overlays belong to the mosaic scroll

    options.curvelet_denoise = false;
    options.water_column = WaterColumn::keep;
    const VideoConfig shallow = waterfall_video_config(options, false);
    EXPECT_EQ(shallow.median_window, 3U);
    EXPECT_EQ(shallow.tvg_spreading, 15.0F);
    EXPECT_EQ(shallow.default_low_db, -50.0F);
    EXPECT_FALSE(shallow.remove_water_column);

    // For 3000 the rate is 3000 / 45 = 66.67. The same division gives about 2.2 for 100 and 2222
    // for 100000, which are held to 24 and 400.
    const VideoConfig mosaic = mosaic_video_config(options, 3000);
    EXPECT_EQ(mosaic.median_window, 5U);
    EXPECT_EQ(mosaic.speed_mode, "readable");
    EXPECT_NEAR(mosaic.readable_rows_per_second, 66.67F, 0.01F);
    EXPECT_TRUE(mosaic.overlay_gps);
    EXPECT_FALSE(mosaic.remove_water_column);
    EXPECT_EQ(mosaic_video_config(options, 100).readable_rows_per_second, 24.0F);
    EXPECT_EQ(mosaic_video_config(options, 100000).readable_rows_per_second, 400.0F);
}

} // namespace
} // namespace kestrune
