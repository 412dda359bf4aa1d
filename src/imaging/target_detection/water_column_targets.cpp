/*
 * Resamples each ping of a channel into depth bins between transducer and bottom, then reports
 * bright blobs of the resulting contrast as fish or bait balls. detect_water_column_targets drives
 * it: spacing first, then depths and distances, the grid, its contrast, a noise-based threshold,
 * and one target for each accepted blob. The DepthGridFrame carries these measures along, and its
 * row indexes are the ping indexes, so depths, distances and pings must stay in step. Its
 * threshold and metres per ping have to be set before water_column_target reads them.
 */
#include "imaging/target_detection/water_column_targets.hpp"

#include "imaging/depth_track.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::size_t kRowBlock = 64;
constexpr double kColumns = static_cast<double>(kDepthColumns);
// A small positive floor, so a bin that was looked at stays distinct from the 0 of a skipped one.
constexpr float kEmptyBin = 0.001F;

std::string one_decimal(double value) {
    return fixed_text(value, 1);
}

} // namespace

void fill_depth_row(const SonarPing& ping, double depth, double spacing_m, std::span<float> row) {
    std::fill(row.begin(), row.end(), 0.0F);
    if (!std::isfinite(depth) || depth < 1.0) {
        return;
    }
    // The larger fraction wins: at 5 m depth 0.8 / 5 = 0.16 skips bins 0 to 25, while beyond 8 m
    // the fixed tenth applies. Bins from 155 on end below 0.97 of the depth and are skipped too.
    const double top = std::max(0.8 / depth, 0.1);
    const std::uint64_t count = ping.samples.size();
    for (std::size_t j = 0; j < row.size(); ++j) {
        const double upper = static_cast<double>(j) / kColumns;
        const double lower = static_cast<double>(j + 1) / kColumns;
        if (upper < top || lower > 0.97) {
            continue;
        }
        // Rounding outward takes in every sample the bin touches, so neighbouring bins may share
        // one. At 10 m depth and 0.01 m spacing, bin 80 reads samples 500 up to but not including
        // 507.
        const auto from =
            saturating_cast<std::uint64_t>(std::floor(std::max(upper * depth / spacing_m, 0.0)));
        const auto to =
            std::min(count, saturating_cast<std::uint64_t>(std::ceil(lower * depth / spacing_m)));
        // The bin lies wholly past the end of the ping's samples.
        if (to <= from) {
            row[j] = kEmptyBin;
            continue;
        }
        row[j] = std::max(sample_mean(ping, from, to), kEmptyBin);
    }
}

std::optional<TargetDetection> water_column_target(const EchoBlob& blob,
                                                   const DepthGridFrame& frame) {
    const std::uint64_t rows = blob.last_row - blob.first_row + 1;
    if (rows < 3 || (rows >= 13 && blob.last_column - blob.first_column < 2)) {
        return std::nullopt;
    }
    // The middle ping stands for the whole blob: its bottom depth scales the bins of all rows, and
    // its position becomes the target's.
    const std::uint64_t m = (blob.first_row + blob.last_row) / 2;
    const double bottom = frame.depths[m];
    const double c0 = static_cast<double>(blob.first_column);
    const double c1 = static_cast<double>(blob.last_column);
    // Both end columns count, hence the + 1: columns 40 to 47 over a 20 m bottom are 8 / 160 * 20
    // = 1 m thick.
    const double thickness = (c1 - c0 + 1.0) / kColumns * bottom;
    // The distances span one interval fewer than there are rows, so one ping's length is added.
    const double along =
        frame.distances[blob.last_row] - frame.distances[blob.first_row] + frame.metres_per_ping;
    // Depth of the blob's centre, halfway between its outer bin edges: columns 40 to 47 over 20 m
    // give 5.5 m.
    const double z = (c0 + c1 + 1.0) / 2.0 / kColumns * bottom;
    const double above = std::max(bottom - z, 0.0);

    TargetDetection target;
    // Either a large area is enough, or at least 8 pings together with 1.5 m of thickness.
    if (blob.cells > 59 || (rows >= 8 && thickness >= 1.5)) {
        target.classification = "baitball";
        target.size_class = along > 15.0 ? "large school" : "school";
        target.behavior = "schooling";
        target.note = "dense aggregate " + one_decimal(thickness) + " m thick, " +
                      fixed_text(std::round(along), 0) + " m along track: bait ball or school";
    } else {
        target.classification = "fish";
        // The limit grows with depth: 2.4 m over a 20 m bottom, but 1 m where the bottom is
        // shallower than about 8.3 m. This test comes first, so a fish near the bottom is never
        // called near-surface.
        if (above < std::max(0.12 * bottom, 1.0)) {
            target.behavior = "bottom-oriented";
            target.note = "single echo " + one_decimal(above) +
                          " m off the bottom: fish holding on the bottom or on structure";
        } else if (z / std::max(bottom, 0.1) < 0.25) {
            target.behavior = "near-surface";
            target.note = "single echo at " + one_decimal(z) + " m: fish near the surface";
        } else {
            target.behavior = "suspended";
            target.note = "single echo suspended at " + one_decimal(z) + " m, " +
                          one_decimal(above) + " m off the bottom";
        }
        target.size_class = thickness < 0.3 ? "small" : thickness >= 0.8 ? "large" : "medium";
    }

    const double area = static_cast<double>(blob.cells);
    const float mean = static_cast<float>(blob.sum / area);
    const double tf = frame.target_threshold;
    // How far the mean contrast exceeds the threshold, relative to it. A mean of 3.3 against 2.2
    // gives 0.5, and with 20 cells the confidence is 0.2 + 0.2 + 0.15 = 0.55.
    const double excess = std::max((static_cast<double>(mean) - tf) / tf, 0.0);
    target.confidence =
        std::min(0.2 + 0.4 * std::min(excess, 1.0) + 0.3 * std::min(area / 40.0, 1.0), 0.9);

    const SonarPing& ping = *frame.pings[m];
    target.ping_index = m;
    // Bin edges turned back into sample indexes of the middle ping; the end uses the far edge of
    // the last column.
    target.sample_start =
        saturating_cast<std::uint64_t>(std::floor(c0 / kColumns * bottom / frame.spacing_m));
    target.sample_end = saturating_cast<std::uint64_t>(
        std::floor((c1 + 1.0) / kColumns * bottom / frame.spacing_m));
    target.intensity = blob.peak;
    target.estimated_depth_m = z;
    target.longitude = ping.longitude;
    target.latitude = ping.latitude;
    target.blob_area = area;
    target.width_m = thickness;
    target.length_m = along;
    target.avg_intensity = mean;
    target.depth_m = bottom;
    target.range_m = z;
    target.channel = frame.channel_id;
    target.channel_type = frame.label;
    target.height_m = above;
    target.sightings = 1;
    return target;
}

std::vector<TargetDetection> detect_water_column_targets(std::uint32_t channel_id,
                                                         const std::string& label,
                                                         std::span<const SonarPing* const> pings,
                                                         const DetectionOptions& options) {
    const std::size_t n = pings.size();
    if (n == 0) {
        return {};
    }
    DepthGridFrame frame;
    frame.channel_id = channel_id;
    frame.label = label;
    // Only a view: the caller's ping array must outlive the frame.
    frame.pings = pings;
    frame.spacing_m = detection_spacing(pings);
    frame.depths = median_depth_track(pings, frame.spacing_m, false);
    frame.distances = cumulative_track_distance(pings);

    EchoGrid grid(n, kDepthColumns);
    // Rows are independent, and each block writes only its own, so the blocks need no locking.
    parallel_for_blocks(n, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            fill_depth_row(*pings[i], frame.depths[i], frame.spacing_m, grid.row(i));
        }
    });
    normalise_grid(grid);
    frame.metres_per_ping = metres_per_ping(frame.distances);
    // The background window spans about 8 m of track either side.
    const std::uint64_t half_rows = window_half_rows(8.0, frame.metres_per_ping, 10, 500);
    const EchoGrid contrast = local_contrast(grid, half_rows, 26);
    // Only the contrast is needed from here on, so the full-size grid is released early.
    grid = EchoGrid();

    const float factor = std::max(options.threshold, 0.5F);
    const float sigma = contrast_noise_sigma(contrast);
    // The 1.2 minimum keeps quiet water from lowering the threshold too far: with factor 1, sigma
    // 0.2 gives 2.2 and sigma 0.5 gives 2.5.
    frame.target_threshold = 1.0F + std::max(3.0F * factor * sigma, 1.2F);
    std::vector<TargetDetection> targets;
    for (const EchoBlob& blob : find_blobs(contrast, frame.target_threshold, 5, 20000)) {
        if (auto target = water_column_target(blob, frame)) {
            targets.push_back(std::move(*target));
        }
    }
    return targets;
}

} // namespace kestrune
