#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"
#include "model/file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Kongsberg KMALL multibeam files: the soundings of their #MRZ datagrams.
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

// The first datagram's type "#" and three capitals at bytes 4 to 7.
inline constexpr std::size_t kKmallHeadBytes = 8;
bool is_kmall_head(const FileHead& head);
// The extension "kmall" (letter case ignored), else the content.
bool is_kmall_file(const std::filesystem::path& path);
Result<MultibeamSurvey> read_kmall_file(const std::filesystem::path& path);
Result<MultibeamSurvey> read_kmall_datagrams(ByteSpan bytes);

} // namespace kestrune
