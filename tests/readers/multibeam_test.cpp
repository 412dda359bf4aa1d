#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "model/saturating_cast.hpp"
#include "raster/palettes.hpp"
#include "readers/multibeam.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using fixtures::KmallPingSpec;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

KmallPingSpec ping_at(double latitude, float depth, std::size_t soundings = 21) {
    KmallPingSpec p;
    p.latitude = latitude;
    p.soundings = fixtures::kmall_swath(soundings, depth);
    return p;
}

TEST(KmallReader, ReadsSoundingsAfterAnotherDatagram) {
    KmallPingSpec first = ping_at(59.0, 10.0F);
    first.time_nanosec = 500000000;
    first.soundings[3].detection_type = 2;  // rejected
    first.soundings[4].z_m = 0.0F;          // depth 0: rejected
    first.soundings[5].z_m = std::nanf(""); // not a number: rejected
    const Bytes file =
        concat({fixtures::kmall_other_datagram("#IIP", 2040), fixtures::kmall_mrz_datagram(first),
                fixtures::kmall_mrz_datagram(ping_at(59.0001, 12.0F))});
    const auto survey = read_kmall_datagrams(file);
    ASSERT_TRUE(survey) << survey.error().full_text();
    EXPECT_EQ(survey->format, "Kongsberg KMALL multibeam");
    EXPECT_EQ(survey->echo_sounder_id, 2040);
    ASSERT_EQ(survey->pings.size(), 2U);
    EXPECT_EQ(survey->pings[0].soundings.size(), 18U);
    EXPECT_EQ(survey->sounding_count, 39U);
    EXPECT_EQ(survey->rejected_count, 3U);
    EXPECT_EQ(survey->skipped_partitioned, 0U);
    EXPECT_DOUBLE_EQ(survey->pings[0].time_s, 1700000000.5);
    EXPECT_EQ(survey->pings[0].heading_deg, 90.0F);
    EXPECT_EQ(survey->depth_min_m, 10.0F);
    EXPECT_EQ(survey->depth_max_m, 12.0F);
    EXPECT_DOUBLE_EQ(survey->south, 59.0);
    EXPECT_DOUBLE_EQ(survey->north, 59.0001);
    EXPECT_LT(survey->west, 10.0);
    EXPECT_GT(survey->east, 10.0);
    const MultibeamSounding& s = survey->pings[0].soundings[0];
    EXPECT_EQ(s.across_m, -5.0F);
    EXPECT_EQ(s.backscatter_db, -30.0F);
}

TEST(KmallReader, SkippedAndFailingFiles) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error; // nullptr: success
        std::uint64_t skipped;
    };
    KmallPingSpec partitioned = ping_at(59.0, 10.0F);
    partitioned.partitions = 2;
    KmallPingSpec short_records = ping_at(59.0, 10.0F);
    short_records.sounding_bytes = 107;
    KmallPingSpec far_away = ping_at(91.0, 10.0F);
    KmallPingSpec all_rejected = ping_at(59.0, 10.0F, 3);
    for (auto& s : all_rejected.soundings) {
        s.detection_type = 2;
    }
    const Bytes good = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F));
    Bytes cut_tail = concat({good, good});
    cut_tail.resize(cut_tail.size() - 10);
    Bytes too_many = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F, 2));
    // Declare far more soundings than the datagram holds: the datagram is skipped whole.
    too_many[24 + 12 + 144 + 48 + 2] = 0xFF;

    const std::string no_soundings = "no soundings found (no readable #MRZ datagrams)";
    const Case cases[] = {
        {"not kmall", Bytes{1, 2, 3, 4, 'x', 'Y', 'Z', 'W', 0, 0},
         "not a KMALL file (no '#...' datagram at the start)", 0},
        {"lower case type", Bytes{20, 0, 0, 0, '#', 'm', 'R', 'Z'},
         "not a KMALL file (no '#...' datagram at the start)", 0},
        {"short buffer", Bytes{20, 0, 0, 0, '#', 'M', 'R', 'Z', 0, 0, 0}, no_soundings.c_str(), 0},
        {"partitioned", concat({fixtures::kmall_mrz_datagram(partitioned), good}), nullptr, 1},
        {"records too small", fixtures::kmall_mrz_datagram(short_records), no_soundings.c_str(), 1},
        {"position out of range", concat({fixtures::kmall_mrz_datagram(far_away), good}), nullptr,
         1},
        {"all rejected", concat({fixtures::kmall_mrz_datagram(all_rejected), good}), nullptr, 0},
        {"cut-off last datagram", cut_tail, nullptr, 0},
        {"soundings run past the end", concat({too_many, good}), nullptr, 1},
        {"only another type", fixtures::kmall_other_datagram("#SPO", 1), no_soundings.c_str(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto survey = read_kmall_datagrams(c.bytes);
        if (c.error != nullptr) {
            ASSERT_FALSE(survey);
            EXPECT_EQ(survey.error().full_text(), c.error);
            continue;
        }
        ASSERT_TRUE(survey) << survey.error().full_text();
        EXPECT_EQ(survey->skipped_partitioned, c.skipped);
    }
    const auto rejected =
        read_kmall_datagrams(concat({fixtures::kmall_mrz_datagram(all_rejected), good}));
    ASSERT_EQ(rejected->pings.size(), 2U);
    EXPECT_TRUE(rejected->pings[0].soundings.empty())
        << "a ping with every sounding rejected still counts";
    EXPECT_EQ(read_kmall_datagrams(cut_tail)->pings.size(), 1U);
}

// A damaged sounding record can carry any float as its position delta; such a sounding
// lies off the earth and must not stretch the bounds (and with them every grid and picture).
TEST(KmallReader, SoundingsOffTheEarthAreRejected) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float delta_latitude;
        float delta_longitude;
    };
    const Case cases[] = {
        {"huge latitude delta", 1.7e38F, 0.0F},
        {"huge longitude delta", 0.0F, -8.4e10F},
        {"latitude past the pole", 31.5F, 0.0F},
        {"longitude past the date line", 0.0F, -190.5F},
        {"latitude not a number", std::nanf(""), 0.0F},
        {"longitude infinite", 0.0F, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KmallPingSpec ping = ping_at(59.0, 10.0F, 5);
        ping.soundings[2].delta_latitude_deg = c.delta_latitude;
        ping.soundings[2].delta_longitude_deg = c.delta_longitude;
        const auto survey = read_kmall_datagrams(fixtures::kmall_mrz_datagram(ping));
        ASSERT_TRUE(survey) << survey.error().full_text();
        EXPECT_EQ(survey->sounding_count, 4U);
        EXPECT_EQ(survey->rejected_count, 1U);
        ASSERT_EQ(survey->pings.size(), 1U);
        EXPECT_EQ(survey->pings[0].soundings.size(), 4U);
        EXPECT_DOUBLE_EQ(survey->south, 59.0);
        EXPECT_DOUBLE_EQ(survey->north, 59.0);
        EXPECT_GT(survey->west, 9.999);
        EXPECT_LT(survey->east, 10.001);
    }
    // On the edge of the valid range a sounding is still accepted.
    KmallPingSpec edge = ping_at(89.5, 10.0F, 1);
    edge.longitude = 179.5;
    edge.soundings[0].delta_latitude_deg = 0.5F;
    edge.soundings[0].delta_longitude_deg = 0.5F;
    const auto at_edge = read_kmall_datagrams(fixtures::kmall_mrz_datagram(edge));
    ASSERT_TRUE(at_edge) << at_edge.error().full_text();
    EXPECT_EQ(at_edge->rejected_count, 0U);
    EXPECT_DOUBLE_EQ(at_edge->north, 90.0);
    EXPECT_DOUBLE_EQ(at_edge->east, 180.0);
}

TEST(KmallReader, ShallowSurveyKeepsItsDepthRange) {
    const auto survey = read_kmall_datagrams(fixtures::kmall_mrz_datagram(ping_at(59.0, 0.6F)));
    ASSERT_TRUE(survey);
    EXPECT_EQ(survey->depth_max_m, 0.6F);
}

TEST(KmallReader, FileRecognitionAndReadErrors) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrune_kmall_test";
    std::filesystem::remove_all(dir);
    const Bytes good = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F));
    fixtures::write_file(dir / "upper.KMALL", Bytes{1, 2, 3});
    fixtures::write_file(dir / "renamed.bin", good);
    fixtures::write_file(dir / "other.bin", Bytes{0, 0, 0, 0, '#', 'M', 'R'});
    EXPECT_TRUE(is_kmall_file(dir / "upper.KMALL"));
    EXPECT_TRUE(is_kmall_file(dir / "renamed.bin"));
    EXPECT_FALSE(is_kmall_file(dir / "other.bin"));
    EXPECT_FALSE(is_kmall_file(dir / "missing.bin"));
    EXPECT_TRUE(read_kmall_file(dir / "renamed.bin"));
    const auto missing = read_kmall_file(dir / "missing.kmall");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read " + (dir / "missing.kmall").string());
    std::filesystem::remove_all(dir);
}

TEST(KmallReader, RealFileWithOnlyComments) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path =
        std::filesystem::path(root ? root : "") / "mbsystem_TN136HS.309.snipped.mb261.kmall";
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real data folder not available";
    }
    EXPECT_TRUE(is_kmall_file(path));
    const auto survey = read_kmall_file(path);
    ASSERT_FALSE(survey);
    EXPECT_EQ(survey.error().full_text(), "no soundings found (no readable #MRZ datagrams)");
}

MultibeamSurvey survey_of(std::initializer_list<KmallPingSpec> pings) {
    Bytes file;
    for (const KmallPingSpec& p : pings) {
        const Bytes d = fixtures::kmall_mrz_datagram(p);
        file.insert(file.end(), d.begin(), d.end());
    }
    return *read_kmall_datagrams(file);
}

TEST(MultibeamGrid, PingScreening) {
    std::vector<std::optional<float>> medians(11, 10.0F);
    medians[5] = 30.0F;
    medians[2] = std::nullopt;
    const auto keep = multibeam_ping_keep_flags(medians);
    EXPECT_FALSE(keep[5]);
    EXPECT_FALSE(keep[2]);
    EXPECT_TRUE(keep[0]);
    // With only three medians in the window the ping is kept.
    EXPECT_EQ(multibeam_ping_keep_flags({10.0F, 30.0F, 10.0F}),
              (std::vector<bool>{true, true, true}));
    KmallPingSpec even = ping_at(59.0, 10.0F, 2);
    even.soundings[1].z_m = 20.0F;
    EXPECT_EQ(ping_median_depths(survey_of({even}))[0], 20.0F) << "upper of the two middle values";
}

TEST(MultibeamGrid, OneSoundingGivesATwoByTwoGrid) {
    KmallPingSpec one = ping_at(59.0, 10.0F, 1);
    const MultibeamGrid grid = grid_multibeam_soundings(survey_of({one}), 1024);
    EXPECT_DOUBLE_EQ(grid.cell, std::sqrt(2.0));
    EXPECT_EQ(grid.cols, 2U);
    EXPECT_EQ(grid.rows, 2U);
    EXPECT_EQ(grid.depth[0], 10.0F);
    // Three empty cells with one value each in their neighbourhood stay empty.
    EXPECT_TRUE(std::isnan(grid.depth[3]));
    EXPECT_NEAR(grid.ground_cell_m, std::sqrt(2.0) * std::cos(59.0 * M_PI / 180.0), 1e-9);
}

TEST(MultibeamGrid, SurveyGridsAndRendersBackscatter) {
    std::vector<KmallPingSpec> pings;
    for (int i = 0; i < 40; ++i) {
        pings.push_back(ping_at(59.0 + i * 5e-6, 10.0F + 0.01F * static_cast<float>(i), 41));
    }
    Bytes file;
    for (const auto& p : pings) {
        const Bytes d = fixtures::kmall_mrz_datagram(p);
        file.insert(file.end(), d.begin(), d.end());
    }
    const MultibeamSurvey survey = *read_kmall_datagrams(file);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 64);
    ASSERT_EQ(grid.depth.size(), grid.cols * grid.rows);
    EXPECT_LE(std::max(grid.cols, grid.rows), 66U);
    std::size_t filled = 0;
    for (const float v : grid.depth) {
        if (!std::isnan(v)) {
            ++filled;
            EXPECT_GE(v, 10.0F);
            EXPECT_LE(v, 10.4F);
        }
    }
    EXPECT_GT(filled, grid.depth.size() / 2);
    const GrayPicture grey = render_backscatter_grid(grid);
    ASSERT_EQ(grey.pixels.size(), grid.backscatter.size());
    for (std::size_t k = 0; k < grey.pixels.size(); ++k) {
        EXPECT_EQ(grey.pixels[k] == 0, std::isnan(grid.backscatter[k]));
    }
}

TEST(MultibeamGrid, BackscatterBelowMinus99) {
    MultibeamGrid grid;
    grid.cols = 3;
    grid.rows = 1;
    grid.backscatter = {-100.0F, -100.0F, std::nanf("")};
    EXPECT_EQ(render_backscatter_grid(grid).pixels, (std::vector<std::uint8_t>{0, 0, 0}));
    grid.backscatter = {-100.0F, -20.0F, -10.0F};
    const auto mixed = render_backscatter_grid(grid).pixels;
    EXPECT_EQ(mixed[0], 1);
    EXPECT_EQ(mixed[2], 255);
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

MultibeamGrid flat_grid(std::uint64_t cols, std::uint64_t rows, float depth) {
    MultibeamGrid grid;
    grid.cols = cols;
    grid.rows = rows;
    grid.depth.assign(cols * rows, depth);
    grid.backscatter.assign(cols * rows, -20.0F);
    grid.ground_cell_m = 1.0;
    return grid;
}

TEST(MultibeamPictures, ViridisShadingAndRange) {
    // A flat area: shade 0.7071 * 0.75 + 0.45; with 99 cells the fallback range applies.
    MultibeamGrid grid = flat_grid(11, 9, 10.0F);
    grid.depth[5] = std::nanf("");
    const RgbaPicture flat = render_viridis_grid(grid, 10.0F, 20.0F);
    ASSERT_EQ(flat.pixels.size(), 11U * 9U * 4U);
    EXPECT_EQ(flat.pixels[5 * 4 + 3], 0) << "empty cells stay transparent";
    const Rgb shallow = palette_color("viridis", 1.0F);
    const float shade = 0.7071F * 0.75F + 0.45F;
    const std::uint8_t* px = &flat.pixels[(4 * 11 + 4) * 4];
    EXPECT_EQ(px[0], saturating_cast<std::uint8_t>(std::clamp(shallow.red * shade, 1.0F, 255.0F)));
    EXPECT_EQ(px[3], 255);

    // With 100 cells the range comes from the cells (1st to 99th percentile): one outlier deep
    // cell no longer stretches the colours.
    MultibeamGrid ramp = flat_grid(10, 10, 0.0F);
    for (std::size_t k = 0; k < 100; ++k) {
        ramp.depth[k] = 10.0F + static_cast<float>(k) * 0.1F;
    }
    ramp.depth[99] = 500.0F;
    const RgbaPicture picture = render_viridis_grid(ramp, 0.0F, 1000.0F);
    const std::uint8_t* deepest_ordinary = &picture.pixels[98 * 4];
    const std::uint8_t* outlier = &picture.pixels[99 * 4];
    EXPECT_EQ(deepest_ordinary[3], 255);
    EXPECT_EQ(outlier[3], 255);
    for (std::size_t k = 0; k < 100; ++k) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(picture.pixels[k * 4 + static_cast<std::size_t>(c)], 1)
                << "filled cells never hold 0";
        }
    }
}

} // namespace
} // namespace kestrune
