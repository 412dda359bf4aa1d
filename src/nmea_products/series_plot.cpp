/*
 * Draws panels of timed values as stacked bands in one RGB picture, and can write that picture out
 * as a PNG. The times of the panels are pooled first into one time axis, so an instant falls in
 * the same column in each band, while the value range is worked out band by band. A band is
 * painted back to front: title, value grid, time grid, axes and last the data, so later strokes
 * cover earlier ones. Positions are computed as doubles and become pixels through a saturating
 * cast.
 */
#include "nmea_products/series_plot.hpp"

#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "raster/encoding.hpp"
#include "raster/plot_drawing.hpp"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>

namespace kestrune {
namespace {

constexpr std::uint32_t kWidth = 1100;
constexpr std::uint32_t kBandHeight = 300;
constexpr std::uint32_t kExtraHeight = 40;
// The plot area is held twice, as doubles for scaling and as integers for drawing, and the two
// must agree: 110 + 970 = 1080 and 266 - 36 = 230.
constexpr double kPlotLeft = 110.0;
constexpr double kPlotWidth = 970.0;
constexpr std::int64_t kLeftColumn = 110;
constexpr std::int64_t kRightColumn = 1080;
constexpr std::int64_t kTopOffset = 36;     // first row of a band's plot area
constexpr std::int64_t kBottomOffset = 266; // its axis row
constexpr double kPlotHeight = 230.0;
constexpr double kJoinGapS = 120.0;
constexpr double kSecondsPerDay = 86400.0;
// Far more than any sound axis needs (at most a dozen): a range that a step cannot advance
// through ends here instead of looping.
constexpr int kMaxTicks = 64;

constexpr LabelColour kTextColour = 0x3C3C3C;
constexpr LabelColour kAxisColour = 0x3C3C3C;
constexpr LabelColour kGridColour = 0xD7DCDC; // (220, 220, 215)
constexpr std::uint8_t kBackground[3] = {250, 250, 248};

std::int32_t pixel_of(double value) {
    return saturating_cast<std::int32_t>(value);
}

void draw_row(RgbPicture& picture, std::int64_t row, std::int64_t from, std::int64_t to,
              LabelColour colour) {
    for (std::int64_t x = from; x <= to; ++x) {
        put_pixel(picture, x, row, colour);
    }
}

void draw_column(RgbPicture& picture, std::int64_t column, std::int64_t from, std::int64_t to,
                 LabelColour colour) {
    for (std::int64_t y = from; y <= to; ++y) {
        put_pixel(picture, column, y, colour);
    }
}

// Ticks are the multiples of step within lo..hi, not offsets from lo: 9.5 to 20.5 with step 5
// gives 10, 15 and 20.
template <class OnTick> void for_each_tick(double lo, double hi, double step, OnTick&& on_tick) {
    double tick = std::ceil(lo / step) * step;
    for (int count = 0; tick <= hi && count < kMaxTicks; ++count) {
        on_tick(tick);
        const double next = tick + step;
        // A step too small for the tick's precision gives the same number back; the negated test
        // also ends on NaN.
        if (!(next > tick)) {
            return;
        }
        tick = next;
    }
}

struct Range {
    double lo = 0.0;
    double hi = 1.0;
};

// Smallest and largest of the values given, NaN skipped; `fallback` when there is none.
template <class Values> Range finite_range(const Values& values, Range fallback) {
    // NaN stands for "nothing seen yet", which works because NaN inputs are skipped before the
    // comparisons.
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = lo;
    for (const double v : values) {
        if (std::isnan(v)) {
            continue;
        }
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
    }
    return std::isnan(lo) ? fallback : Range{lo, hi};
}

struct TimeAxis {
    double tmin = 0.0;
    double span = 1.0;
    double tmax = 1.0;
    double step = 1.0;

    // tmin lands on column 110 and tmax on 1080, so span must not be zero.
    std::int64_t column(double t) const {
        return pixel_of(kPlotLeft + (t - tmin) / span * kPlotWidth);
    }
};

TimeAxis time_axis(std::span<const SeriesPanel> panels) {
    std::vector<double> times;
    for (const SeriesPanel& panel : panels) {
        for (const auto& point : panel.points) {
            times.push_back(point.first);
        }
    }
    Range r = finite_range(times, Range{0.0, 1.0});
    // A single point, or one time repeated, would leave a zero span for column() to divide by, so
    // the axis is widened to one second.
    if (!(r.hi > r.lo)) {
        r.hi = r.lo + 1.0;
    }
    TimeAxis axis;
    axis.tmin = r.lo;
    axis.tmax = r.hi;
    axis.span = r.hi - r.lo;
    axis.step = nice_step(axis.span / 6.0);
    return axis;
}

// Drops the date and fractions of a second: 90061 leaves 3661 seconds and reads 01:01:01.
std::string time_of_day_text(double tick) {
    double seconds = std::fmod(tick, kSecondsPerDay);
    // fmod keeps the sign of its input, so times before 1970 are moved up a day: -1 becomes 86399,
    // or 23:59:59.
    if (seconds < 0.0) {
        seconds += kSecondsPerDay;
    }
    // A tiny negative remainder plus a day can round to exactly 86400; the modulo turns that into
    // 00:00:00 instead of 24:00:00.
    const std::int64_t whole = saturating_cast<std::int64_t>(seconds) % 86400;
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

void draw_panel(RgbPicture& picture, const SeriesPanel& panel, std::int64_t top,
                const TimeAxis& axis) {
    draw_label_text(picture, 110, pixel_of(static_cast<double>(top) + 6.0), panel.title,
                    kTextColour);

    std::vector<double> values;
    values.reserve(panel.points.size());
    for (const auto& point : panel.points) {
        values.push_back(point.second);
    }
    Range v = finite_range(values, Range{0.0, 1.0});
    // A flat series has no height to scale by, so it gets one unit around its value: a constant 5
    // spans 4.5 to 5.5 before padding.
    if (v.hi - v.lo < 1e-9) {
        v.lo -= 0.5;
        v.hi += 0.5;
    }
    // Five percent on both sides keeps the extreme values off the frame: 10 to 20 becomes 9.5 to
    // 20.5.
    const double pad = (v.hi - v.lo) * 0.05;
    const double lo = v.lo - pad;
    const double hi = v.hi + pad;
    const double range = hi - lo;
    const double bottom = static_cast<double>(top + kBottomOffset);
    // Rows count downward, so lo sits on the axis row and hi 230 rows above it; inverted swaps the
    // two. With 9.5 to 20.5, the middle value 15 falls on row top + 151 either way.
    const auto row_of = [&](double value) -> std::int64_t {
        const double f = panel.inverted ? 1.0 - (value - lo) / range : (value - lo) / range;
        return pixel_of(bottom - f * kPlotHeight);
    };

    const double value_step = nice_step(range / 5.0);
    // Enough decimals to show the step's first significant digit: 0.2 has a logarithm near -0.7,
    // floored to -1, so one decimal; 0.05 gets two.
    const int decimals =
        value_step >= 1.0 ? 0 : saturating_cast<int>(-std::floor(std::log10(value_step)));
    for_each_tick(lo, hi, value_step, [&](double tick) {
        const std::int64_t row = row_of(tick);
        if (row >= 0 && row < picture.height) {
            draw_row(picture, row, kLeftColumn, kRightColumn, kGridColour);
        }
        // + 0.0: the first tick of a range starting below zero is ceil's -0, labelled "0".
        draw_label_text(picture, 6, pixel_of(static_cast<double>(row) - 7.0),
                        fixed_text(tick + 0.0, decimals), kTextColour);
    });

    for_each_tick(axis.tmin, axis.tmax, axis.step, [&](double tick) {
        const std::int64_t column = axis.column(tick);
        if (column <= static_cast<std::int64_t>(kWidth) - 1) {
            draw_column(picture, column, top + kTopOffset, top + kBottomOffset, kGridColour);
        }
        draw_label_text(picture, pixel_of(static_cast<double>(column) - 48.0),
                        pixel_of(static_cast<double>(top) + 272.0), time_of_day_text(tick),
                        kTextColour);
    });

    // Both grids run onto these pixels, so axes painted before them would be broken up by the grid
    // colour.
    draw_column(picture, kLeftColumn, top + kTopOffset, top + kBottomOffset, kAxisColour);
    draw_row(picture, top + kBottomOffset, kLeftColumn, kRightColumn, kAxisColour);

    const LabelColour line = label_colour(panel.colour);
    for (std::size_t i = 0; i < panel.points.size(); ++i) {
        const auto& [t, value] = panel.points[i];
        const std::int64_t x = axis.column(t);
        const std::int64_t y = row_of(value);
        // The first point and a point after a long gap are set as single pixels, so isolated
        // readings still show. Times 0, 60 and 300 give one line and one dot.
        if (i > 0 && t - panel.points[i - 1].first <= kJoinGapS) {
            const auto& [pt, pvalue] = panel.points[i - 1];
            draw_line(picture, axis.column(pt), row_of(pvalue), x, y, line);
        } else {
            put_pixel(picture, x, y, line);
        }
    }
}

} // namespace

RgbPicture render_series_plot(std::span<const SeriesPanel> panels) {
    RgbPicture picture;
    picture.width = kWidth;
    // Two panels make 640 rows; an empty span still gives a blank picture 40 rows high.
    picture.height = kBandHeight * static_cast<std::uint32_t>(panels.size()) + kExtraHeight;
    // Starting from size_t keeps the byte count from wrapping in 32 bits.
    picture.pixels.resize(std::size_t{picture.width} * picture.height * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = kBackground[0];
        picture.pixels[i + 1] = kBackground[1];
        picture.pixels[i + 2] = kBackground[2];
    }
    const TimeAxis axis = time_axis(panels);
    for (std::size_t k = 0; k < panels.size(); ++k) {
        draw_panel(picture, panels[k], static_cast<std::int64_t>(kBandHeight * k), axis);
    }
    return picture;
}

Status draw_series_plot(std::span<const SeriesPanel> panels, const std::filesystem::path& path) {
    return write_png_file(path, render_series_plot(panels));
}

} // namespace kestrune
