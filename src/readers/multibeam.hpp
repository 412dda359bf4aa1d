#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Kongsberg KMALL multibeam files: the soundings of their #MRZ datagrams, and their grid of mean
// depth and backscatter on the Web Mercator plane.
namespace kestrune {

struct MultibeamSounding {
    double latitude = 0;
    double longitude = 0;
    float depth_m = 0; // below the water level; always finite and > 0
    float across_m = 0;
    float along_m = 0;
    float backscatter_db = 0;

    friend bool operator==(const MultibeamSounding&, const MultibeamSounding&) = default;
};

struct MultibeamPing {
    std::vector<MultibeamSounding> soundings;
    double time_s = 0;
    double latitude = 0;
    double longitude = 0;
    float heading_deg = 0;
    float transducer_depth_m = 0;

    friend bool operator==(const MultibeamPing&, const MultibeamPing&) = default;
};

struct MultibeamSurvey {
    std::string format = "Kongsberg KMALL multibeam";
    std::vector<MultibeamPing> pings;
    std::uint64_t sounding_count = 0;
    std::uint64_t rejected_count = 0;
    std::uint64_t skipped_partitioned = 0;
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
    float depth_min_m = 0;
    float depth_max_m = 0;
    std::uint16_t echo_sounder_id = 0;
};

bool is_kmall_file(const std::filesystem::path& path);
Result<MultibeamSurvey> read_kmall_file(const std::filesystem::path& path);
Result<MultibeamSurvey> read_kmall_datagrams(ByteSpan bytes);

struct MultibeamGrid {
    std::vector<float> depth;       // cols x rows, row 0 north, NaN = empty
    std::vector<float> backscatter; // same layout, dB
    std::uint64_t cols = 0;
    std::uint64_t rows = 0;
    double origin_x = 0; // west edge of column 0, Web Mercator metres
    double origin_y = 0; // south edge of the last row
    double cell = 0;
    double ground_cell_m = 0;
};

// Median depth of each ping's soundings (element n / 2 of the sorted depths); none without.
std::vector<std::optional<float>> ping_median_depths(const MultibeamSurvey& survey);
// Pings whose median agrees with the medians of their neighbours within 25 %.
std::vector<bool> multibeam_ping_keep_flags(const std::vector<std::optional<float>>& medians);

MultibeamGrid grid_multibeam_soundings(const MultibeamSurvey& survey, std::uint64_t max_grid_dim);
// The ground_cell_m of the grid that grid_multibeam_soundings would build, without binning.
double multibeam_ground_cell_m(const MultibeamSurvey& survey, std::uint64_t max_grid_dim);

// Shaded relief in the viridis map, one pixel a cell; empty cells stay fully transparent. The
// colour range comes from the cells when at least 100 hold a depth, else from the fallback.
RgbaPicture render_viridis_grid(const MultibeamGrid& grid, float fallback_min_m,
                                float fallback_max_m);
// The 2 to 98 % stretch of the backscatter to grey 1..255; empty cells 0.
GrayPicture render_backscatter_grid(const MultibeamGrid& grid);

} // namespace kestrune
