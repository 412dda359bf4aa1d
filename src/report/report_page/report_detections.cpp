/*
 * Turns the detector's targets into ranked report entries and cuts a highlight picture from the
 * raw pings for static ones. Targets are ordered first, so the number in an id follows the rank,
 * and that id also names the PNG. The side whose channel matches a target supplies the ping
 * sequence that its ping index counts in; time and picture both come from there. A crop resamples
 * the samples around the target, stretches their contrast, colours them and draws a frame.
 */
#include "report/report_page/report_detections.hpp"

#include "export/vireon_files.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

// Limits pictures written, not targets tried: a target whose crop comes back empty uses up none of
// it.
constexpr std::size_t kMaxHighlights = 120;

constexpr std::array<ColorStop, 5> kHighlightRamp = {{{0.0F, 8, 5, 2},
                                                      {0.3F, 92, 46, 8},
                                                      {0.6F, 205, 120, 22},
                                                      {0.85F, 250, 196, 70},
                                                      {1.0F, 255, 243, 190}}};

// std::clamp hands a NaN straight through, so doubtful values pass here before they are clamped or
// cast.
double finite_or(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

// A missing fix measures 0.0, the same as two pings at one spot. Callers that must tell these
// apart test the fixes first, as window_fix_steps does.
double fix_distance(const SonarPing& a, const SonarPing& b) {
    if (!ping_has_fix(a) || !ping_has_fix(b)) {
        return 0.0;
    }
    return haversine_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

// Metres between successive pings near `index`, taken from up to 40 pings on either side. The
// median step is preferred because a few position jumps hardly move it. `pings` must not be empty,
// or size() - 1 wraps.
double along_track_step(std::span<const SonarPing* const> pings, std::size_t index) {
    const std::size_t w0 = index >= 40 ? index - 40 : 0;
    const std::size_t w1 = std::min(pings.size() - 1, index + 40);
    std::vector<double> steps = window_fix_steps(pings, w0, w1);
    // A NaN would break the ordering that std::sort depends on.
    std::erase_if(steps, [](double v) { return !std::isfinite(v); });
    if (!steps.empty()) {
        std::sort(steps.begin(), steps.end());
        const double median = order_statistic(steps, 0.5);
        // A median of 0, as when most pings repeat the position before them, falls through to the
        // end-to-end estimate.
        if (median > 0.01 && median < 5.0) {
            return median;
        }
    }
    // The lower limit of 1 prevents division by zero for a lone ping. Example: 40 m over 80
    // intervals gives 0.5 m; a missing fix at either end gives 0, raised to 0.05.
    const double span = static_cast<double>(std::max<std::size_t>(w1 - w0, 1));
    return std::clamp(finite_or(fix_distance(*pings[w0], *pings[w1]) / span, 0.0), 0.05, 5.0);
}

std::uint32_t clamped_side(double value) {
    return static_cast<std::uint32_t>(std::clamp(finite_or(std::round(value), 32.0), 32.0, 480.0));
}

// Points outside the picture are dropped, so callers may draw over an edge. The sign test must
// precede the cast, which would turn a negative into a huge index.
void paint(RgbPicture& picture, std::int64_t x, std::int64_t y, Rgb colour) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) {
        return;
    }
    std::uint8_t* pixel =
        &picture
             .pixels[(static_cast<std::size_t>(y) * picture.width + static_cast<std::size_t>(x)) *
                     3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

// Stable: static targets first, then by confidence, highest first; a confidence that is not a
// number sorts after the others of its group.
std::vector<const TargetDetection*> ranked_targets(std::span<const TargetDetection> targets) {
    // These point into `targets`, which must outlive the returned list.
    std::vector<const TargetDetection*> order;
    for (const TargetDetection& t : targets) {
        order.push_back(&t);
    }
    // Pairs compare group first, then negated confidence: 0.9 becomes -0.9 and sorts before -0.4.
    // NaN maps to infinity because a NaN key would break the strict ordering the sort needs.
    const auto key = [](const TargetDetection* t) {
        return std::pair<int, double>{
            is_static_target(t->classification) ? 0 : 1,
            std::isnan(t->confidence) ? std::numeric_limits<double>::infinity() : -t->confidence};
    };
    std::stable_sort(
        order.begin(), order.end(),
        [&](const TargetDetection* a, const TargetDetection* b) { return key(a) < key(b); });
    return order;
}

} // namespace

// The match is exact, so an unknown or empty class name counts as static and is ranked with the
// wrecks.
bool is_static_target(std::string_view class_name) {
    return class_name != "fish" && class_name != "baitball";
}

Rgb target_colour(std::string_view class_name) {
    if (class_name == "wreck") {
        return {255, 64, 64};
    }
    if (class_name == "structure") {
        return {64, 196, 255};
    }
    return {120, 255, 120};
}

// A pair without two fixes is left out, not recorded as 0, so the result can be shorter than last
// - first. Testing k + 1 also keeps an empty span from wrapping.
std::vector<double> window_fix_steps(std::span<const SonarPing* const> pings, std::size_t first,
                                     std::size_t last) {
    std::vector<double> steps;
    for (std::size_t k = first; k < last && k + 1 < pings.size(); ++k) {
        if (ping_has_fix(*pings[k]) && ping_has_fix(*pings[k + 1])) {
            steps.push_back(fix_distance(*pings[k], *pings[k + 1]));
        }
    }
    return steps;
}

std::optional<DetectionCrop> render_detection_crop(const TargetDetection& target,
                                                   std::span<const SonarPing* const> pings,
                                                   std::size_t index) {
    if (index >= pings.size()) {
        return std::nullopt;
    }
    const SonarPing& ping = *pings[index];
    const std::size_t n = ping.samples.size();
    // A target whose first sample lies outside its ping has no place in the picture.
    if (n == 0 || target.sample_start >= n) {
        return std::nullopt;
    }
    // The floor keeps a zero spacing from becoming a divisor; a ping that states none counts as
    // 0.1 m per sample.
    const double ds =
        ping.sample_spacing_m ? std::max(static_cast<double>(*ping.sample_spacing_m), 0.005) : 0.1;
    const double da = along_track_step(pings, index);
    const double s_lo = static_cast<double>(target.sample_start);
    // At least one sample wide and ending within the ping. sample_start < n was checked above, so
    // the clamp's lower bound cannot pass its upper one.
    const double s_hi = static_cast<double>(
        std::clamp<std::uint64_t>(target.sample_end, target.sample_start + 1, n));
    const double length =
        std::isnan(target.width_m) ? target.length_m : std::max(target.length_m, target.width_m);
    // Four times the target's size, within limits: a 5 m target would give 20 m and gets 40 m, a
    // 25 m target gets 100 m.
    const double along = std::clamp(finite_or(4.0 * length, 40.0), 40.0, 160.0);
    const double across = std::clamp(finite_or(4.0 * (s_hi - s_lo) * ds, 30.0), 30.0, 160.0);

    const double half_p = std::round(along / 2.0 / da);
    const double centre = (s_lo + s_hi) / 2.0;
    // The window is cut at the ping's ends, so a target near an edge sits off centre.
    const double s0 = std::max(centre - across / 2.0 / ds, 0.0);
    const double s1 = std::min(centre + across / 2.0 / ds, static_cast<double>(n));
    const double rows = 2.0 * half_p;
    // Metres per pixel, shared by both axes. A 40 m by 30 m window gives 40 / 360 = 0.11 m, hence
    // 360 rows by 270 columns, unless the finer raw spacing is larger than that.
    const double scale = std::max(std::max(along, across) / 360.0, std::min(ds, da));
    const std::uint32_t w = clamped_side((s1 - s0) * ds / scale);
    const std::uint32_t h = clamped_side(rows * da / scale);

    std::vector<std::uint8_t> values(std::size_t{w} * h, 0);
    const double first_row = static_cast<double>(index) - half_p;
    for (std::uint32_t y = 0; y < h; ++y) {
        // The nearest earlier ping fills each pixel row: 80 pings on 360 rows repeat 4 or 5 times
        // each. Near the start `at` can be negative, so it is tested before the cast.
        const double at = first_row + std::trunc(std::max(rows, 1.0) * y / h);
        if (at < 0.0 || at >= static_cast<double>(pings.size())) {
            continue;
        }
        const SonarPing& row = *pings[static_cast<std::size_t>(at)];
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t sample = static_cast<std::size_t>(std::trunc(s0 + (s1 - s0) * x / w));
            // Pings may differ in sample count, so each row checks its own length; pixels without
            // a sample stay 0.
            if (sample < row.samples.size()) {
                values[std::size_t{y} * w + x] =
                    static_cast<std::uint8_t>(row.samples[sample] / 256);
            }
        }
    }

    std::vector<std::uint8_t> lit;
    for (const std::uint8_t v : values) {
        if (v > 0) {
            lit.push_back(v);
        }
    }
    if (lit.size() < 16) {
        return std::nullopt;
    }
    std::sort(lit.begin(), lit.end());
    // About the 2nd and 98th percentiles of the lit pixels, entries 20 and 980 of 1000, so single
    // bright echoes do not set the contrast. The spread is at least 1 even when all values are
    // equal.
    const double lo = lit[lit.size() / 50];
    const double hi = lit[lit.size() * 49 / 50];
    const double spread = std::max(hi, lo + 1.0) - lo;

    DetectionCrop crop;
    crop.picture.width = w;
    crop.picture.height = h;
    crop.picture.pixels.resize(values.size() * 3);
    for (std::size_t k = 0; k < values.size(); ++k) {
        // The power lifts the darker tones: 0.25 becomes about 0.38. Clamping first keeps a
        // negative base out of std::pow.
        const double g = std::pow(std::clamp((values[k] - lo) / spread, 0.0, 1.0), 0.7);
        const Rgb colour = interpolate_color_stops(static_cast<float>(g), kHighlightRamp);
        crop.picture.pixels[k * 3] = colour.red;
        crop.picture.pixels[k * 3 + 1] = colour.green;
        crop.picture.pixels[k * 3 + 2] = colour.blue;
    }

    const Rgb outline = target_colour(target.classification);
    // Samples to columns: with s0 = 200, s1 = 800 and w = 300, a target at 480 to 520 spans
    // columns 140 to 160.
    const auto x0 = static_cast<std::int64_t>(std::round(w * (s_lo - s0) / (s1 - s0)));
    const auto x1 = static_cast<std::int64_t>(std::round(w * (s_hi - s0) / (s1 - s0)));
    const double half_length =
        std::max(finite_or(std::max(target.length_m, 1.0), 1.0) / 2.0 / scale, 3.0);
    const auto y0 = static_cast<std::int64_t>(std::round(h / 2.0 - half_length));
    const auto y1 = static_cast<std::int64_t>(std::round(h / 2.0 + half_length));
    // The frame is two pixels thick and stands 3 to 4 pixels off the target, leaving its echo
    // uncovered. The loops may reach one past the edge, which paint drops.
    for (const std::int64_t y : {y0 - 4, y0 - 3, y1 + 3, y1 + 4}) {
        for (std::int64_t x = std::max<std::int64_t>(x0 - 4, 0);
             x <= std::min<std::int64_t>(x1 + 4, w); ++x) {
            paint(crop.picture, x, y, outline);
        }
    }
    for (const std::int64_t x : {x0 - 4, x0 - 3, x1 + 3, x1 + 4}) {
        for (std::int64_t y = std::max<std::int64_t>(y0 - 4, 0);
             y <= std::min<std::int64_t>(y1 + 4, h); ++y) {
            paint(crop.picture, x, y, outline);
        }
    }
    // Worked out from the final sides, because clamped_side may have moved them away from `scale`.
    crop.metres_per_row = round_decimals(std::max(rows, 1.0) * da / h, 2);
    crop.metres_per_column = round_decimals((s1 - s0) * ds / w, 2);
    return crop;
}

// Without a summary `counts` stays empty, which differs from a detection run that found nothing.
Result<ReportDetections> build_report_detections(const std::optional<DetectionSummary>& summary,
                                                 std::span<const ReportSide> sides,
                                                 const std::filesystem::path& report_dir) {
    ReportDetections out;
    if (!summary) {
        return out;
    }
    out.counts = ReportDetectionCounts{summary->total_detections, summary->wreck_count,
                                       summary->structure_count,  summary->debris_count,
                                       summary->fish_count,       summary->baitball_count};
    std::size_t number = 0;
    for (const TargetDetection* target : ranked_targets(summary->detections)) {
        ReportDetection entry;
        // Raised before use, so ids start at T001; after T999 they grow to T1000.
        entry.id = fmt::format("T{:03}", ++number);
        entry.class_name = target->classification;
        entry.size = target->size_class;
        entry.confidence = round_decimals(target->confidence, 3);
        entry.lat = target->latitude;
        entry.lon = target->longitude;
        entry.length_m = round_decimals(target->length_m, 2);
        entry.width_m = round_decimals(target->width_m, 2);
        entry.depth_m = round_decimals(target->depth_m, 2);
        entry.range_m = round_decimals(target->range_m, 2);
        if (target->height_m) {
            entry.height_m = round_decimals(*target->height_m, 2);
        }
        if (target->shadow_m) {
            entry.shadow_m = round_decimals(*target->shadow_m, 2);
        }
        entry.behavior = target->behavior;
        entry.note = target->note;
        entry.sightings = target->sightings == 0 ? 1 : target->sightings;

        const auto side = std::find_if(sides.begin(), sides.end(), [&](const ReportSide& s) {
            return s.channel == target->channel;
        });
        entry.side = side != sides.end() ? side->name : target->channel_type;
        // Guards each use of ping_index below and also proves that `pings` has a front().
        const bool placed = side != sides.end() && target->ping_index < side->pings.size();
        if (placed) {
            const std::uint64_t at = side->pings[target->ping_index]->time_ms;
            const std::uint64_t first = side->pings.front()->time_ms;
            // Seconds since the side's first ping: 12500 against 10000 ms gives 2.5. The
            // comparison prevents an unsigned wrap when the ping is earlier than the first.
            entry.time_s = at > first ? static_cast<double>(at - first) / 1000.0 : 0.0;
        }
        if (placed && is_static_target(target->classification) && out.highlights < kMaxHighlights) {
            if (std::optional<DetectionCrop> crop = render_detection_crop(
                    *target, side->pings, static_cast<std::size_t>(target->ping_index))) {
                const std::filesystem::path path = report_dir / "detections" / (entry.id + ".png");
                Result<std::vector<std::uint8_t>> png = encode_png_rgb(crop->picture);
                Status written = png ? write_file_atomic(path, *png) : Status(fail(png.error()));
                if (!written) {
                    return fail(with_write_context_path(std::move(written), path).error());
                }
                ++out.highlights;
                entry.crop = "detections/" + entry.id + ".png";
                entry.crop_w = crop->picture.width;
                entry.crop_h = crop->picture.height;
                entry.crop_scale = {crop->metres_per_row, crop->metres_per_column};
            }
        }
        out.detections.push_back(std::move(entry));
    }
    return out;
}

} // namespace kestrune
