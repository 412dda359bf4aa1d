/*
 * Turns side-scan pings into a picture with the water column cut away. Slant ranges are mapped to
 * ground distance by Pythagoras, with the tracked first-return distance taken as the height above
 * the bottom. The work has two stages: a preparation that tracks the bottom, builds a profile per
 * side and computes gain-corrected ground-range rows, and a drawing stage that applies tone, nadir
 * blend and colours. The preparation can be kept in a cache shared between calls, so drawing must
 * not alter it. Each side is prepared separately, but all share one row count, half width and
 * metres per pixel.
 */
#include "imaging/water_column_picture.hpp"

#include "imaging/intensity.hpp"
#include "imaging/water_column_common.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <utility>

// The stitched picture whose water column is removed: each wing cut at its first return and
// re-spaced in ground range.
namespace kestrune {
namespace {

using namespace water_column_common;

constexpr std::size_t kRowBlock = 16;
constexpr Rgb kBackground{5, 10, 20};

constexpr double kHistogramRatio = 2.3;
constexpr std::size_t kHistogramBins = kRangeGainBins;
// Bin i is centred at (i + 0.5) / bins * 2.3 altitudes from the centre line. With 240 bins, bin
// 104 sits at 1.00 and bin 186 at 1.79 altitudes, which bounds the reference zone.
constexpr std::size_t kReferenceFirstBin = 104;
constexpr std::size_t kReferenceLastBin = 186;
constexpr double kGainFadeEndRatio = 1.8;
constexpr double kTamingRatio = 0.8;
// With 8 values the p10 index is 8 / 10 = 0 and the p90 index is 72 / 10 = 7, the two ends of the
// sorted band. A row with fewer values gets no band and so no taming.
constexpr std::size_t kMinimumBandValues = 8;
constexpr double kNadirFillNear = 0.35355339059327373; // sqrt(2) / 4
constexpr double kNadirFillFar = 0.565685424949238;    // 2 sqrt(2) / 5
constexpr std::uint64_t kFillSmoothingRows = 24;

// One side's ground-range rows before the tone, and the p10 and p90 of each row's band.
struct RemovedRows {
    // Indexed by picture row, then by column counted outwards from the centre line. Zero marks a
    // pixel the ping has no sample for.
    std::vector<std::vector<float>> values;
    // Empty for a row with too few positive values in its band.
    std::vector<std::optional<std::pair<float, float>>> bands;
};

// One removed side drawn into the picture: ground-range rows, angle gains, near-nadir taming,
// display values, nadir blend and the colour map.
class RemovedSide {
  public:
    RemovedSide(const SideProfile& profile, std::uint64_t rows, std::uint64_t half, double m,
                double s, const ImageTuning& tuning)
        : profile_(profile), geometry_{profile.pings.size(), rows, profile.distances, m},
          half_(half), m_(m), s_(s), tuning_(tuning), values_(rows) {}

    // The rows before the tone: in ground range, with the angle gains, and their band levels.
    RemovedRows before_tone() {
        // The order matters: the angle gains are measured on finished ground-range rows, and the
        // band levels must come from rows that already carry those gains, since display_row()
        // compares the two.
        for_rows([&](std::uint64_t r) {
            values_[r].assign(half_, 0.0F);
            ground_range_row(r);
        });
        apply_angle_gains();
        std::vector<std::optional<std::pair<float, float>>> bands = band_levels();
        return RemovedRows{std::move(values_), std::move(bands)};
    }

    // Draws from a copy of the rows, made row by row on the pool: a kept preparation is shared.
    void draw(const RemovedRows& rows, RgbPicture& picture, const WaterColumnSide& side,
              std::string_view colormap) {
        for_rows([&](std::uint64_t r) {
            values_[r] = rows.values[r];
            display_row(r, rows.bands[r]);
        });
        // The fill level of a row averages display values of its neighbours too, so each row must
        // have passed display_row() before this call, and the blend may only start once the levels
        // are complete.
        const std::vector<float> fill = nadir_fill_levels();
        for_rows([&](std::uint64_t r) { blend_nadir_row(geometry_, fill, values_[r], r); });
        paint(picture, side, colormap);
    }

  private:
    // Blocks of rows run on the pool at the same time, so a body may write only to what belongs to
    // its own row r.
    template <class Body> void for_rows(Body&& body) const {
        parallel_for_blocks(values_.size(), kRowBlock, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r) {
                body(r);
            }
        });
    }

    double altitude(std::uint64_t r) const {
        return profile_.distances[water_column_row_ping(geometry_, r)];
    }

    // Fills row r by asking, for each pixel centre, which sample lies at that ground distance.
    // With a = 10 m, m = 0.1, s = 0.05 and f = 200, pixel j = 74 has g = 7.45 m and a slant range
    // of 12.47 m, or 249.4 samples. That gives p = 49.4, so samples 249 and 250 are mixed with
    // weights 0.6 and 0.4. The gains are indexed from the first return, hence gain(49) and
    // gain(50).
    void ground_range_row(std::uint64_t r) {
        const std::uint64_t k = water_column_row_ping(geometry_, r);
        const double a = profile_.distances[k];
        const std::uint64_t f = profile_.first_return_samples[k];
        const auto& x = profile_.pings[k].samples;
        const auto gain = [&](std::uint64_t i) {
            return i < profile_.gains.size() ? profile_.gains[i] : 1.0F;
        };
        std::vector<float>& row = values_[r];
        // p grows with j (m > 0), so the first pixel past the ping's end ends the row.
        for (std::uint64_t j = 0; j < half_; ++j) {
            const double g = (static_cast<double>(j) + 0.5) * m_;
            // f is a rounded, capped sample number, so the first pixels can land slightly before
            // it; clamping to 0 makes them take the first return itself.
            const double p = std::max(0.0, std::sqrt(a * a + g * g) / s_ - static_cast<double>(f));
            // Tested before the cast below, so that only a value within the ping's length is
            // turned into an integer. The remaining pixels keep the zero they were assigned.
            if (!(p < static_cast<double>(x.size()))) {
                break;
            }
            const auto i = static_cast<std::uint64_t>(p);
            const double t = p - static_cast<double>(i);
            const std::uint64_t q = f + i;
            if (q >= x.size()) {
                break;
            }
            const double near = static_cast<double>(x[q]) * gain(i);
            // The last sample has no neighbour to mix with and is used as it is.
            if (q + 1 < x.size()) {
                const double far = static_cast<double>(x[q + 1]) * gain(i + 1);
                row[j] = static_cast<float>((1.0 - t) * near + t * far);
            } else {
                row[j] = static_cast<float>(near);
            }
        }
    }

    // Evens out the brightness change with the viewing angle, measured over sampled rows and
    // columns against the bins between about 1 and 1.8 altitudes out.
    void apply_angle_gains() {
        const std::uint64_t rows = values_.size();
        // Sampling keeps the cost bounded: 1000 rows give a step of 5 and so 200 sampled rows. Up
        // to 399 rows the step is 1 and each row is read.
        const std::uint64_t step = std::max<std::uint64_t>(1, rows / 200);
        std::array<std::vector<float>, kHistogramBins> bins;
        for (std::uint64_t r = 0; r < rows; r += step) {
            const double a = altitude(r);
            const std::uint64_t reach = std::min(half_, floor_count(a * kHistogramRatio / m_));
            // The column stride grows with the altitude in pixels: at 600 pixels it is 5, so the
            // 1380 columns out to 2.3 altitudes yield 276 samples.
            const std::uint64_t stride = std::max<std::uint64_t>(1, floor_count(a / m_ / 120.0));
            for (std::uint64_t j = 0; j < reach; j += stride) {
                const std::uint64_t bin =
                    floor_count((static_cast<double>(j) + 0.5) * m_ / a / kHistogramRatio *
                                static_cast<double>(kHistogramBins));
                const float value = values_[r][j];
                // Zeros are pixels without data and would drag the medians down. The bin check
                // guards the array against rounding at the outer edge.
                if (bin < kHistogramBins && value > 0.0F) {
                    bins[bin].push_back(value);
                }
            }
        }
        std::array<std::optional<float>, kHistogramBins> medians;
        for (std::size_t i = 0; i < kHistogramBins; ++i) {
            medians[i] = upper_median(std::move(bins[i]));
        }
        std::vector<float> reference_medians;
        for (std::size_t i = kReferenceFirstBin; i <= kReferenceLastBin; ++i) {
            if (medians[i]) {
                reference_medians.push_back(*medians[i]);
            }
        }
        // A median of bin medians, so a bin crowded with samples weighs no more than a sparse one.
        // Without a positive reference the rows stay as they are.
        const std::optional<float> reference = upper_median(std::move(reference_medians));
        if (!reference || !(*reference > 0.0F)) {
            return;
        }
        std::vector<float> table(kHistogramBins);
        for (std::size_t i = 0; i < kHistogramBins; ++i) {
            double sum = 0.0;
            std::size_t present = 0;
            // Averages the medians of up to seven neighbouring bins, fewer at the ends or where
            // bins are empty, so that a single odd bin does not leave a stripe along the track.
            for (std::size_t b = i > 3 ? i - 3 : 0; b <= std::min<std::size_t>(239, i + 3); ++b) {
                if (medians[b]) {
                    sum += *medians[b];
                    ++present;
                }
            }
            // With no median nearby the mean becomes the reference itself, which makes the ratio 1
            // and leaves the brightness alone.
            const double mean = present == 0 ? *reference : sum / static_cast<double>(present);
            const float ratio =
                std::clamp(static_cast<float>(*reference / std::max(mean, 0.000001)), 0.2F, 5.0F);
            const double position = (static_cast<double>(i) + 0.5) /
                                    static_cast<double>(kHistogramBins) * kHistogramRatio;
            // The weight is 1 up to 1.0 altitudes and falls to 0 at 1.8; at 1.4 it is 0.5. The
            // gain thus fades towards 1 farther out instead of ending in a visible edge.
            const auto w =
                static_cast<float>(std::clamp((kGainFadeEndRatio - position) / 0.8, 0.0, 1.0));
            table[i] = smoothstep_weight(w) * (ratio - 1.0F) + 1.0F;
        }
        for_rows([&](std::uint64_t r) { apply_row_range_gain(geometry_, table, values_[r], r); });
    }

    // p10 and p90 of the positive values between 0.8 and 1.5 altitudes out, per row.
    std::vector<std::optional<std::pair<float, float>>> band_levels() const {
        std::vector<std::optional<std::pair<float, float>>> bands(values_.size());
        parallel_for_blocks(values_.size(), kRowBlock, [&](std::size_t begin, std::size_t end) {
            std::vector<float> band;
            for (std::uint64_t r = begin; r < end; ++r) {
                const double a = altitude(r);
                const std::uint64_t lo = std::min(half_, floor_count(a * 0.8 / m_));
                // With a = 10 m and m = 0.1 the band spans about columns 80 to 150. Where the
                // picture ends before the band starts, lo and hi both become half_ and the band is
                // empty.
                const std::uint64_t hi = std::max(lo, std::min(half_, floor_count(a * 1.5 / m_)));
                band.clear();
                for (std::uint64_t j = lo; j < hi; ++j) {
                    if (values_[r][j] > 0.0F) {
                        band.push_back(values_[r][j]);
                    }
                }
                if (band.size() < kMinimumBandValues) {
                    continue;
                }
                std::sort(band.begin(), band.end());
                bands[r] = std::pair{band[band.size() / 10], band[band.size() * 9 / 10]};
            }
        });
        return bands;
    }

    // Pulls pixels near the centre towards the row's own band, then maps them to display values.
    // With p10 = 100 and p90 = 400, a value of 1000 has the target 400, a value of 50 the target
    // 100 - 0.3 * 50 = 85, and 250 stays 250. The pull is full up to 0.55 altitudes, where (0.8 -
    // x) * 4 reaches 1, and ends at 0.8, so it joins the untouched part without a step.
    void display_row(std::uint64_t r, const std::optional<std::pair<float, float>>& band) {
        const double a = altitude(r);
        for (std::uint64_t j = 0; j < half_; ++j) {
            float v = values_[r][j];
            const double x = (static_cast<double>(j) + 0.5) * m_ / a;
            if (band && x < kTamingRatio && band->second > 0.0F) {
                const auto [p10, p90] = *band;
                const float target = v > p90 ? p90 : (v >= p10 ? v : p10 - 0.3F * (p10 - v));
                const auto w = static_cast<float>(std::clamp((kTamingRatio - x) * 4.0, 0.0, 1.0));
                v = v + (target - v) * smoothstep_weight(w);
            }
            values_[r][j] =
                v > 0.0F ? tone_map_sample(v, profile_.low, profile_.high, kDisplayPower, tuning_)
                         : 0.0F;
        }
    }

    // The mean display value where the slant distance is about 2 to 3 times the ground
    // distance, smoothed over 49 rows.
    std::vector<float> nadir_fill_levels() const {
        const std::uint64_t rows = values_.size();
        std::vector<double> levels(rows, 0.0);
        for_rows([&](std::uint64_t r) {
            const double a = altitude(r);
            // With a = 10 m and m = 0.1, lo is 35 and hi is 57, so columns 35 to 56 are averaged.
            // The clamps keep at least one column inside the row, even when the zone lies beyond
            // its edge; this needs half_ to be at least 1.
            const std::uint64_t lo = std::min(half_ - 1, floor_count(a * kNadirFillNear / m_));
            const std::uint64_t far =
                saturating_cast<std::uint64_t>(std::floor(a * kNadirFillFar / m_) + 1.0);
            const std::uint64_t hi = std::min(half_, std::max(lo + 1, std::min(half_, far)));
            double sum = 0.0;
            for (std::uint64_t j = lo; j < hi; ++j) {
                sum += values_[r][j];
            }
            levels[r] = hi > lo ? sum / static_cast<double>(hi - lo) : 0.0;
        });
        // prefix[r] is the sum of the levels before row r, so each window sum is one subtraction
        // whatever its length.
        std::vector<double> prefix(rows + 1, 0.0);
        for (std::uint64_t r = 0; r < rows; ++r) {
            prefix[r + 1] = prefix[r] + levels[r];
        }
        std::vector<float> smoothed(rows);
        for (std::uint64_t r = 0; r < rows; ++r) {
            // The window shrinks at the picture's ends and the divisor follows it: row 10 averages
            // rows 0 to 34, which is 35 rows.
            const std::uint64_t first = r > kFillSmoothingRows ? r - kFillSmoothingRows : 0;
            const std::uint64_t last = std::min(rows - 1, r + kFillSmoothingRows);
            smoothed[r] = static_cast<float>((prefix[last + 1] - prefix[first]) /
                                             static_cast<double>(last - first + 1));
        }
        return smoothed;
    }

    // Rows are painted apart: each writes its own picture row only.
    void paint(RgbPicture& picture, const WaterColumnSide& side, std::string_view colormap) {
        const double trim = tuning_.centre_trim;
        const std::array<Rgb, 256> colours = palette_levels(colormap);
        parallel_for_blocks(values_.size(), kRowBlock, [&](std::size_t begin, std::size_t end) {
            std::vector<std::uint8_t> bytes(half_);
            for (std::uint64_t r = begin; r < end; ++r) {
                const double a = altitude(r);
                for (std::uint64_t j = 0; j < half_; ++j) {
                    bytes[j] = unit_byte(values_[r][j]);
                }
                const std::vector<std::uint8_t> smoothed = smooth_row_adaptive(bytes);
                for (std::uint64_t j = 0; j < half_; ++j) {
                    // A positive trim leaves the background showing at the centre: with a trim of
                    // 0.2 and an altitude of 10 m, pixels whose centre is less than 2 m out are
                    // skipped.
                    if (trim > 0.0 && a * trim > (static_cast<double>(j) + 0.5) * m_) {
                        continue;
                    }
                    // u is the distance in columns from the centre line, mirrored when the far
                    // range belongs there. Port counts leftwards and starboard rightwards: with
                    // half_ = 500, u = 0 is column 499 for port and 500 for starboard.
                    const std::uint64_t u = side.near_range_at_centre ? j : half_ - 1 - j;
                    const std::uint64_t column = side.port ? half_ - 1 - u : half_ + u;
                    put_pixel(picture, column, r, colours[smoothed[j]]);
                }
            }
        });
    }

    const SideProfile& profile_;
    WaterColumnRows geometry_;
    std::uint64_t half_;
    double m_;
    double s_;
    const ImageTuning& tuning_;
    std::vector<std::vector<float>> values_;
};

} // namespace

// Takes a starting value so that the maximum can be carried from one side to the next.
std::uint64_t widest_ping_samples(std::span<const SonarPing> pings, std::uint64_t start) {
    for (const SonarPing& ping : pings) {
        start = std::max<std::uint64_t>(start, ping.samples.size());
    }
    return start;
}

// Returns a copy with the nearest sample first, cut to the ping's stated range. A range of 50 m at
// a spacing of 0.05 m keeps 1000 samples of a ping that holds 1200. A missing range or a spacing
// that is not positive keeps them all.
SonarPing prepare_side_ping(const SonarPing& ping, bool far_range_first) {
    std::uint64_t n = ping.samples.size();
    if (ping.range_m && ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F) {
        n = std::min(
            n, saturating_cast<std::uint64_t>(std::round(*ping.range_m / *ping.sample_spacing_m)));
    }
    SonarPing copy;
    copy = ping;
    if (far_range_first) {
        // Reading from the back turns the order round and makes the cut fall on the far samples,
        // which are stored first here.
        copy.samples.assign(ping.samples.rbegin(),
                            ping.samples.rbegin() + static_cast<std::ptrdiff_t>(n));
    } else {
        copy.samples.resize(n);
    }
    return copy;
}

// Gathers what later steps need of one side. The order is fixed: the first returns index the
// gains, and the display levels are measured with the gains already flattened. spacing_m is the
// one spacing used for the whole picture, not each ping's own.
SideProfile build_side_profile(const WaterColumnSide& side, const FirstReturnTrack& track,
                               double spacing_m, const ImageTuning& tuning) {
    SideProfile profile;
    profile.pings.reserve(side.drawn_pings.size());
    for (const SonarPing* ping : side.drawn_pings) {
        profile.pings.push_back(prepare_side_ping(*ping, side.far_range_first));
    }
    profile.distances = track.distances;
    const std::size_t n = std::min(profile.pings.size(), profile.distances.size());
    profile.first_return_samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t count = profile.pings[i].samples.size();
        const auto sample =
            saturating_cast<std::uint64_t>(std::round(profile.distances[i] / spacing_m));
        // Keeps at least two samples from the first return on, where the ping has them: a distance
        // of 10 m at 0.05 m is sample 200, but a ping of 150 samples gets 148. Pings of two
        // samples or fewer start at 0.
        profile.first_return_samples.push_back(std::min(sample, count > 2 ? count - 2 : 0));
    }
    // These pointers refer to profile.pings, which must not grow or shrink while they are in use.
    const std::vector<const SonarPing*> prepared = refs_of(profile.pings);
    profile.gains = column_gain_profile(prepared, profile.first_return_samples, tuning);
    if (!profile.first_return_samples.empty()) {
        // The gains right after the first return are distorted by the return itself.
        std::vector<std::uint64_t> sorted = profile.first_return_samples;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        // A median first return of 210 gives 25 + 11 = 36, so entries 0 to 35 take the value of
        // entry 36. A gain profile too short for that is left unchanged.
        const std::uint64_t flat =
            floor_count(static_cast<double>(*middle) * 0.12) + 11; // first kept entry
        if (flat < profile.gains.size()) {
            std::fill(profile.gains.begin(), profile.gains.begin() + static_cast<long>(flat),
                      profile.gains[flat]);
        }
    }
    const DisplayLevels levels =
        intensity_levels(prepared, profile.first_return_samples, profile.gains, tuning);
    profile.low = levels.low;
    profile.high = levels.high;
    return profile;
}

namespace {

// What decides a removal before the tone: the sides' pings and drawing, the picture's limits
// and the tuning at rest.
struct RemovalKey {
    struct Side {
        std::vector<const SonarPing*> tracked_pings;
        std::vector<const SonarPing*> drawn_pings;
        bool far_range_first = false;
        bool port = false;
        bool near_range_at_centre = true;

        friend bool operator==(const Side&, const Side&) = default;
    };
    std::vector<Side> sides;
    std::uint32_t max_width = 0;
    std::uint32_t max_rows = 0;
    ImageTuning tuning;

    friend bool operator==(const RemovalKey&, const RemovalKey&) = default;
};

RemovalKey removal_key(std::span<const WaterColumnSide* const> used, std::uint32_t max_width,
                       std::uint32_t max_rows, const ImageTuning& tuning) {
    RemovalKey key{{}, max_width, max_rows, without_tone(tuning)};
    for (const WaterColumnSide* side : used) {
        key.sides.push_back({side->tracked_pings, side->drawn_pings, side->far_range_first,
                             side->port, side->near_range_at_centre});
    }
    return key;
}

} // namespace

// A larger preparation is drawn from but not kept: a preview should not hold a second copy of
// a long recording.
constexpr std::uint64_t kKeptRemovalBytes = std::uint64_t{128} << 20;

// What drawing needs from a preparation. It is shared as const, possibly by several callers at
// once. The tracks are kept because the report is counted from them even when no new tracking is
// done.
struct RemovalCache::Prepared {
    RemovalKey key;
    std::uint64_t bytes = 0; // of the profiles' samples and the rows
    std::vector<FirstReturnTrack> tracks;
    std::vector<SideProfile> profiles;
    std::vector<RemovedRows> rows_before_tone;
    std::uint64_t rows = 0;
    std::uint64_t half = 0;
    double m = 0.0;
    double s = 0.0;
};

// The returned pointer shares ownership, so a caller can go on drawing from it after keep() has
// put another preparation in its place.
std::shared_ptr<const RemovalCache::Prepared> RemovalCache::last() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

// Holds one preparation at a time; the previous one is freed when its last user lets go.
void RemovalCache::keep(std::shared_ptr<const Prepared> prepared) {
    const std::lock_guard lock(mutex_);
    last_ = std::move(prepared);
}

namespace {

// Does the costly stage and fails with a text when there is no spacing, no usable bottom track or
// no ground reach. `used` must not be empty, as its first side supplies the spacing for all of
// them.
Result<RemovalCache::Prepared> prepare_removal(std::span<const WaterColumnSide> sides,
                                               std::span<const WaterColumnSide* const> used,
                                               std::uint32_t max_width, std::uint32_t max_rows,
                                               const ImageTuning& tuning) {
    const double s = side_spacing(*used.front());
    // One ping with a spacing on any side is enough to go on.
    const bool spacing_given = std::any_of(sides.begin(), sides.end(), [](const auto& side) {
        return std::any_of(side.tracked_pings.begin(), side.tracked_pings.end(),
                           [](const SonarPing* p) { return p->sample_spacing_m.has_value(); });
    });
    if (!spacing_given) {
        return fail(
            "the file does not give the sample spacing, so ranges cannot be converted to metres");
    }
    std::vector<FirstReturnTrack> tracks = track_sides(used);
    if (const auto failing = first_untrackable_track(tracks)) {
        const FirstReturnTrack& track = tracks[*failing];
        const auto& pings = used[*failing]->tracked_pings;
        const bool any_depth = std::any_of(
            pings.begin(), pings.end(), [](const SonarPing* p) { return has_sounder_depth(*p); });
        return fail(fmt::format("no bottom return could be tracked ({} of {} pings{})",
                                track.tracked + track.bridged, track.distances.size(),
                                any_depth ? "" : ", no sounder depth in this file"));
    }

    // The sides are independent until they share the picture's size.
    std::vector<SideProfile> profiles(used.size());
    parallel_for_each_index(used.size(), [&](std::size_t i) {
        profiles[i] = build_side_profile(*used[i], tracks[i], s, tuning);
    });
    std::uint64_t most_pings = 0;
    std::uint64_t widest = 0;
    for (const SideProfile& profile : profiles) {
        most_pings = std::max<std::uint64_t>(most_pings, profile.pings.size());
        widest = widest_ping_samples(profile.pings, widest);
    }
    const std::uint64_t rows =
        std::max<std::uint64_t>(std::min<std::uint64_t>(max_rows, most_pings), 1);
    // An odd max_width loses a column: 1001 gives 500 per side. The floor of 2 keeps half - 1 at 1
    // or more for the division below; the picture is then 4 columns wide even if max_width is
    // smaller.
    std::uint64_t half = std::min<std::uint64_t>(widest, max_width / 2);
    if (half < 3) {
        half = 2;
    }

    // The ground reach of the 98th-percentile ping sets the resolution.
    std::vector<double> reaches;
    for (const SideProfile& profile : profiles) {
        const std::size_t n = std::min(profile.pings.size(), profile.distances.size());
        for (std::size_t i = 0; i < n; ++i) {
            const double slant = static_cast<double>(profile.pings[i].samples.size()) * s;
            const double d = profile.distances[i];
            // 2000 samples at 0.05 m reach 100 m of slant range; 10 m above the bottom that is
            // 99.5 m of ground. A ping that ends before its first return counts as 0.
            const double reach = std::sqrt(std::max(0.0, slant * slant - d * d));
            if (std::isfinite(reach)) {
                reaches.push_back(reach);
            }
        }
    }
    if (reaches.empty()) {
        return fail("the swath is not wider than the water depth");
    }
    std::sort(reaches.begin(), reaches.end());
    // With 101 reaches this picks index 98, so a few unusually long pings do not coarsen the whole
    // picture; what they hold beyond the edge is not drawn. A reach of 99.5 m with half = 500
    // gives about 0.2 m per pixel.
    const double v = reaches[(reaches.size() - 1) * 98 / 100];
    if (!(v > 0.0)) {
        return fail("the swath is not wider than the water depth");
    }
    const double m = v / static_cast<double>(half - 1);

    RemovalCache::Prepared prepared;
    prepared.key = removal_key(used, max_width, max_rows, tuning);
    prepared.rows_before_tone.resize(used.size());
    parallel_for_each_index(used.size(), [&](std::size_t i) {
        prepared.rows_before_tone[i] =
            RemovedSide(profiles[i], rows, half, m, s, tuning).before_tone();
    });
    for (const SideProfile& profile : profiles) {
        for (const SonarPing& ping : profile.pings) {
            prepared.bytes += ping.samples.size() * sizeof(std::uint16_t);
        }
    }
    // Two sides of 4000 rows and 2000 columns take 64,000,000 bytes here; 4000 pings of 2000
    // samples per side add 32,000,000, and the total is still small enough to be kept.
    prepared.bytes += prepared.rows_before_tone.size() * rows * half * sizeof(float);
    prepared.tracks = std::move(tracks);
    prepared.profiles = std::move(profiles);
    prepared.rows = rows;
    prepared.half = half;
    prepared.m = m;
    prepared.s = s;
    return prepared;
}

} // namespace

// Reuses the cached preparation when its key matches, so a change of the colour map alone only
// redraws. Without a cache each call prepares afresh.
Result<RemovedWaterColumn> remove_water_column(std::span<const WaterColumnSide> sides,
                                               std::string_view colormap, std::uint32_t max_width,
                                               std::uint32_t max_rows, const ImageTuning& tuning,
                                               RemovalCache* cache) {
    const std::vector<const WaterColumnSide*> used = used_sides(sides);
    if (used.empty()) {
        return fail("no side scan pings");
    }
    std::shared_ptr<const RemovalCache::Prepared> prepared =
        cache != nullptr ? cache->last() : nullptr;
    if (!prepared || prepared->key != removal_key(used, max_width, max_rows, tuning)) {
        Result<RemovalCache::Prepared> made =
            prepare_removal(sides, used, max_width, max_rows, tuning);
        // A failed preparation is not stored, so an earlier one stays in the cache.
        if (!made) {
            return fail(std::move(made.error()));
        }
        prepared = std::make_shared<const RemovalCache::Prepared>(std::move(*made));
        if (cache != nullptr && prepared->bytes <= kKeptRemovalBytes) {
            cache->keep(prepared);
        }
    }
    const std::uint64_t rows = prepared->rows;
    const std::uint64_t half = prepared->half;
    const double m = prepared->m;
    const double s = prepared->s;
    const std::vector<FirstReturnTrack>& tracks = prepared->tracks;

    RemovedWaterColumn out;
    out.picture.width = static_cast<std::uint32_t>(2 * half);
    out.picture.height = static_cast<std::uint32_t>(rows);
    // One row of the background, copied into every row.
    const std::size_t row_bytes = std::size_t{out.picture.width} * 3;
    std::vector<std::uint8_t> background(row_bytes);
    for (std::size_t i = 0; i < row_bytes; i += 3) {
        background[i] = kBackground.red;
        background[i + 1] = kBackground.green;
        background[i + 2] = kBackground.blue;
    }
    out.picture.pixels.resize(row_bytes * rows);
    parallel_for_blocks(rows, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            std::copy(background.begin(), background.end(),
                      out.picture.pixels.begin() + static_cast<std::ptrdiff_t>(r * row_bytes));
        }
    });
    // Each call builds a fresh RemovedSide, which works on its own copy of the rows and leaves the
    // shared preparation untouched.
    const auto draw = [&](std::size_t i) {
        RemovedSide(prepared->profiles[i], rows, half, m, s, tuning)
            .draw(prepared->rows_before_tone[i], out.picture, *used[i], colormap);
    };
    // A side paints only its own half of the picture: the port and the starboard side draw at
    // once, sides that share a half one after the other.
    if (used.size() == 2 && used[0]->port != used[1]->port) {
        parallel_for_each_index(used.size(), draw);
    } else {
        for (std::size_t i = 0; i < used.size(); ++i) {
            draw(i);
        }
    }
    out.report.requested = WaterColumn::remove;
    out.report.applied = WaterColumn::remove;
    out.report.map = WaterColumn::remove;
    out.report.metres_per_pixel = m;
    count_tracks(tracks, out.report);
    return out;
}

} // namespace kestrune
