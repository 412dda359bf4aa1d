/*
 * Grids levelled line samples into coloured maps and finds the rectangles where several lines run
 * close together. Each sample spreads its value over the cells within a radius, weighted by
 * inverse square distance, so a cell shows a weighted mean and stays empty where no line is near.
 * The line spacing sets the default radius and, together with the extent, the default cell size;
 * for a sub-area it is estimated afresh from the samples inside. Residual and analytic signal must
 * be in the samples before rendering, and the file is written only after the picture is complete.
 */
#include "mag/mag_survey/maps.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "mag/mag_survey/track_products.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "raster/encoding.hpp"
#include "raster/plot_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace kestrune {
namespace {

constexpr double kDefaultSpacingM = 30.0;
constexpr std::uint32_t kMinPictureWidth = 1300;
constexpr std::uint32_t kHeaderRows = 56;
constexpr LabelColour kInk = 0x1E1E1E;
constexpr double kPatchCellM = 40.0;
constexpr double kSpacingBucketM = 100.0;

using Cell = std::pair<std::int64_t, std::int64_t>;

double map_value(const MagSample& s, MapKind kind) {
    return kind == MapKind::Residual ? s.residual_nt : s.analytic_signal_nt;
}

// Points on the edge count as inside; a NaN coordinate fails the comparisons and counts as
// outside.
bool inside(const MagSample& s, const MapArea& a) {
    return s.x_m >= a.x0 && s.x_m <= a.x1 && s.y_m >= a.y0 && s.y_m <= a.y1;
}

std::array<std::uint8_t, 3> analytic_colour(double t) {
    // NaN would pass through the clamp, and its conversion to a byte is undefined, so it takes the
    // colour of the top stop.
    if (std::isnan(t)) {
        return {255, 240, 120};
    }
    t = std::clamp(t, 0.0, 1.0);
    struct Stop {
        double at;
        std::array<double, 3> c;
    };
    static constexpr std::array<Stop, 4> stops = {
        Stop{0.0, {20, 20, 60}}, Stop{0.35, {120, 40, 120}}, Stop{0.7, {230, 110, 50}},
        Stop{1.0, {255, 240, 120}}};
    // Stopping at 2 keeps `seg + 1` within the four stops. For t = 0.5 the segment is 1, f is 0.15
    // / 0.35 = 0.43, and red comes to 120 + 110 x 0.43 = 167.
    std::size_t seg = 0;
    while (seg < 2 && t > stops[seg + 1].at) {
        ++seg;
    }
    const Stop& a = stops[seg];
    const Stop& b = stops[seg + 1];
    const double f = (t - a.at) / (b.at - a.at);
    std::array<std::uint8_t, 3> out{};
    for (std::size_t ch = 0; ch < 3; ++ch) {
        out[ch] =
            static_cast<std::uint8_t>(std::clamp(a.c[ch] + (b.c[ch] - a.c[ch]) * f, 0.0, 255.0));
    }
    return out;
}

// Points outside the picture are dropped, and the test comes before the casts because a negative
// coordinate would wrap to a huge index.
void set_pixel(RgbPicture& p, std::int64_t x, std::int64_t y,
               const std::array<std::uint8_t, 3>& c) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) {
        return;
    }
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 3;
    p.pixels[i] = c[0];
    p.pixels[i + 1] = c[1];
    p.pixels[i + 2] = c[2];
}

} // namespace

// Takes the median, over line samples in the area, of the distance to the nearest sample of
// another line. Falls back to 30 m when no usable distance is found.
double estimate_line_spacing(std::span<const MagSample> samples, const MapArea& area) {
    std::vector<std::size_t> candidates;
    std::map<Cell, std::vector<std::size_t>> buckets;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].line && inside(samples[i], area)) {
            candidates.push_back(i);
            buckets[{saturating_cast<std::int64_t>(std::floor(samples[i].x_m / kSpacingBucketM)),
                     saturating_cast<std::int64_t>(std::floor(samples[i].y_m / kSpacingBucketM))}]
                .push_back(i);
        }
    }
    // Thins the queries on large surveys: 10000 candidates give step 2 and 5000 queries, while
    // below 8000 every candidate is used. The buckets still hold all candidates, so thinning does
    // not lengthen the distances found.
    const std::size_t step = std::max<std::size_t>(candidates.size() / 4000, 1);
    std::vector<double> recorded;
    for (std::size_t c = 0; c < candidates.size(); c += step) {
        const MagSample& a = samples[candidates[c]];
        const Cell cell{saturating_cast<std::int64_t>(std::floor(a.x_m / kSpacingBucketM)),
                        saturating_cast<std::int64_t>(std::floor(a.y_m / kSpacingBucketM))};
        double best = kSurveyNaN;
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto found = buckets.find({cell.first + dx, cell.second + dy});
                if (found == buckets.end()) {
                    continue;
                }
                for (const std::size_t j : found->second) {
                    const MagSample& b = samples[j];
                    // Samples taken within 30 s of each other would measure the turn between two
                    // lines rather than their spacing.
                    if (b.line == a.line || !(std::abs(b.unix_s - a.unix_s) > 30.0)) {
                        continue;
                    }
                    const double d = std::hypot(b.x_m - a.x_m, b.y_m - a.y_m);
                    if (std::isnan(best) || d < best) {
                        best = d;
                    }
                }
            }
        }
        // The nine buckets are sure to hold every neighbour only up to 100 m, so longer distances
        // are not trusted. Distances up to 1 m, as found at crossings, are left out as well, and
        // NaN fails both tests.
        if (best > 1.0 && best < 100.0) {
            recorded.push_back(best);
        }
    }
    return recorded.empty() ? kDefaultSpacingM : median_of(recorded);
}

Result<MapPicture> render_mag_map(const MagSurvey& survey, MapKind kind, std::string_view title,
                                  const std::optional<MapArea>& area) {
    std::vector<const MagSample*> selected;
    for (const MagSample& s : survey.samples) {
        if (s.line && std::isfinite(map_value(s, kind)) && (!area || inside(s, *area))) {
            selected.push_back(&s);
        }
    }
    if (selected.empty()) {
        return fail(std::string(kNoLineSamplesToGrid));
    }
    const MagOptions& options = survey.options;
    const double spacing = area ? estimate_line_spacing(survey.samples, *area)
                                : (std::isfinite(survey.median_spacing_m) ? survey.median_spacing_m
                                                                          : kDefaultSpacingM);
    // A gap of 0 or less, or NaN, means automatic: a spacing of 30 m gives 45 m.
    const double gap = options.grid_max_gap_m > 0.0 ? options.grid_max_gap_m : 1.5 * spacing;
    double min_x = kSurveyNaN, max_x = kSurveyNaN, min_y = kSurveyNaN, max_y = kSurveyNaN;
    for (const MagSample* s : selected) {
        // `std::min` and `std::max` handle NaN differently depending on argument order, so NaN is
        // filtered here and the first real coordinate starts the range.
        if (!std::isnan(s->x_m)) {
            min_x = std::isnan(min_x) ? s->x_m : std::min(min_x, s->x_m);
            max_x = std::isnan(max_x) ? s->x_m : std::max(max_x, s->x_m);
        }
        if (!std::isnan(s->y_m)) {
            min_y = std::isnan(min_y) ? s->y_m : std::min(min_y, s->y_m);
            max_y = std::isnan(max_y) ? s->y_m : std::max(max_y, s->y_m);
        }
    }
    const double east_span = max_x - min_x;
    const double north_span = max_y - min_y;
    const double span =
        (std::isnan(north_span) ? east_span : std::max(east_span, north_span)) + gap;
    double cell = options.grid_cell_m;
    if (!(cell > 0.0)) {
        // The automatic cell is a sixth of the spacing, or smaller if the longer side would
        // otherwise have fewer than about 1300 cells, but at least 1 m. With 30 m spacing and a
        // 2000 m extent, the span is 2045 m and the cell is min(5, 1.57) = 1.57 m.
        const double by_span = span / 1300.0;
        cell = std::isnan(by_span) ? spacing / 6.0 : std::min(spacing / 6.0, by_span);
        cell = std::max(cell, 1.0);
    }
    // This limit holds for a configured cell too: one that would put more than about 2400 cells
    // along the longer side is widened.
    if (!std::isnan(span / 2400.0)) {
        cell = std::max(cell, span / 2400.0);
    }
    // Half the gap lets the bands of two lines one gap apart just meet, and 2.5 cells keep a lone
    // line about five cells wide. In the example above, 22.5 m wins over 3.9 m.
    const double radius = std::isnan(2.5 * cell) ? 0.5 * gap : std::max(0.5 * gap, 2.5 * cell);
    // Starting one radius outside the samples leaves room for the full disc around the outermost
    // ones. It also keeps the offsets below positive, so the casts to cell indices round down.
    const double ox = min_x - radius;
    const double oy = min_y - radius;
    const double width_m = east_span + 2.0 * radius;
    const double height_m = north_span + 2.0 * radius;
    const std::size_t nx =
        saturating_cast<std::uint32_t>(std::ceil(width_m / cell)) + std::size_t{1};
    const std::size_t ny =
        saturating_cast<std::uint32_t>(std::ceil(height_m / cell)) + std::size_t{1};
    if (nx > 20000 || ny > 20000) {
        // Only damaged coordinates (or a tiny user cell) get here; never allocate for them.
        return fail("map grid too large: " + uint_text(nx) + " x " + uint_text(ny) + " cells");
    }

    std::vector<float> weights(nx * ny, 0.0F);
    std::vector<float> sums(nx * ny, 0.0F);
    // Rounding up makes the square of cells visited cover the whole disc; the distance test then
    // trims its corners.
    const std::int64_t k = saturating_cast<std::int64_t>(std::ceil(radius / cell));
    for (const MagSample* s : selected) {
        const double v = map_value(*s, kind);
        const std::int64_t c0 = saturating_cast<std::int64_t>((s->x_m - ox) / cell);
        const std::int64_t r0 = saturating_cast<std::int64_t>((s->y_m - oy) / cell);
        for (std::int64_t r = std::max<std::int64_t>(r0 - k, 0);
             r <= std::min<std::int64_t>(r0 + k, static_cast<std::int64_t>(ny) - 1); ++r) {
            for (std::int64_t c = std::max<std::int64_t>(c0 - k, 0);
                 c <= std::min<std::int64_t>(c0 + k, static_cast<std::int64_t>(nx) - 1); ++c) {
                const double cx = ox + cell * (static_cast<double>(c) + 0.5);
                const double cy = oy + cell * (static_cast<double>(r) + 0.5);
                const double d = std::hypot(cx - s->x_m, cy - s->y_m);
                if (!(d <= radius)) {
                    continue;
                }
                // The added quarter of the squared cell size keeps the weight finite when a sample
                // lies on a cell centre. With a 2 m cell the weight is 1 at the centre and 1 / (1
                // + 9) = 0.1 at 3 m.
                const double w = 1.0 / (cell * cell * 0.25 + d * d);
                const std::size_t index =
                    static_cast<std::size_t>(c) + static_cast<std::size_t>(r) * nx;
                weights[index] += static_cast<float>(w);
                sums[index] += static_cast<float>(w * v);
            }
        }
    }

    std::vector<double> magnitudes;
    magnitudes.reserve(selected.size());
    for (const MagSample* s : selected) {
        magnitudes.push_back(std::abs(map_value(*s, kind)));
    }
    // Scaling by a high percentile instead of the maximum keeps a few extreme samples from washing
    // out the rest of the map. The floor of 0.5 nT prevents a division by zero and stops a quiet
    // survey from being stretched into strong colours.
    const double p = percentile_of(magnitudes, kind == MapKind::Residual ? 0.98 : 0.99);
    const double clip = std::isnan(p) ? 0.5 : std::max(p, 0.5);

    MapPicture out;
    RgbPicture& picture = out.picture;
    // A narrow grid still gets the full minimum width, and the columns to its right keep the
    // background colour.
    picture.width = std::max<std::uint32_t>(kMinPictureWidth, static_cast<std::uint32_t>(nx));
    picture.height = static_cast<std::uint32_t>(ny) + kHeaderRows;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = 236;
        picture.pixels[i + 1] = 236;
        picture.pixels[i + 2] = 232;
    }
    std::size_t filled = 0;
    for (std::size_t r = 0; r < ny; ++r) {
        for (std::size_t c = 0; c < nx; ++c) {
            const std::size_t index = c + r * nx;
            // Cells without weight are skipped, which leaves them in the background colour and
            // avoids 0 / 0.
            if (!(weights[index] > 0.0F)) {
                continue;
            }
            ++filled;
            const double m = static_cast<double>(sums[index] / weights[index]) / clip;
            const auto colour = kind == MapKind::Residual
                                    ? residual_colour(std::clamp(m, -1.0, 1.0))
                                    : analytic_colour(m);
            // Grid rows count northwards and picture rows downwards, so the order is flipped: the
            // northernmost row lands just below the header and row 0 at the bottom.
            set_pixel(picture, static_cast<std::int64_t>(c),
                      static_cast<std::int64_t>(ny - 1 - r + kHeaderRows), colour);
        }
    }
    out.stats.cell_m = cell;
    out.stats.filled_fraction = static_cast<double>(filled) / static_cast<double>(nx * ny);

    draw_label_text(picture, 8, 6, title, kInk);
    draw_label_text(picture, 8, 30,
                    "CLIP " + fixed_text(clip, 1) + " NT  CELL " + fixed_text(cell, 1) +
                        " M  LINE SPACING " + fixed_text(spacing, 0) +
                        " M  EMPTY WHERE LINES ARE MORE THAN " + fixed_text(2.0 * radius, 0) +
                        " M APART  LINES DRAWN AT LEAST 5 PX WIDE",
                    kInk);
    // The bar length follows the map width: at 2045 m it is 100 m, which a 1.57 m cell turns into
    // 63 pixels.
    const double bar_m = width_m > 3000.0 ? 1000.0 : (width_m > 600.0 ? 100.0 : 10.0);
    const std::int32_t bar_px = saturating_cast<std::int32_t>(std::max(bar_m / cell, 1.0));
    for (std::int64_t x = 10; x < 10 + static_cast<std::int64_t>(bar_px); ++x) {
        put_pixel(picture, x, static_cast<std::int64_t>(ny) + 42, kInk);
        put_pixel(picture, x, static_cast<std::int64_t>(ny) + 43, kInk);
    }
    draw_label_text(picture, 10, static_cast<std::int32_t>(ny) + 22, fixed_text(bar_m, 0) + " M",
                    kInk);

    const double m_lon =
        std::cos(degrees_to_radians(survey.reference_lat)) * kSphereMetresPerDegree;
    for (const MagAnomaly& a : survey.anomalies) {
        // Brings the anomaly into metres about the reference point, with degrees of longitude
        // shortened by the cosine of its latitude. The result is compared with the grid origin, so
        // sample coordinates must use the same reference.
        const double north = (a.lat - survey.reference_lat) * kSphereMetresPerDegree;
        const double east = (a.lon - survey.reference_lon) * m_lon;
        if (!(east >= ox && east <= ox + width_m && north >= oy && north <= oy + height_m)) {
            continue;
        }
        const std::int64_t col = saturating_cast<std::int32_t>((east - ox) / cell);
        const std::int64_t row =
            saturating_cast<std::int32_t>(static_cast<double>(ny - 1) - (north - oy) / cell);
        // Two diagonals form a 9 x 9 pixel cross. Its middle is at `row + 56`, the header height
        // below the grid row.
        for (std::int64_t i = 0; i <= 8; ++i) {
            put_pixel(picture, col - 4 + i, row + 52 + i, kInk);
            put_pixel(picture, col - 4 + i, row + 60 - i, kInk);
        }
    }
    return out;
}

// A rendering error is returned before the path is touched, and the statistics are returned only
// once the picture has been written.
Result<MapStats> grid_mag_lines(const MagSurvey& survey, MapKind kind, std::string_view title,
                                const std::filesystem::path& path,
                                const std::optional<MapArea>& area) {
    Result<MapPicture> map = render_mag_map(survey, kind, title, area);
    if (!map) {
        return std::unexpected(map.error());
    }
    if (Status written = write_png_file(path, map->picture); !written) {
        return std::unexpected(written.error());
    }
    return map->stats;
}

std::vector<DensePatch> find_dense_patches(const MagSurvey& survey) {
    std::map<Cell, std::set<std::uint64_t>> cells;
    for (const MagSample& s : survey.samples) {
        if (s.line) {
            cells[{saturating_cast<std::int64_t>(std::floor(s.x_m / kPatchCellM)),
                   saturating_cast<std::int64_t>(std::floor(s.y_m / kPatchCellM))}]
                .insert(*s.line);
        }
    }
    std::vector<Cell> dense;
    std::map<Cell, std::size_t> dense_index;
    for (const auto& [cell, lines] : cells) {
        // Counts distinct lines, not samples, so one slow line cannot make a cell dense.
        if (lines.size() >= 3) {
            dense_index.emplace(cell, dense.size());
            dense.push_back(cell);
        }
    }
    // Groups of dense cells joined through their 5 x 5 neighbourhoods.
    std::vector<int> group(dense.size(), -1);
    int groups = 0;
    for (std::size_t i = 0; i < dense.size(); ++i) {
        if (group[i] >= 0) {
            continue;
        }
        // Cells are marked when they are pushed, so each goes on the stack once. A reach of two
        // cells bridges a single empty cell between dense ones.
        group[i] = groups;
        std::vector<std::size_t> stack = {i};
        while (!stack.empty()) {
            const Cell a = dense[stack.back()];
            stack.pop_back();
            for (std::int64_t dx = -2; dx <= 2; ++dx) {
                for (std::int64_t dy = -2; dy <= 2; ++dy) {
                    const auto found = dense_index.find({a.first + dx, a.second + dy});
                    if (found != dense_index.end() && group[found->second] < 0) {
                        group[found->second] = groups;
                        stack.push_back(found->second);
                    }
                }
            }
        }
        ++groups;
    }
    double speed_sum = 0.0;
    for (const MagSample& s : survey.samples) {
        if (std::isfinite(s.speed_mps)) {
            speed_sum += s.speed_mps;
        }
    }
    const double mean_speed =
        speed_sum / static_cast<double>(std::max<std::size_t>(survey.samples.size(), 1));
    // The floor keeps the later division by the rate away from zero.
    const double rate =
        std::isnan(survey.sample_rate_hz) ? 0.1 : std::max(survey.sample_rate_hz, 0.1);
    std::vector<DensePatch> patches;
    struct Bounds {
        std::int64_t x0, x1, y0, y1;
    };
    std::vector<std::optional<Bounds>> bounds(static_cast<std::size_t>(groups));
    for (std::size_t i = 0; i < dense.size(); ++i) {
        std::optional<Bounds>& b = bounds[static_cast<std::size_t>(group[i])];
        const Cell c = dense[i];
        b = b ? Bounds{std::min(b->x0, c.first), std::max(b->x1, c.first),
                       std::min(b->y0, c.second), std::max(b->y1, c.second)}
              : Bounds{c.first, c.first, c.second, c.second};
    }
    // Every group holds at least the cell that started it, so the bounds are set for each one.
    for (const std::optional<Bounds>& b : bounds) {
        const std::int64_t cx0 = b->x0;
        const std::int64_t cx1 = b->x1;
        const std::int64_t cy0 = b->y0;
        const std::int64_t cy1 = b->y1;
        DensePatch patch;
        // The rectangle runs from the near edge of the first cell to the far edge of the last,
        // hence the + 1, with an 80 m margin. A lone cell with index 3 covers 120 to 160 m and
        // becomes 40 to 240 m.
        patch.x0 = static_cast<double>(cx0) * kPatchCellM - 80.0;
        patch.x1 = static_cast<double>(cx1 + 1) * kPatchCellM + 80.0;
        patch.y0 = static_cast<double>(cy0) * kPatchCellM - 80.0;
        patch.y1 = static_cast<double>(cy1 + 1) * kPatchCellM + 80.0;
        const MapArea area{patch.x0, patch.x1, patch.y0, patch.y1};
        std::set<std::uint64_t> lines;
        std::size_t count = 0;
        // Counts again over the widened rectangle. Margins of neighbouring groups can overlap, so
        // a sample may count for more than one patch.
        for (const MagSample& s : survey.samples) {
            if (s.line && inside(s, area)) {
                lines.insert(*s.line);
                ++count;
            }
        }
        patch.lines = lines.size();
        // Length is estimated as speed times recording time: 2000 samples at 10 Hz and 5 m/s give
        // 1000 m.
        patch.line_length_m = mean_speed * static_cast<double>(count) / rate;
        if (patch.lines >= 4 && patch.line_length_m >= 800.0) {
            patches.push_back(patch);
        }
    }
    // Longest first, so the cut to four keeps the patches with the most line length. Equal lengths
    // stay in the order in which their groups were found.
    std::stable_sort(patches.begin(), patches.end(), [](const DensePatch& a, const DensePatch& b) {
        return a.line_length_m > b.line_length_m;
    });
    if (patches.size() > 4) {
        patches.resize(4);
    }
    return patches;
}

} // namespace kestrune
