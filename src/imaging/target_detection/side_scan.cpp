/*
 * Finds objects on the bottom in one side-scan wing and measures their size, height and position.
 * detect_side_scan_targets runs the chain: slant_grid_frame fixes the geometry, fill_slant_row
 * resamples each ping, and the contrast of that grid yields blobs that are accepted, grouped and
 * turned into targets. A row is a ping and a column is a step of slant range beyond the bottom,
 * and the frame converts both to metres. Grouping sorts and may shorten the candidate list, and
 * its groups hold indices into that new order, so the list must stay unchanged until the groups
 * are measured.
 */
#include "imaging/target_detection/side_scan.hpp"

#include "imaging/depth_track.hpp"
#include "model/geodesy.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/sonar_log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::size_t kRowBlock = 64;
constexpr double kMinimumBottomDepth = 0.2;
// Grouping compares every pair, so this bounds its work at about 3.1 million comparisons.
constexpr std::size_t kMaxCandidates = 2500;
constexpr double kCloseGapMetres = 2.0;
constexpr double kLongShadowMetres = 3.0;
constexpr std::uint64_t kShadowRegionCells = 24;
constexpr double kMaxTargetLength = 150.0;

constexpr std::string_view kDebrisNote = "small isolated object: boulder, log, tire or debris";

// Flat-bottom triangle: depth 3 and slant range 5 give 4 along the ground. A slant range shorter
// than the depth gives 0 instead of the root of a negative number.
double ground_range(double depth, double slant) {
    return std::sqrt(std::max(slant * slant - depth * depth, 0.0));
}

// Union-find over candidate indices with path halving.
class CandidateForest {
  public:
    // Each candidate starts as its own root, and a root is recognised by being its own parent.
    explicit CandidateForest(std::size_t n) : parent_(n) {
        for (std::size_t i = 0; i < n; ++i) {
            parent_[i] = i;
        }
    }
    // Rewrites parents on the way up, so later searches are shorter; this is why even a lookup
    // changes the forest.
    std::size_t find(std::size_t x) {
        while (parent_[x] != x) {
            parent_[x] = parent_[parent_[x]];
            x = parent_[x];
        }
        return x;
    }
    // The root of `child` goes under the root of `parent`.
    void link_under(std::size_t child, std::size_t parent) {
        // Joining roots, not the two candidates themselves, brings along everything already linked
        // to either one.
        const std::size_t a = find(child);
        const std::size_t b = find(parent);
        if (a != b) {
            parent_[a] = b;
        }
    }

  private:
    std::vector<std::size_t> parent_;
};

// Distance between two intervals: 0 to 4 and 6 to 9 are 2 apart, and overlapping ones give 0.
double gap(double start_a, double end_a, double start_b, double end_b) {
    return std::max(std::max(start_a, start_b) - std::min(end_a, end_b), 0.0);
}

// Start and end are metres along the track; anchor is an index into the sorted candidates.
struct ShadowExtent {
    std::size_t anchor = 0;
    double start = 0.0;
    double end = 0.0;
};

// Long shadow regions join the candidates that cast them; returns the regions' extents by
// anchor candidate.
std::vector<ShadowExtent> link_long_shadows(std::span<const SideScanCandidate> candidates,
                                            CandidateForest& forest, const EchoGrid& contrast,
                                            float shadow_threshold,
                                            std::span<const double> distances, double p) {
    EchoGrid mask(contrast.rows, contrast.columns);
    for (std::size_t i = 0; i < contrast.cells.size(); ++i) {
        const float c = contrast.cells[i];
        // find_blobs collects cells above a threshold, so dark cells are recoded as 2 and the rest
        // as 0, with the threshold of 1 between them. Cells without data are not shadow.
        mask.cells[i] = c > 0.0F && c < shadow_threshold ? 2.0F : 0.0F;
    }
    const std::vector<EchoBlob> regions =
        find_blobs(mask, 1.0F, kShadowRegionCells, std::numeric_limits<std::uint64_t>::max());
    std::vector<ShadowExtent> extents;
    for (const EchoBlob& region : regions) {
        const double start = distances[region.first_row];
        // A row stands for one ping's stretch of track, so the last row adds its own length. Rows
        // starting at 2.0 and 3.8 m with 0.2 m per ping span 2.0 m, not 1.8.
        const double end = distances[region.last_row] + p;
        if (!(end - start >= kLongShadowMetres)) {
            continue;
        }
        // How many columns may separate the caster's far edge from the start of the shadow: the
        // shadow's own width, or 8 if narrower. For a shadow in columns 40 to 44, a candidate
        // ending at column 32 still reaches it and one ending at 31 does not.
        const std::uint64_t reach =
            std::max<std::uint64_t>(region.last_column - region.first_column + 1, 8);
        std::optional<std::size_t> anchor;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const SideScanCandidate& c = candidates[i];
            const bool overlaps_rows =
                c.first_row <= region.last_row && c.last_row >= region.first_row;
            // Shadows fall away from the sonar, towards higher columns, so a candidate ending
            // beyond the shadow's far edge cannot be its source.
            const bool casts_it =
                c.last_column <= region.last_column && c.last_column + reach >= region.first_column;
            if (!overlaps_rows || !casts_it) {
                continue;
            }
            // Candidates arrive sorted by cell count, so the first match is the largest. Later
            // matches join its group, since one shadow ties them together.
            if (!anchor) {
                anchor = i;
            } else {
                forest.link_under(i, *anchor);
            }
        }
        if (anchor) {
            extents.push_back({*anchor, start, end});
        }
    }
    return extents;
}

} // namespace

// Gives nothing when there are no pings or no depth exceeds the minimum. Depth correction has to
// come before the median depth, because the bin size is derived from the corrected values.
std::optional<SlantGridFrame> slant_grid_frame(const SideScanWing& wing,
                                               const std::vector<double>* first_returns) {
    const std::size_t n = wing.pings.size();
    if (n == 0) {
        return std::nullopt;
    }
    SlantGridFrame frame;
    frame.spacing_m = detection_spacing(wing.pings);
    frame.depths = median_depth_track(wing.pings, frame.spacing_m, false);
    // First returns are matched to pings by index, so a list of another length is ignored.
    if (first_returns != nullptr && first_returns->size() == n) {
        frame.first_returns = *first_returns;
        const std::vector<double>& f = frame.first_returns;
        std::size_t shallow = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // With a first return of 5 m, a sounder depth below 1.5 m counts as too shallow.
            if (f[i] > 0.3 && frame.depths[i] < 0.3 * f[i]) {
                ++shallow;
            }
        }
        // Nearly every sounder depth far above the first return: the sounder is not reading
        // this water, so the first returns stand in for it.
        if (10 * shallow >= 9 * n) {
            frame.corrected = true;
            for (std::size_t i = 0; i < n; ++i) {
                // Pings with no usable first return keep their sounder depth.
                if (f[i] > 0.3) {
                    frame.depths[i] = f[i];
                }
            }
        }
    }
    frame.distances = cumulative_track_distance(wing.pings);

    std::uint64_t usable = 0;
    for (const SonarPing* ping : wing.pings) {
        // The longest ping sets the range for the whole wing; shorter ones leave their outer
        // columns empty.
        usable = std::max(usable, usable_sample_count(*ping));
    }
    std::vector<double> bottom;
    for (const double depth : frame.depths) {
        if (depth > kMinimumBottomDepth) {
            bottom.push_back(depth);
        }
    }
    if (bottom.empty()) {
        return std::nullopt;
    }
    // The median reorders its input, so it works on this copy and frame.depths stays in ping
    // order.
    const double median_depth = upper_median_in_place(std::span<double>(bottom));
    // One bin size serves all rows, so a column means the same slant distance past the bottom in
    // each ping. 2000 samples of 0.02 m over a median depth of 8 m leave 32 m to divide among the
    // columns. The 1 m minimum keeps the bin positive.
    frame.bin_m = std::max(static_cast<double>(usable) * frame.spacing_m - median_depth, 1.0) /
                  static_cast<double>(kSlantColumns);
    frame.metres_per_ping = metres_per_ping(frame.distances);
    return frame;
}

void fill_slant_row(const SonarPing& ping, double depth, std::optional<double> first_return,
                    bool corrected, double spacing_m, double bin_m, std::span<float> row) {
    // Cleared first, so each early return or skipped bin leaves 0, meaning no data.
    std::fill(row.begin(), row.end(), 0.0F);
    if (!std::isfinite(depth)) {
        return;
    }
    // Column 0 starts slightly past the bottom depth: 10 m becomes 10.4 m, and 5 m becomes 5.35 m
    // through the fixed minimum. Values from here on are in samples.
    const double h = (depth + std::max(0.04 * depth, 0.35)) / spacing_m;
    double g = 0.0;
    if (corrected && first_return) {
        // When first returns stand in for the depth, bins starting before this second limit stay
        // empty too. A return at 10 m sets it at 10.6 m.
        g = (*first_return + std::max(0.06 * *first_return, 0.5)) / spacing_m;
    }
    const std::uint64_t usable = usable_sample_count(ping);
    for (std::size_t j = 0; j < row.size(); ++j) {
        const double t0 = h + static_cast<double>(j) * bin_m / spacing_m;
        const double t1 = h + static_cast<double>(j + 1) * bin_m / spacing_m;
        // A bin reaching past the usable samples is dropped whole, not averaged over the part that
        // exists.
        if (g > t0 || static_cast<double>(usable) < t1) {
            continue;
        }
        // Rounding outwards gives even a bin narrower than one sample something to average, and
        // neighbouring bins may share a sample. A bin from 520.4 to 521.9 reads samples 520 and
        // 521.
        const auto from = saturating_cast<std::uint64_t>(std::floor(std::max(t0, 0.0)));
        const auto to = std::min(usable, saturating_cast<std::uint64_t>(std::ceil(t1)));
        // sample_mean divides by the range length, so an empty range must not reach it.
        if (to <= from) {
            continue;
        }
        row[j] = sample_mean(ping, from, to);
    }
}

// With sigma 0.2 and factor 1, the target level is 1.45 because 0.32 is below the minimum of 0.45,
// shadow is 0.5 and weak is 1.81. The factor moves target and weak but not shadow.
SideScanThresholds side_scan_thresholds(float sigma, float threshold_factor) {
    SideScanThresholds t;
    t.target = 1.0F + std::max(1.6F * threshold_factor * sigma, 0.45F);
    // The limits keep the shadow level usable at both ends: sigma 0.03 would give 0.925 and is
    // held to 0.62, while sigma 0.4 would give 0 and is raised to 0.25.
    t.shadow = std::min(std::max(1.0F - 2.5F * sigma, 0.25F), 0.62F);
    t.weak = 1.0F + 1.8F * (t.target - 1.0F);
    return t;
}

// Measures the dark run behind the blob in each of its rows and takes the median run, so a few odd
// rows do not decide the height. Without enough evidence the result is returned with its default
// values.
ShadowMeasure measure_blob_shadow(const EchoGrid& contrast, const EchoBlob& blob,
                                  float shadow_threshold, double bin_m, double depth_m) {
    const std::uint64_t columns = contrast.columns;
    const std::uint64_t c1 = blob.last_column;
    std::vector<std::uint64_t> runs;
    for (std::uint64_t r = blob.first_row; r <= blob.last_row; ++r) {
        // The shadow may begin up to four columns past the blob. If none of those is dark, the run
        // is tried from the fifth.
        std::uint64_t q = c1 + 5;
        bool off_grid = false;
        for (std::uint64_t k = 1; k <= 4; ++k) {
            const std::uint64_t column = c1 + k;
            if (column >= columns) {
                off_grid = true;
                break;
            }
            if (contrast.at(r, column) < shadow_threshold) {
                q = column;
                break;
            }
        }
        // A row whose search leaves the grid gives no run, as its shadow cannot be followed.
        if (off_grid || q >= columns) {
            continue;
        }
        std::uint64_t run = 0;
        for (std::uint64_t column = q; column < columns; ++column) {
            const float c = contrast.at(r, column);
            // A cell without data ends the run, so an empty outer range does not lengthen a
            // shadow.
            if (!(c > 0.0F && c < shadow_threshold)) {
                break;
            }
            ++run;
        }
        if (run > 0) {
            runs.push_back(run);
        }
    }
    ShadowMeasure shadow;
    const std::uint64_t rows = blob.last_row - blob.first_row + 1;
    // At least a third of the rows must show a shadow: a blob of 10 rows needs 4.
    if (runs.empty() || 3 * runs.size() < rows) {
        return shadow;
    }
    const auto middle = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
    std::nth_element(runs.begin(), middle, runs.end());
    const double m = static_cast<double>(*middle);
    // The median run must be at least three bins and half a metre long. The negated form rejects
    // NaN as well.
    if (!(m > 2.0) || !(bin_m * m >= 0.5)) {
        return shadow;
    }
    const double h = depth_m;
    const double far = h + bin_m * (m + static_cast<double>(c1) + 1.0);
    const double near = h + bin_m * (static_cast<double>(c1) + 1.0);
    shadow.measured = true;
    // Similar triangles: target height relates to sonar height as shadow length to the slant range
    // at the shadow's end. With depth 10 m, bins of 0.1 m, a run of 20 and last column 99, the
    // shadow runs from 20 to 22 m, giving a height of about 0.91 m and a ground length of about
    // 2.28 m.
    shadow.height_m = bin_m * m * h / std::max(far, 0.1);
    shadow.length_m = ground_range(h, far) - ground_range(h, near);
    return shadow;
}

std::optional<SideScanCandidate> accept_side_scan_blob(const EchoBlob& blob,
                                                       const EchoGrid& contrast,
                                                       const SlantGridFrame& frame,
                                                       const SideScanThresholds& thresholds) {
    const double p = frame.metres_per_ping;
    const double b = frame.bin_m;
    const std::vector<double>& d = frame.distances;
    const double length = d[blob.last_row] - d[blob.first_row] + p;
    const double width = static_cast<double>(blob.last_column - blob.first_column + 1) * b;
    // Only blobs of 10 m or more are tested: one 20 m long must be at least 2.4 m wide to stay.
    if (length >= 10.0 && 0.12 * length > width) {
        return std::nullopt; // a streak along the track
    }
    const double h = frame.depths[(blob.first_row + blob.last_row) / 2];
    const ShadowMeasure shadow = measure_blob_shadow(contrast, blob, thresholds.shadow, b, h);
    // A shadow is enough to accept a blob. Without one it needs both 8 cells and a peak above the
    // weak level.
    if (!shadow.measured && (blob.cells < 8 || !(blob.peak > thresholds.weak))) {
        return std::nullopt;
    }
    SideScanCandidate c;
    c.first_row = blob.first_row;
    c.last_row = blob.last_row;
    c.first_column = blob.first_column;
    c.last_column = blob.last_column;
    c.cells = blob.cells;
    c.contrast_sum = blob.sum;
    c.peak = blob.peak;
    c.along_start = d[blob.first_row];
    c.along_end = d[blob.last_row] + p;
    c.across_near = ground_range(h, h + b * static_cast<double>(blob.first_column));
    // The far edge is held at least one bin beyond the near edge, so the extent across the track
    // is never zero.
    c.across_far = std::max(ground_range(h, h + b * static_cast<double>(blob.last_column + 1)),
                            c.across_near + b);
    c.shadow_length = shadow.length_m;
    c.height = shadow.height_m;
    return c;
}

// Reorders and may shorten the caller's vector; the returned members index that new order.
std::vector<CandidateGroup> group_side_scan_candidates(std::vector<SideScanCandidate>& candidates,
                                                       const EchoGrid& contrast,
                                                       float shadow_threshold,
                                                       std::span<const double> distances,
                                                       double metres_per_ping) {
    // Largest first, so the cut below drops the smallest and link_long_shadows meets the largest
    // caster first. The stable sort keeps ties in their earlier order.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const SideScanCandidate& a, const SideScanCandidate& b) { return a.cells > b.cells; });
    if (candidates.size() > kMaxCandidates) {
        candidates.resize(kMaxCandidates);
    }
    const std::size_t n = candidates.size();
    if (n == 0) {
        return {};
    }
    CandidateForest forest(n);
    for (std::size_t i = 0; i < n; ++i) {
        const SideScanCandidate& a = candidates[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const SideScanCandidate& b = candidates[j];
            const double along = gap(a.along_start, a.along_end, b.along_start, b.along_end);
            const double across = gap(a.across_near, a.across_far, b.across_near, b.across_far);
            // Both gaps must be small, but links chain: if A is near B and B near C, all three
            // form one group even when A and C are far apart.
            if (!(along > kCloseGapMetres) && !(across > kCloseGapMetres)) {
                forest.link_under(i, j);
            }
        }
    }
    const std::vector<ShadowExtent> extents = link_long_shadows(
        candidates, forest, contrast, shadow_threshold, distances, metres_per_ping);

    struct Span {
        // Starting inverted lets the first extent set both ends.
        double start = std::numeric_limits<double>::infinity();
        double end = -std::numeric_limits<double>::infinity();
    };
    std::map<std::size_t, Span> spans;
    for (const ShadowExtent& extent : extents) {
        // Looked up only after all linking is finished, since an anchor recorded earlier may now
        // sit under another root. Several shadows in one group merge into one span, gaps included:
        // 0 to 5 and 8 to 12 give 12 m.
        Span& span = spans[forest.find(extent.anchor)];
        span.start = std::min(span.start, extent.start);
        span.end = std::max(span.end, extent.end);
    }
    // An ordered map makes the groups come out by root index, so equal input gives equal order.
    std::map<std::size_t, CandidateGroup> by_root;
    for (std::size_t i = 0; i < n; ++i) {
        by_root[forest.find(i)].members.push_back(i);
    }
    std::vector<CandidateGroup> groups;
    groups.reserve(by_root.size());
    for (auto& [root, group] : by_root) {
        if (const auto span = spans.find(root); span != spans.end()) {
            group.long_shadow_span_m = span->second.end - span->second.start;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

TargetShape classify_side_scan_target(double length_m, double width_m, double shadow_m,
                                      double height_m) {
    // The minimum width avoids division by zero.
    const double elongation = length_m / std::max(width_m, 0.05);
    const std::string shape = elongation >= 2.5 ? "elongated" : "compact";
    // The first matching rule wins, so the order matters: a feature of 20 by 2 m is linear here
    // even if its shadow and height would also fit a wreck.
    if (length_m >= 15.0 && elongation >= 6.0) {
        return {"structure", "linear", "long thin feature: pipeline, cable, wall or ledge"};
    }
    if (shadow_m >= 2.0 && length_m >= 8.0 && width_m >= 2.0 && height_m >= 0.8) {
        return {"wreck", shape, "large object with relief: possible wreck or big structure"};
    }
    // Short objects are settled before height is looked at, so one 2 m long and 1 m high is still
    // debris.
    if (length_m < 3.0) {
        return {"debris", "compact", std::string(kDebrisNote)};
    }
    // Either relief or area is enough: 4 by 3 m reaches 12 with no measured height.
    if (height_m >= 0.3 || length_m * width_m >= 12.0) {
        return {"structure", shape,
                "object standing proud of the bottom: rock pile, crib, tree or man-made "
                "structure"};
    }
    return {"debris", "compact", std::string(kDebrisNote)};
}

// A limit belongs to the class above it: exactly 5 m is large.
std::string side_scan_size_class(double length_m) {
    if (length_m < 1.0) {
        return "small";
    }
    if (length_m < 5.0) {
        return "medium";
    }
    if (length_m < 20.0) {
        return "large";
    }
    return "very large";
}

// Merges a group's candidates into one target, treating each as a uniform box weighted by its cell
// count. The group must have at least one member, because the weights divide by the total cell
// count.
std::optional<TargetDetection> side_scan_group_target(std::span<const SideScanCandidate> candidates,
                                                      const CandidateGroup& group,
                                                      const SideScanWing& wing,
                                                      const SlantGridFrame& frame,
                                                      float target_threshold) {
    const double p = frame.metres_per_ping;
    const double b = frame.bin_m;
    std::uint64_t cells = 0;
    double sum = 0.0;
    float peak = 0.0F;
    double shadow = 0.0;
    double height = 0.0;
    double a_min = std::numeric_limits<double>::infinity();
    double a_max = -std::numeric_limits<double>::infinity();
    double x_min = std::numeric_limits<double>::infinity();
    double x_max = -std::numeric_limits<double>::infinity();
    std::uint64_t first_column = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t last_column = 0;
    for (const std::size_t index : group.members) {
        const SideScanCandidate& m = candidates[index];
        cells += m.cells;
        sum += m.contrast_sum;
        peak = std::max(peak, m.peak);
        shadow = std::max(shadow, m.shadow_length);
        height = std::max(height, m.height);
        a_min = std::min(a_min, m.along_start);
        a_max = std::max(a_max, m.along_end);
        x_min = std::min(x_min, m.across_near);
        x_max = std::max(x_max, m.across_far);
        first_column = std::min(first_column, m.first_column);
        last_column = std::max(last_column, m.last_column);
    }
    const double area = static_cast<double>(cells);
    double centre_along = 0.0;
    double centre_across = 0.0;
    for (const std::size_t index : group.members) {
        const SideScanCandidate& m = candidates[index];
        const double w = static_cast<double>(m.cells) / area;
        centre_along += w * (m.along_start + m.along_end) / 2.0;
        centre_across += w * (m.across_near + m.across_far) / 2.0;
    }
    double var_along = 0.0;
    double var_across = 0.0;
    double covariance = 0.0;
    for (const std::size_t index : group.members) {
        const SideScanCandidate& m = candidates[index];
        const double w = static_cast<double>(m.cells) / area;
        const double extent_along = m.along_end - m.along_start;
        const double extent_across = m.across_far - m.across_near;
        const double off_along = (m.along_start + m.along_end) / 2.0 - centre_along;
        const double off_across = (m.across_near + m.across_far) / 2.0 - centre_across;
        // A uniform box of length L has variance L squared over 12 about its own centre; the
        // squared offset moves that to the group's centre.
        var_along += w * (extent_along * extent_along / 12.0 + off_along * off_along);
        var_across += w * (extent_across * extent_across / 12.0 + off_across * off_across);
        covariance += w * off_along * off_across;
    }
    // Lengths of a uniform bar with the principal variances.
    const double r = std::sqrt(4.0 * covariance * covariance +
                               (var_along - var_across) * (var_along - var_across));
    // (sum ± r) / 2 are the principal variances, and the root of 12 times a variance returns the
    // bar's length. A single 6 by 2 m box has variances 3 and 1/3, which give back 6 and 2.
    // Working on principal axes also measures objects lying diagonally to the track.
    const double major = std::sqrt(12.0 * (var_along + var_across + r) / 2.0);
    // Rounding can push the smaller variance just below zero, where the root would be NaN.
    const double minor = std::sqrt(12.0 * std::max((var_along + var_across - r) / 2.0, 0.0));
    const double width = std::max(std::min(p, b), minor);
    // The smaller of the two overall extents serves as a lower limit, and a long shadow can raise
    // the length further.
    const double length =
        std::max({major, std::min(std::max(a_max - a_min, p), std::max(x_max - x_min, b)),
                  group.long_shadow_span_m});
    if (length > kMaxTargetLength) {
        return std::nullopt;
    }

    const float mean = static_cast<float>(sum / area);
    const double t = target_threshold;
    // How far the mean contrast exceeds the threshold, relative to the threshold's own height
    // above background: 1.6 against 1.45 gives about 0.33. With a 1.5 m shadow and 40 cells the
    // confidence is about 0.51.
    const double excess = std::max((static_cast<double>(mean) - t) / std::max(t - 1.0, 0.1), 0.0);
    const double confidence =
        std::min(0.15 + 0.25 * std::min(excess, 1.0) + 0.4 * std::min(shadow / 3.0, 1.0) +
                     0.15 * std::min(area / 80.0, 1.0),
                 0.95);

    const std::vector<double>& d = frame.distances;
    const std::size_t n = wing.pings.size();
    const auto at = std::lower_bound(d.begin(), d.end(), centre_along);
    // The centre can lie past the last ping's distance because extents include the final ping's
    // own length, so the index is held to the last ping.
    const std::size_t i = std::min(static_cast<std::size_t>(at - d.begin()), n - 1);
    const double bottom = frame.depths[i];
    const SonarPing& ping = *wing.pings[i];

    TargetDetection target;
    target.latitude = ping.latitude;
    target.longitude = ping.longitude;
    // A ping without a fix keeps 0, 0: moved off it, the target would look placed.
    if (ping.heading_deg && ping_has_fix(ping)) {
        // Side turns the heading a quarter circle: heading 0 with side 1 points east, with side -1
        // west. The ground range is then laid off along that bearing.
        const double bearing =
            degrees_to_radians(static_cast<double>(*ping.heading_deg) + 90.0 * wing.side);
        // The lower limit keeps the longitude step finite near the poles.
        const double lat_scale = std::max(std::cos(degrees_to_radians(ping.latitude)), 0.05);
        target.latitude = ping.latitude + std::cos(bearing) * centre_across / kMetresPerDegree;
        target.longitude =
            ping.longitude + std::sin(bearing) * centre_across / (kMetresPerDegree * lat_scale);
    }
    const double s = frame.spacing_m;
    target.ping_index = i;
    target.sample_start = saturating_cast<std::uint64_t>(
        std::floor((bottom + static_cast<double>(first_column) * b) / s));
    // One past the last column, so the end marks that bin's outer edge.
    target.sample_end = saturating_cast<std::uint64_t>(
        std::floor((bottom + static_cast<double>(last_column + 1) * b) / s));
    target.intensity = peak;
    target.estimated_depth_m = bottom;
    TargetShape shape = classify_side_scan_target(length, width, shadow, height);
    target.classification = std::move(shape.classification);
    target.size_class = side_scan_size_class(length);
    target.blob_area = length * width;
    target.width_m = width;
    target.length_m = length;
    target.avg_intensity = mean;
    target.confidence = confidence;
    target.depth_m = bottom;
    target.range_m = centre_across;
    target.channel = wing.channel_id;
    target.channel_type = wing.side < 0.0 ? "sidescan port" : "sidescan starboard";
    // Zero stands for no measurement, so the optional fields stay empty instead of reporting 0.
    if (height > 0.0) {
        target.height_m = height;
    }
    if (shadow > 0.0) {
        target.shadow_m = shadow;
    }
    target.behavior = std::move(shape.behavior);
    target.note = std::move(shape.note);
    target.sightings = 1;
    return target;
}

std::vector<TargetDetection> detect_side_scan_targets(const SideScanWing& wing,
                                                      const std::vector<double>* first_returns,
                                                      const DetectionOptions& options) {
    const std::size_t n = wing.pings.size();
    const std::optional<SlantGridFrame> frame = slant_grid_frame(wing, first_returns);
    if (!frame) {
        return {};
    }
    EchoGrid grid(n, kSlantColumns);
    parallel_for_blocks(n, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::optional<double> first_return =
                frame->corrected ? std::optional<double>(frame->first_returns[i]) : std::nullopt;
            fill_slant_row(*wing.pings[i], frame->depths[i], first_return, frame->corrected,
                           frame->spacing_m, frame->bin_m, grid.row(i));
        }
    });
    normalise_grid(grid);
    // The background window spans about 6 m of track either side.
    const std::uint64_t half_rows = window_half_rows(6.0, frame->metres_per_ping, 8, 400);
    const EchoGrid contrast = local_contrast(grid, half_rows, 48);
    // Only the contrast is used from here on, so the grid's cells are let go.
    grid = EchoGrid();

    // Holding the factor at 0.5 or more keeps a very small setting from dropping the target level
    // any further.
    const float factor = std::max(options.threshold, 0.5F);
    const SideScanThresholds thresholds =
        side_scan_thresholds(contrast_noise_sigma(contrast), factor);
    // Sizes below 5 all become 4, so no blob smaller than four cells gets through.
    const std::uint64_t min_cells = options.min_size >= 5 ? options.min_size : 4;
    const std::vector<EchoBlob> blobs =
        find_blobs(contrast, thresholds.target, min_cells, options.max_size);

    std::vector<SideScanCandidate> candidates;
    for (const EchoBlob& blob : blobs) {
        if (auto candidate = accept_side_scan_blob(blob, contrast, *frame, thresholds)) {
            candidates.push_back(*candidate);
        }
    }
    // From here on candidates must not be sorted or trimmed, as the groups refer to it by index.
    const std::vector<CandidateGroup> groups = group_side_scan_candidates(
        candidates, contrast, thresholds.shadow, frame->distances, frame->metres_per_ping);
    std::vector<TargetDetection> targets;
    for (const CandidateGroup& group : groups) {
        if (auto target =
                side_scan_group_target(candidates, group, wing, *frame, thresholds.target)) {
            targets.push_back(std::move(*target));
        }
    }
    return targets;
}

} // namespace kestrune
