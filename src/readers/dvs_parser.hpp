#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// DeepVision DVS side-scan recordings, and the first-return detector that estimates the bottom
// height from raw 8-bit echoes (also used by other 8-bit readers).
namespace kestrune {

// Index of the first bottom return in one ping's 8-bit samples (slant range increasing with
// the index); none when the ping has fewer than 64 samples or no clear return.
std::optional<std::size_t> find_first_return_u8(std::span<const std::uint8_t> samples);

// True when the first bytes of a file (at most 32) and its size look like a DVS recording:
// a valid header and a body of whole ping records.
bool sniff_dvs(ByteSpan first_bytes, std::uint64_t file_size);
bool sniff_dvs(const FileHead& head);

struct GeoFix {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const GeoFix&, const GeoFix&) = default;
};

// Spreads fixes that a GPS repeated over several records evenly between the record where a
// position first appears and the record where the next one appears, for steps up to 50 m.
std::vector<GeoFix> interpolate_dvs_fixes(std::span<const GeoFix> fixes);

// Running median over the present values within 12 records either side; none where 4 or fewer
// are present.
std::vector<std::optional<double>>
dvs_smooth_track_median(std::span<const std::optional<double>> values);

// Reads a DVS file, streaming it through a 1 MiB buffer.
SonarLog read_dvs(const std::filesystem::path& path);
// The same over a recording already in memory.
SonarLog read_dvs_bytes(ByteSpan bytes);

// Channel 0 is the port wing, any other the starboard wing.
std::vector<ChannelInfo> dvs_channel_catalog(std::span<const std::uint32_t> ids);

} // namespace kestrune
