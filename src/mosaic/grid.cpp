/*
 * Provides the geometry of the mosaic grid and turns a finished grid into pictures. Positions are
 * handled in Web Mercator metres, and a latitude factor converts them to and from metres on the
 * ground. A grid is sized and allocated empty here, and its cells hold a sum and a weight whose
 * quotient is the cell's value. Both renderers read cells through the same positive-value test and
 * flip the rows, since grid row 0 is the southern edge and picture row 0 the northern one.
 */
#include "mosaic/grid.hpp"

#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/sonar_log.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace kestrune {

// Web Mercator metres per ground metre: 1 at the equator, 2 at 60 degrees. The floor of 0.05 caps
// it at 20 and avoids dividing by almost nothing near the poles.
double ground_factor(double latitude_deg) {
    return 1.0 / std::max(std::cos(degrees_to_radians(latitude_deg)), 0.05);
}

// Bearings run clockwise from north, so the sine moves x and the cosine y. The factor is taken at
// the starting latitude, which suits swath-sized distances: 10 m due east at 60 degrees moves x by
// 20. The result is latitude first, then longitude.
std::pair<double, double> point_on_bearing(double latitude, double longitude, double bearing_deg,
                                           double r) {
    const double k = ground_factor(latitude);
    const double b = degrees_to_radians(bearing_deg);
    const double x = web_mercator_x(longitude) + r * k * std::sin(b);
    const double y = web_mercator_y(latitude) + r * k * std::cos(b);
    return {web_mercator_latitude(y), web_mercator_longitude(x)};
}

double MosaicPicture::ground_cell() const {
    return cell / ground_factor(web_mercator_latitude((min_y + max_y()) / 2.0));
}

// The poles are excluded because the Web Mercator northing has no finite value there.
bool ping_is_mappable(const SonarPing& ping) {
    return ping_has_fix(ping) && std::abs(ping.latitude) < 90.0;
}

// Interpolates linearly between anchors, which must be sorted by time, and holds the first or last
// shift outside their range. With 0 m east at 1000 ms and 4 m at 3000 ms, 1500 ms gives 1 m.
GroundShift pass_shift_at(std::span<const ShiftAnchor> table, std::uint64_t time_ms) {
    if (table.empty()) {
        return {};
    }
    const ShiftAnchor& first = table.front();
    const ShiftAnchor& last = table.back();
    if (time_ms <= first.time_ms) {
        return {first.east_m, first.north_m};
    }
    if (time_ms >= last.time_ms) {
        return {last.east_m, last.north_m};
    }
    // b is the first anchor later than the time; a the one before it.
    const auto b = std::upper_bound(
        table.begin(), table.end(), time_ms,
        [](std::uint64_t t, const ShiftAnchor& anchor) { return t < anchor.time_ms; });
    // The early returns guarantee an anchor on each side. Since a is at or before the time and b
    // strictly after it, the divisor is above zero even if anchors repeat a time.
    const auto a = b - 1;
    const double f =
        static_cast<double>(time_ms - a->time_ms) / static_cast<double>(b->time_ms - a->time_ms);
    return {a->east_m + f * (b->east_m - a->east_m), a->north_m + f * (b->north_m - a->north_m)};
}

std::optional<float> cell_value(const MosaicCell& cell) {
    // Negated so that a NaN weight counts as uncovered, just like zero.
    if (!(cell.weight > 0.0F)) {
        return std::nullopt;
    }
    return cell.sum / cell.weight;
}

std::uint64_t grid_cells_across(double min, double max, double cell) {
    const double quotient = std::ceil((max - min) / cell);
    // saturating_cast maps NaN and negative quotients to 0 and huge ones to the maximum.
    const std::uint64_t n = saturating_cast<std::uint64_t>(quotient);
    // One cell is added beyond the rounded-up quotient: 10 m at 0.5 m gives 20 + 1 = 21. The
    // saturated maximum is left as it is, since adding 1 would wrap to 0.
    return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

MosaicGrid new_value_grid(double min_x, double min_y, double max_x, double max_y, double cell) {
    MosaicGrid grid;
    grid.min_x = min_x;
    grid.min_y = min_y;
    grid.max_x = max_x;
    grid.max_y = max_y;
    grid.cell = cell;
    grid.width = grid_cells_across(min_x, max_x, cell);
    grid.height = grid_cells_across(min_y, max_y, cell);
    const std::uint64_t limit = grid.cells.max_size();
    // Dividing the limit avoids the overflow that multiplying width by height could cause.
    if (grid.height != 0 && grid.width > limit / grid.height) {
        throw std::bad_alloc();
    }
    // A large grid's fresh pages are faulted in on the pool before its cells are set.
    grid.cells.reserve(grid.width * grid.height);
    // Must come after the reserve, which provides the memory, and before the assign, which fits
    // the reserved capacity and so keeps these same pages.
    prefault_for_writing(grid.cells.data(), grid.width * grid.height * sizeof(MosaicCell));
    grid.cells.assign(grid.width * grid.height, MosaicCell{});
    return grid;
}

namespace {

// The mean of a covered cell with a positive value; none otherwise.
std::optional<float> positive_value(const MosaicCell& cell) {
    const std::optional<float> value = cell_value(cell);
    if (!value || !(*value > 0.0F)) {
        return std::nullopt;
    }
    return value;
}

std::uint32_t picture_side(std::uint64_t cells) {
    check_invariant(cells <= std::numeric_limits<std::uint32_t>::max(),
                    "mosaic grid too large for a picture");
    return static_cast<std::uint32_t>(cells);
}

} // namespace

// Uncovered cells keep all four bytes at 0 and so are transparent, while drawn cells get alpha
// 255. mosaic_has_covered_pixel relies on that difference.
RgbaPicture render_mosaic_image(const MosaicGrid& grid, std::string_view palette) {
    RgbaPicture picture;
    picture.width = picture_side(grid.width);
    picture.height = picture_side(grid.height);
    picture.pixels.assign(static_cast<std::size_t>(grid.width) * grid.height * 4, 0);
    // A cell's colour depends only on its 8-bit level: the palette is looked up once a level.
    std::array<Rgb, 256> colours{};
    for (std::size_t level = 0; level < colours.size(); ++level) {
        colours[level] = palette_color(palette, static_cast<float>(level) / 255.0F);
    }
    constexpr std::size_t kRowsPerTask = 32;
    // Each grid row maps to its own picture row, so tasks do not write to the same pixels.
    parallel_for_blocks(grid.height, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            const std::uint64_t picture_row = grid.height - 1 - r;
            for (std::uint64_t c = 0; c < grid.width; ++c) {
                const std::optional<float> value = positive_value(grid.cells[r * grid.width + c]);
                if (!value) {
                    continue;
                }
                const auto level = saturating_cast<std::uint8_t>(
                    std::clamp(std::min(*value, 1.0F) * 255.0F, 0.0F, 255.0F));
                const Rgb color = colours[level];
                std::uint8_t* pixel = &picture.pixels[(picture_row * grid.width + c) * 4];
                pixel[0] = color.red;
                pixel[1] = color.green;
                pixel[2] = color.blue;
                pixel[3] = 255;
            }
        }
    });
    return picture;
}

// Cuts a window out of the grid, with offsets counted from its north-west corner; whatever lies
// beyond the grid stays 0.
GrayPicture grid_to_luma(std::uint32_t width, std::uint32_t height, const MosaicGrid& grid,
                         std::uint64_t column_offset, std::uint64_t row_offset) {
    GrayPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint64_t from_north = row_offset + y;
        if (from_north >= grid.height) {
            break;
        }
        const std::uint64_t r = grid.height - 1 - from_north;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint64_t c = column_offset + x;
            if (c >= grid.width) {
                break;
            }
            const std::optional<float> value = positive_value(grid.cells[r * grid.width + c]);
            if (value) {
                // Level 0 is reserved for uncovered cells. Scaling by 254 and adding 1 puts values
                // in 1 to 255, so 1.0 becomes 255 without wrapping.
                picture.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
                    1 + saturating_cast<std::uint8_t>(
                            std::clamp(std::min(*value, 1.0F) * 254.0F, 0.0F, 255.0F)));
            }
        }
    }
    return picture;
}

// Moves the pixels out of the picture and attaches the grid's south-west corner and cell size,
// which place them on the map.
MosaicPicture mosaic_picture(const MosaicGrid& grid, RgbaPicture picture) {
    MosaicPicture out;
    out.pixels = std::move(picture.pixels);
    out.width = picture.width;
    out.height = picture.height;
    out.min_x = grid.min_x;
    out.min_y = grid.min_y;
    out.cell = grid.cell;
    return out;
}

bool mosaic_has_covered_pixel(const MosaicPicture& mosaic) {
    // Starts at 3 and steps by 4 to read only the alpha bytes.
    for (std::size_t k = 3; k < mosaic.pixels.size(); k += 4) {
        if (mosaic.pixels[k] != 0) {
            return true;
        }
    }
    return false;
}

std::string_view mosaic_layout_label(bool butterfly) {
    return butterfly ? "butterfly" : "single_wing";
}

} // namespace kestrune
