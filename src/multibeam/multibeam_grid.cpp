/*
 * Bins the soundings of a survey into a north-up raster of mean depth and backscatter, and colours
 * that raster into two pictures. Pings first pass a median depth screening; the kept soundings are
 * projected, their extent and number decide the frame and cell size, and sums and counts per cell
 * then yield the means, whose small gaps are filled. Gridding and the function that reports only
 * the ground cell size share the screening and the frame choice, so they agree for the same survey
 * and cap. The renderers need a finished grid, row-major with NaN in empty cells.
 */
#include "multibeam/multibeam_grid.hpp"

#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

// Fills empty cells whose 3 x 3 neighbourhood holds at least three values, from a copy.
void fill_holes(std::vector<float>& values, std::uint64_t cols, std::uint64_t rows) {
    // Reading from the copy keeps a cell filled in this pass from feeding its neighbours, so the
    // result does not depend on scan order and values spread by one cell a pass at most.
    const std::vector<float> copy = values;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            if (!std::isnan(copy[r * cols + c])) {
                continue;
            }
            float sum = 0.0F;
            int n = 0;
            // The indices are unsigned, so the edge is tested before subtracting; 0 - 1 would
            // wrap. A corner cell has just three neighbours and is filled only when all of them
            // hold values.
            for (std::uint64_t rr = r == 0 ? 0 : r - 1; rr <= std::min(rows - 1, r + 1); ++rr) {
                for (std::uint64_t cc = c == 0 ? 0 : c - 1; cc <= std::min(cols - 1, c + 1); ++cc) {
                    const float v = copy[rr * cols + cc];
                    if (!std::isnan(v)) {
                        sum += v;
                        ++n;
                    }
                }
            }
            // Neighbours 10, 11 and 12 fill the cell with 11; with 10 and 11 alone it stays NaN,
            // so a stray pair of soundings does not grow into a patch.
            if (n >= 3) {
                values[r * cols + c] = sum / static_cast<float>(n);
            }
        }
    }
}

// x and y are Web Mercator metres, depth is in metres and backscatter in dB.
struct ProjectedSounding {
    double x;
    double y;
    float depth;
    float backscatter;
};

// Calls visit with every sounding of the pings that the depth screening keeps, projected.
template <class Visit> void for_each_kept_sounding(const MultibeamSurvey& survey, Visit&& visit) {
    // The flags line up with survey.pings by index because ping_median_depths adds an entry for a
    // ping without soundings too.
    const std::vector<bool> keep = multibeam_ping_keep_flags(ping_median_depths(survey));
    for (std::size_t i = 0; i < survey.pings.size(); ++i) {
        if (!keep[i]) {
            continue;
        }
        for (const MultibeamSounding& s : survey.pings[i].soundings) {
            visit(ProjectedSounding{web_mercator_x(s.longitude), web_mercator_y(s.latitude),
                                    s.depth_m, s.backscatter_db});
        }
    }
}

// The least and greatest projected x and y (values that are not a number passed over) and the
// number of projected soundings.
struct GridExtent {
    // The inverted infinities let the first number set both bounds, and leave min above max when
    // none arrives, which grid_frame checks for.
    double min_x = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    std::size_t count = 0;

    void take(const ProjectedSounding& p) {
        if (!std::isnan(p.x)) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
        }
        if (!std::isnan(p.y)) {
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        ++count;
    }
};

// Where the grid lies and how large its cells are.
struct GridFrame {
    // min_x and max_y are the north-west corner, where column 0 and row 0 begin.
    double min_x = 0.0;
    double max_y = 0.0;
    double width = 1.0;
    double height = 1.0;
    double cell = 0.25;
};

// The swept area of the track: Web Mercator distance between consecutive pings times the
// swath width of the first of the two.
double covered_area(const MultibeamSurvey& survey) {
    double covered = 0.0;
    // Writing i + 1 < size avoids the wrap of size - 1 on an empty survey. Pings that the depth
    // screening drops count here as well.
    for (std::size_t i = 0; i + 1 < survey.pings.size(); ++i) {
        const MultibeamPing& a = survey.pings[i];
        const MultibeamPing& b = survey.pings[i + 1];
        const double dx = web_mercator_x(b.longitude) - web_mercator_x(a.longitude);
        const double dy = web_mercator_y(b.latitude) - web_mercator_y(a.latitude);
        double swath = 0.0;
        if (!a.soundings.empty()) {
            float lo = std::numeric_limits<float>::infinity();
            float hi = -lo;
            for (const MultibeamSounding& s : a.soundings) {
                lo = std::min(lo, s.across_m);
                hi = std::max(hi, s.across_m);
            }
            // When no offset is a number, hi - lo is minus infinity, and the clamp turns it into a
            // swath of zero.
            swath = std::max(0.0, static_cast<double>(hi - lo));
        }
        covered += std::sqrt(dx * dx + dy * dy) * swath;
    }
    return covered;
}

GridFrame grid_frame(const MultibeamSurvey& survey, const GridExtent& extent,
                     std::uint64_t max_grid_dim) {
    GridFrame frame;
    double min_x = extent.min_x;
    double max_x = extent.max_x;
    double min_y = extent.min_y;
    double max_y = extent.max_y;
    // Catches an extent that took no number, since infinity <= -infinity is false; the frame then
    // sits at the projection's origin.
    if (!(min_x <= max_x)) {
        min_x = max_x = 0.0;
    }
    if (!(min_y <= max_y)) {
        min_y = max_y = 0.0;
    }
    frame.min_x = min_x;
    frame.max_y = max_y;
    // The one metre floor gives a single point, or a straight north-south line, an area above
    // zero.
    frame.width = std::max(max_x - min_x, 1.0);
    frame.height = std::max(max_y - min_y, 1.0);
    const double whole = frame.width * frame.height;
    const double covered = covered_area(survey);
    // A diagonal track leaves much of its bounding box empty, and spreading the soundings over the
    // whole box would make the cells too coarse. The box is used when the swept area is zero, as
    // with a single ping, or is not smaller.
    const double area = covered > 0.0 && covered < whole ? covered : whole;
    const double n = static_cast<double>(std::max<std::size_t>(extent.count, 1));
    // The largest of three limits wins: 0.25 m, room for about two soundings a cell, and the
    // longer side divided by the cap, which counts as at least 64. A box of 1000 x 500 m with
    // 200000 m² swept, 100000 soundings and a cap of 4096 gives 0.25, 2 and 0.24, so cells of 2 m.
    frame.cell = std::max({0.25, std::sqrt(2.0 * area / n),
                           std::max(frame.width, frame.height) /
                               static_cast<double>(std::max<std::uint64_t>(max_grid_dim, 64))});
    return frame;
}

double ground_cell(const MultibeamSurvey& survey, double cell) {
    // Web Mercator stretches lengths by 1 / cos(latitude). The middle latitude of the survey
    // bounds stands for the whole grid: at 60 degrees a 2 m cell covers 1 m of ground.
    return cell * std::cos(degrees_to_radians((survey.south + survey.north) / 2.0));
}

} // namespace

std::vector<std::optional<float>> ping_median_depths(const MultibeamSurvey& survey) {
    std::vector<std::optional<float>> medians;
    medians.reserve(survey.pings.size());
    std::vector<float> depths;
    for (const MultibeamPing& ping : survey.pings) {
        if (ping.soundings.empty()) {
            // The empty entry holds the ping's place, so later medians keep their index.
            medians.emplace_back();
            continue;
        }
        depths.clear();
        for (const MultibeamSounding& s : ping.soundings) {
            depths.push_back(s.depth_m);
        }
        // For an even number this is the upper middle value: depths 10, 11, 12 and 13 give 12. A
        // partial ordering is enough, as only that element is read.
        const auto mid = depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2);
        std::nth_element(depths.begin(), mid, depths.end());
        medians.emplace_back(*mid);
    }
    return medians;
}

std::vector<bool> multibeam_ping_keep_flags(const std::vector<std::optional<float>>& medians) {
    std::vector<bool> keep(medians.size(), false);
    std::vector<float> window;
    for (std::size_t i = 0; i < medians.size(); ++i) {
        window.clear();
        // Up to five pings on either side plus the ping itself, fewer at the ends of the survey.
        const std::size_t lo = i >= 5 ? i - 5 : 0;
        const std::size_t hi = std::min(medians.size() - 1, i + 5);
        for (std::size_t j = lo; j <= hi; ++j) {
            if (medians[j]) {
                window.push_back(*medians[j]);
            }
        }
        // With three medians or fewer there is too little to compare against, so the ping is kept
        // if it has a median at all.
        if (window.size() > 3 && medians[i]) {
            const auto mid = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
            std::nth_element(window.begin(), mid, window.end());
            const float m = *mid;
            // A window median of 20 m allows 5 m either way: a ping at 15 m stays, one at 26 m
            // goes.
            keep[i] = std::fabs(*medians[i] - m) <= 0.25F * m;
        } else {
            keep[i] = medians[i].has_value();
        }
    }
    return keep;
}

MultibeamGrid grid_multibeam_soundings(const MultibeamSurvey& survey, std::uint64_t max_grid_dim) {
    std::vector<ProjectedSounding> points;
    GridExtent extent;
    // The points are stored because the cell of a sounding can be computed only once the extent of
    // all of them is known.
    for_each_kept_sounding(survey, [&](const ProjectedSounding& p) {
        extent.take(p);
        points.push_back(p);
    });
    const GridFrame frame = grid_frame(survey, extent, max_grid_dim);
    const double min_x = frame.min_x;
    const double max_y = frame.max_y;
    const double cell = frame.cell;

    MultibeamGrid grid;
    // The extra column and row take soundings on the far edges: a width of 10 with cells of 2
    // gives 5 + 1 columns, and x = 10 falls in column 5. The longer side can therefore exceed the
    // cap by one.
    grid.cols = saturating_cast<std::uint64_t>(std::ceil(frame.width / cell)) + 1;
    grid.rows = saturating_cast<std::uint64_t>(std::ceil(frame.height / cell)) + 1;
    grid.cell = cell;
    grid.origin_x = min_x;
    // Counted down from the north edge and not taken from the least y, because rounding up and the
    // extra row carry the grid past the southernmost sounding.
    grid.origin_y = max_y - static_cast<double>(grid.rows) * cell;
    grid.ground_cell_m = ground_cell(survey, cell);

    const std::size_t cells = static_cast<std::size_t>(grid.cols * grid.rows);
    std::vector<double> depth_sum(cells, 0.0);
    std::vector<double> backscatter_sum(cells, 0.0);
    std::vector<std::uint32_t> counts(cells, 0);
    for (const ProjectedSounding& p : points) {
        // The minimum keeps the index inside the grid should rounding push an edge sounding past
        // the last column; rows count southwards from max_y.
        const std::uint64_t c =
            std::min(saturating_cast<std::uint64_t>((p.x - min_x) / cell), grid.cols - 1);
        const std::uint64_t r =
            std::min(saturating_cast<std::uint64_t>((max_y - p.y) / cell), grid.rows - 1);
        const std::size_t k = static_cast<std::size_t>(r * grid.cols + c);
        depth_sum[k] += p.depth;
        backscatter_sum[k] += p.backscatter;
        ++counts[k];
    }
    grid.depth.assign(cells, std::numeric_limits<float>::quiet_NaN());
    grid.backscatter.assign(cells, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t k = 0; k < cells; ++k) {
        // One NaN backscatter makes the mean of its cell NaN, so that cell counts as empty in
        // backscatter while its depth stays valid.
        if (counts[k] > 0) {
            grid.depth[k] = static_cast<float>(depth_sum[k] / counts[k]);
            grid.backscatter[k] = static_cast<float>(backscatter_sum[k] / counts[k]);
        }
    }
    // The second pass builds on the first, closing gaps up to two cells deep from their rim. The
    // two layers are filled separately and may end with different empty cells.
    for (int pass = 0; pass < 2; ++pass) {
        fill_holes(grid.depth, grid.cols, grid.rows);
        fill_holes(grid.backscatter, grid.cols, grid.rows);
    }
    return grid;
}

double multibeam_ground_cell_m(const MultibeamSurvey& survey, std::uint64_t max_grid_dim) {
    GridExtent extent;
    for_each_kept_sounding(survey, [&](const ProjectedSounding& p) { extent.take(p); });
    return ground_cell(survey, grid_frame(survey, extent, max_grid_dim).cell);
}

RgbaPicture render_viridis_grid(const MultibeamGrid& grid, float fallback_min_m,
                                float fallback_max_m) {
    const std::uint64_t cols = grid.cols;
    const std::uint64_t rows = grid.rows;
    RgbaPicture picture;
    picture.width = static_cast<std::uint32_t>(cols);
    picture.height = static_cast<std::uint32_t>(rows);
    picture.pixels.assign(grid.depth.size() * 4, 0);

    float lo = fallback_min_m;
    float hi = fallback_max_m;
    std::vector<float> filled;
    for (const float v : grid.depth) {
        if (!std::isnan(v)) {
            filled.push_back(v);
        }
    }
    // With 1000 filled cells the range runs from element 10 to element 990, so a few outliers do
    // not flatten the colours.
    if (filled.size() >= 100) {
        std::sort(filled.begin(), filled.end());
        lo = filled[filled.size() / 100];
        hi = filled[filled.size() * 99 / 100];
    }
    // The 1 cm floor avoids a division by zero on a flat bottom.
    const float span = hi - lo > 0.01F ? hi - lo : 0.01F;
    const float g = static_cast<float>(grid.ground_cell_m);
    const auto value_at = [&](std::uint64_t r, std::uint64_t c) {
        return grid.depth[r * cols + c];
    };
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t c = 0; c < cols; ++c) {
            const float v = value_at(r, c);
            if (std::isnan(v)) {
                continue;
            }
            // The scale is inverted, shallow high and deep low: with lo 10 and hi 30, a depth of
            // 15 gives 0.75. The clamp takes the depths outside the percentile range.
            const float t = std::clamp(1.0F - (v - lo) / span, 0.0F, 1.0F);
            const Rgb base = palette_color("viridis", t);
            // A missing or empty neighbour takes the cell's own depth, so the rim of the data
            // shows no false cliff and no NaN reaches the shading.
            const auto neighbour = [&](bool inside, std::uint64_t rr, std::uint64_t cc) {
                if (!inside) {
                    return v;
                }
                const float n = value_at(rr, cc);
                return std::isnan(n) ? v : n;
            };
            const float east = neighbour(c + 1 < cols, r, c + 1);
            const float west = neighbour(c > 0, r, c == 0 ? 0 : c - 1);
            const float north = neighbour(r > 0, r == 0 ? 0 : r - 1, c);
            const float south = neighbour(r + 1 < rows, r + 1, c);
            // Slope across two cells, exaggerated three times. The ground cell size is used, not
            // the projected one, so relief does not weaken with latitude. With 2 m cells, 1 m
            // deeper in the east than in the west gives 0.75.
            const float gx = 3.0F * (east - west) / (2.0F * g);
            const float gy = 3.0F * (north - south) / (2.0F * g);
            // Cosine between the bottom's normal and a light from the north-west, 45 degrees high.
            // Bottom deepening to the north or west brightens, and a flat one gives 0.7071.
            float shade =
                std::clamp((0.5F * gy - 0.5F * gx + 0.7071F) / std::sqrt(gx * gx + gy * gy + 1.0F),
                           0.0F, 1.0F);
            // Maps 0..1 to 0.45..1.2: full shadow keeps some colour, and flat bottom stays near
            // its palette colour at 0.98.
            shade = shade * 0.75F + 0.45F;
            std::uint8_t* px = &picture.pixels[(r * cols + c) * 4];
            const std::uint8_t channels[3] = {base.red, base.green, base.blue};
            for (int k = 0; k < 3; ++k) {
                px[k] = saturating_cast<std::uint8_t>(
                    std::clamp(static_cast<float>(channels[k]) * shade, 1.0F, 255.0F));
            }
            px[3] = 255;
        }
    }
    return picture;
}

GrayPicture render_backscatter_grid(const MultibeamGrid& grid) {
    GrayPicture picture;
    picture.width = static_cast<std::uint32_t>(grid.cols);
    picture.height = static_cast<std::uint32_t>(grid.rows);
    picture.pixels.assign(grid.backscatter.size(), 0);
    std::vector<float> stats;
    for (const float v : grid.backscatter) {
        // The comparison is false for NaN too, so empty cells stay out of the range. A cell at -99
        // or below is left out here but still painted below, as grey 1.
        if (v > -99.0F) {
            stats.push_back(v);
        }
    }
    if (stats.empty()) {
        return picture;
    }
    std::sort(stats.begin(), stats.end());
    const std::size_t n = stats.size();
    const float lo = stats[n / 50];
    const float hi = stats[std::min(n - 1, n * 49 / 50)];
    const float span = std::max(hi - lo, 0.1F);
    for (std::size_t k = 0; k < grid.backscatter.size(); ++k) {
        const float v = grid.backscatter[k];
        if (!std::isnan(v)) {
            const float t = std::clamp((v - lo) / span, 0.0F, 1.0F);
            // Adding 1 reserves 0 for empty cells: t = 0.5 gives 127 + 1 = 128.
            picture.pixels[k] = static_cast<std::uint8_t>(saturating_cast<int>(t * 254.0F) + 1);
        }
    }
    return picture;
}

} // namespace kestrune
