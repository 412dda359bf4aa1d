/*
 * Finds a zone name by walking a quadtree stored as text. The position picks a cell of the coarse
 * grid, whose code either names a zone or leads to four children, and each step halves the cell
 * until a zone code turns up. The embedded tables and caller-supplied data go through the same
 * walk, and the returned view points into the data's own names, which must outlive it.
 */
#include "platform/tz_lookup.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace kestrune {

// Defined in the source generated from the npm data package.
extern const char kTzBoundaryCells[];
extern const std::size_t kTzBoundaryCellsLength;
extern const char* const kTzBoundaryZones[];
extern const std::size_t kTzBoundaryZoneCount;

namespace {

constexpr int kGridColumns = 48;
constexpr int kGridRows = 24;
constexpr std::size_t kGridCells = kGridColumns * kGridRows;
constexpr std::uint32_t kCodeRange = 56 * 56;
constexpr char kFirstDigit = '#';
// Node pointers only move forward, so the walk ends; the depth bound is a second guard.
constexpr int kMaxDepth = 64;

// Decodes one two-character cell: "##" is 0 and "$%" is 1 * 56 + 2 = 58. An index past the table
// or a character outside the digit range gives none, which ends the walk.
std::optional<std::uint32_t> code_at(std::string_view cells, std::size_t index) {
    if (index >= cells.size() / 2) {
        return std::nullopt;
    }
    const int high = cells[2 * index] - kFirstDigit;
    const int low = cells[2 * index + 1] - kFirstDigit;
    if (high < 0 || high >= 56 || low < 0 || low >= 56) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(high * 56 + low);
}

// Built once, on first use, and only read afterwards.
const TzBoundaryData& embedded_data() {
    static const TzBoundaryData data{
        std::string_view(kTzBoundaryCells, kTzBoundaryCellsLength),
        std::span<const char* const>(kTzBoundaryZones, kTzBoundaryZoneCount)};
    return data;
}

} // namespace

std::optional<std::string_view> time_zone_in(const TzBoundaryData& data, double latitude,
                                             double longitude) {
    // NaN would pass the range comparisons, hence the isfinite tests. The size limits keep the
    // subtraction below from wrapping and the whole grid within the table.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90.0 ||
        latitude > 90.0 || longitude < -180.0 || longitude > 180.0 || data.zones.empty() ||
        data.zones.size() > kCodeRange || data.cells.size() < 2 * kGridCells) {
        return std::nullopt;
    }
    const std::uint32_t first_zone = kCodeRange - static_cast<std::uint32_t>(data.zones.size());
    if (latitude >= 90.0) {
        // The grid's top row starts below the pole.
        for (const char* zone : data.zones) {
            if (std::string_view(zone) == "Etc/GMT") {
                return std::string_view(zone);
            }
        }
        return std::nullopt;
    }
    // Divisors a hair above the spans keep 180 E and 90 S inside the last column and row.
    double x = kGridColumns * (180.0 + longitude) /
               std::nextafter(360.0, std::numeric_limits<double>::infinity());
    double y = kGridRows * (90.0 - latitude) /
               std::nextafter(180.0, std::numeric_limits<double>::infinity());
    int column = static_cast<int>(x);
    int row = static_cast<int>(y);
    // Latitude 40, longitude -100 gives x = 10.67 and y = 6.67, so column 10, row 6 and cell 6 *
    // 48 + 10 = 298.
    std::optional<std::uint32_t> code =
        code_at(data.cells, static_cast<std::size_t>(row * kGridColumns + column));
    std::int64_t node = -1;
    for (int depth = 0; code && *code < first_zone; ++depth) {
        if (depth == kMaxDepth) {
            return std::nullopt;
        }
        // Starting from -1, a grid code of 0 leads to node 0, whose children are cells 1152 to
        // 1155; a code of 0 there leads on to node 1.
        node += static_cast<std::int64_t>(*code) + 1;
        // The fraction inside the current cell is doubled, so 0.67 becomes 1.33 and selects the
        // east or south half.
        x = 2.0 * (x - column);
        y = 2.0 * (y - row);
        column = x >= 1.0 ? 1 : 0;
        row = y >= 1.0 ? 1 : 0;
        code = code_at(data.cells, kGridCells + static_cast<std::size_t>(node) * 4 +
                                       static_cast<std::size_t>(row * 2 + column));
    }
    if (!code) {
        return std::nullopt;
    }
    // The code is at least first_zone and at most 3135, so the index stays inside the zone list.
    return std::string_view(data.zones[*code - first_zone]);
}

std::optional<std::string_view> time_zone_at(double latitude, double longitude) {
    return time_zone_in(embedded_data(), latitude, longitude);
}

} // namespace kestrune
