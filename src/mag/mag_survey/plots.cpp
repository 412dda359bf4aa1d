/*
 * Draws line plots into RGB pictures and saves them as PNG. Callers arrange points into PlotPanel
 * values; render_plot_picture stacks the panels on one canvas and draw_panel scales each to its
 * own data, lays the grid, then the curves, then the marks, so later strokes cover earlier ones.
 * write_field_over_time plots samples against time, while write_profile_sheets plots lines against
 * distance, six to a picture. Both pass through render_plot_panels, and a failed write comes back
 * as an error.
 */
#include "mag/mag_survey/plots.hpp"

#include "mag/product_rows.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"
#include "raster/encoding.hpp"
#include "raster/plot_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::int64_t kWidth = 1100;
constexpr std::int64_t kPanelHeight = 170;
constexpr std::int64_t kLeft = 80;
constexpr std::int64_t kRight = 1084;
constexpr double kPlotWidth = 1004.0;
constexpr double kPlotHeight = 120.0;
constexpr LabelColour kText = 0x3C3C3C;
constexpr LabelColour kGrid = 0xD8DEDE;
constexpr LabelColour kMark = 0x1E1EC8;
constexpr std::size_t kProfilesPerSheet = 6;

std::int64_t to_pixel(double v) {
    return saturating_cast<std::int32_t>(v);
}

// Running minimum and maximum that starts as NaN, meaning nothing seen yet, and ignores NaN input.
// A range fed only NaN therefore stays NaN, which draw_panel uses to detect a panel without
// values.
struct Range {
    double lo = kSurveyNaN;
    double hi = kSurveyNaN;

    void add(double v) {
        if (std::isnan(v)) {
            return;
        }
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
    }
};

void draw_panel(RgbPicture& picture, const PlotPanel& panel, std::int64_t top, bool time_axis) {
    draw_label_text(picture, kLeft, static_cast<std::int32_t>(top + 2), panel.title, kText);
    Range xr;
    Range yr;
    for (const PlotSeries& series : panel.series) {
        for (const auto& [x, y] : series.points) {
            xr.add(x);
            yr.add(y);
        }
    }
    // Written as a negated comparison so NaN limits stop here too. A panel without points, with a
    // single x or with only NaN y values shows just its title, and the divisions by xspan below
    // never meet zero.
    if (!(xr.hi > xr.lo) || std::isnan(yr.lo)) {
        return;
    }
    double ymin = yr.lo;
    double ymax = yr.hi;
    // A flat curve would give a zero range; it is widened to one unit, so a constant 5 is plotted
    // between 4.5 and 5.5 before padding.
    if (ymax - ymin < 1e-9) {
        ymin -= 0.5;
        ymax += 0.5;
    }
    const double pad = (ymax - ymin) * 0.06;
    const double lo = ymin - pad;
    const double hi = ymax + pad;
    const double range = hi - lo;
    const double bottom = static_cast<double>(top + 146);

    const double ystep = nice_step(range * 0.25);
    // Just enough decimals to show the leading digit of the step: 0.05 has a log10 of about -1.3,
    // the floor is -2, and labels get 2 decimals.
    const int decimals = ystep >= 1.0 ? 0 : static_cast<int>(-std::floor(std::log10(ystep)));
    for (double tick = std::ceil(lo / ystep) * ystep; tick <= hi; tick += ystep) {
        const std::int64_t off = to_pixel((tick - lo) / range * kPlotHeight);
        draw_line(picture, kLeft, top + 146 - off, kRight, top + 146 - off, kGrid);
        draw_label_text(picture, 4, static_cast<std::int32_t>(top + 139 - off),
                        fixed_text(round_decimals(tick, decimals), decimals), kText);
    }
    const double xspan = xr.hi - xr.lo;
    const double xstep = nice_step(xspan / 6.0);
    for (double tick = std::ceil(xr.lo / xstep) * xstep; tick <= xr.hi; tick += xstep) {
        const std::int64_t px = to_pixel((tick - xr.lo) / xspan * kPlotWidth) + kLeft;
        draw_line(picture, px, top + 26, px, top + 146, kGrid);
        // Takes eight characters from position 11 of the timestamp, the clock time without date or
        // milliseconds; substr throws if the text is shorter than 11.
        const std::string label =
            time_axis ? format_utc_millis(tick).substr(11, 8) : fixed_text(tick, 0);
        draw_label_text(picture, static_cast<std::int32_t>(px - 24),
                        static_cast<std::int32_t>(top + 150), label, kText);
    }
    draw_line(picture, kLeft, top + 26, kLeft, top + 146, kText);
    draw_line(picture, kLeft, top + 146, kRight, top + 146, kText);

    // In units of x: seconds on a time axis, metres on a profile. Points farther apart than this
    // are not joined, so a pause or a break shows as a gap rather than a straight line.
    const double gap = time_axis ? 30.0 : 20.0;
    for (const PlotSeries& series : panel.series) {
        const LabelColour colour = label_colour(series.colour);
        std::optional<std::pair<std::int64_t, std::int64_t>> previous;
        double previous_x = kSurveyNaN;
        for (const auto& [x, y] : series.points) {
            const std::int64_t px = to_pixel((x - xr.lo) / xspan * kPlotWidth) + kLeft;
            const std::int64_t py =
                static_cast<std::int64_t>(bottom) - to_pixel((y - lo) / range * kPlotHeight);
            // A point after a gap is drawn as a single pixel, which keeps an isolated reading
            // visible, and becomes the start of the next stroke.
            if (previous && x - previous_x <= gap) {
                draw_line(picture, previous->first, previous->second, px, py, colour);
            } else {
                put_pixel(picture, px, py, colour);
            }
            previous = std::pair{px, py};
            previous_x = x;
        }
    }
    for (const double mark : panel.marks) {
        if (!(mark >= xr.lo && mark <= xr.hi)) {
            continue;
        }
        const std::int64_t px = to_pixel((mark - xr.lo) / xspan * kPlotWidth) + kLeft;
        draw_line(picture, px, top + 26, px, top + 36, kMark);
    }
}

} // namespace

RgbPicture render_plot_picture(std::span<const PlotPanel> panels, std::string_view caption,
                               bool time_axis) {
    RgbPicture picture;
    picture.width = static_cast<std::uint32_t>(kWidth);
    picture.height =
        static_cast<std::uint32_t>(kPanelHeight * static_cast<std::int64_t>(panels.size()) + 24);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = 250;
        picture.pixels[i + 1] = 250;
        picture.pixels[i + 2] = 248;
    }
    for (std::size_t l = 0; l < panels.size(); ++l) {
        draw_panel(picture, panels[l], kPanelHeight * static_cast<std::int64_t>(l), time_axis);
    }
    draw_label_text(
        picture, kLeft,
        static_cast<std::int32_t>(kPanelHeight * static_cast<std::int64_t>(panels.size()) + 6),
        caption, kText);
    return picture;
}

Status render_plot_panels(std::span<const PlotPanel> panels, const std::filesystem::path& path,
                          std::string_view caption, bool time_axis) {
    return write_png_file(path, render_plot_picture(panels, caption, time_axis));
}

Status write_field_over_time(const std::filesystem::path& path,
                             std::span<const MagSample> samples) {
    std::vector<PlotPanel> panels(3);
    panels[0].title = "TOTAL FIELD (NT) AFTER QUALITY STEP";
    panels[1].title = "RESIDUAL (NT) ON LINES";
    panels[2].title = "ANALYTIC SIGNAL (NT) ON LINES";
    panels[0].series.push_back({{}, {170, 40, 40}});
    panels[1].series.push_back({{}, {30, 80, 190}});
    panels[2].series.push_back({{}, {40, 130, 70}});
    for (const MagSample& s : samples) {
        panels[0].series[0].points.emplace_back(s.unix_s, s.field_nt);
        // Residual and analytic signal are plotted only for samples on a line. Those two panels
        // take their x range from such samples alone, so their time axes can differ from the top
        // panel's.
        if (s.line) {
            panels[1].series[0].points.emplace_back(s.unix_s, s.residual_nt);
            panels[2].series[0].points.emplace_back(s.unix_s, s.analytic_signal_nt);
        }
    }
    return render_plot_panels(panels, path, "UTC TIME", true);
}

Result<std::vector<std::string>> write_profile_sheets(const std::filesystem::path& output_folder,
                                                      const MagSurvey& survey) {
    const std::filesystem::path folder = output_folder / "profiles";
    // The namespace is spelled out because the path argument would otherwise bring
    // std::filesystem::create_directories into the lookup.
    if (Status made = kestrune::create_directories(folder); !made) {
        return std::unexpected(made.error());
    }
    std::vector<const MagLine*> lines;
    for (const MagLine& line : survey.lines) {
        lines.push_back(&line);
    }
    // Sorts pointers, leaving survey.lines in its order; stable sorting keeps that order among
    // lines of equal length.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const MagLine* a, const MagLine* b) { return a->length_m > b->length_m; });
    const std::uint64_t limit = survey.options.max_profile_sheets;
    // The limit counts sheets, not lines: with 20 lines and a limit of 2, 12 lines are kept, while
    // 0 keeps none. Limits at or above the line count skip the multiplication, which could
    // overflow for a huge setting.
    const std::size_t keep = limit >= lines.size()
                                 ? lines.size()
                                 : std::min<std::size_t>(lines.size(), limit * kProfilesPerSheet);
    lines.resize(keep);
    std::vector<MagLine> ordered;
    for (const MagLine* line : lines) {
        ordered.push_back(*line);
    }
    const std::vector<MagProfileSheet> sheets =
        mag_profile_sheets(ordered, survey.samples, survey.anomalies);
    std::vector<std::string> paths;
    for (std::size_t first = 0; first < sheets.size(); first += kProfilesPerSheet) {
        std::vector<PlotPanel> panels;
        for (std::size_t k = first; k < std::min(first + kProfilesPerSheet, sheets.size()); ++k) {
            const MagProfileSheet& sheet = sheets[k];
            PlotPanel panel;
            panel.title = sheet.title;
            panel.series.push_back({sheet.analytic.points, sheet.analytic.colour});
            panel.series.push_back({sheet.residual.points, sheet.residual.colour});
            panel.marks = sheet.pick_marks_m;
            panels.push_back(std::move(panel));
        }
        const std::filesystem::path path =
            folder / fmt::format("profiles_{:03}.png", first / kProfilesPerSheet + 1);
        if (Status written = render_plot_panels(
                panels, path, "DISTANCE ALONG THE LINE (M). RED TICKS MARK PICKS", false);
            !written) {
            // Stops at the first failure; pictures already written stay on disk but their paths
            // are not returned.
            return std::unexpected(written.error());
        }
        paths.push_back(path_display_text(path));
    }
    return paths;
}

} // namespace kestrune
