#include "imaging/water_column_picture.hpp"

#include "imaging/intensity.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/diagnostics.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <utility>

// The stitched pictures whose water column is removed (re-spaced in ground range) or filled
// from a downscan channel.
namespace kestrune {
namespace {

constexpr double kDefaultSpacingM = 0.01;
constexpr float kDisplayPower = 0.65F;
constexpr std::size_t kRowBlock = 16;
constexpr Rgb kBackground{5, 10, 20};

constexpr double kHistogramRatio = 2.3;
constexpr std::size_t kHistogramBins = kRangeGainBins;
constexpr std::size_t kReferenceFirstBin = 104;
constexpr std::size_t kReferenceLastBin = 186;
constexpr double kGainFadeEndRatio = 1.8;
constexpr double kTamingRatio = 0.8;
constexpr std::size_t kMinimumBandValues = 8;
constexpr double kNadirFillNear = 0.35355339059327373; // sqrt(2) / 4
constexpr double kNadirFillFar = 0.565685424949238;    // 2 sqrt(2) / 5
constexpr std::uint64_t kFillSmoothingRows = 24;

constexpr std::size_t kMinimumDownscanPings = 8;
constexpr std::uint64_t kNearestPingLimitMs = 1500;
constexpr std::uint64_t kLevelBlockRows = 128;
constexpr double kFillDepthShare = 0.985;

// The element at index len / 2 of the sorted values; values that are not numbers take no part.
std::optional<float> upper_median(std::vector<float> values) {
    std::erase_if(values, [](float v) { return std::isnan(v); });
    if (values.empty()) {
        return std::nullopt;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::vector<const SonarPing*> refs_of(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    out.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        out.push_back(&ping);
    }
    return out;
}

// The sides that take part: those with drawn pings, in order.
std::vector<const WaterColumnSide*> used_sides(std::span<const WaterColumnSide> sides) {
    std::vector<const WaterColumnSide*> used;
    for (const WaterColumnSide& side : sides) {
        if (side.drawn_pings.empty()) {
            continue;
        }
        check_invariant(side.tracked_pings.size() == side.drawn_pings.size(),
                        "a water-column side needs one drawn ping per tracked ping");
        used.push_back(&side);
    }
    return used;
}

// The one spacing every side is resampled at: the first tracked ping's, else 0.01 m.
double side_spacing(const WaterColumnSide& side) {
    const std::optional<float> spacing = side.tracked_pings.front()->sample_spacing_m;
    return spacing && *spacing > 0.0F ? static_cast<double>(*spacing) : kDefaultSpacingM;
}

std::vector<FirstReturnTrack> track_sides(std::span<const WaterColumnSide* const> used) {
    std::vector<PingGroup> groups;
    groups.reserve(used.size());
    for (const WaterColumnSide* side : used) {
        groups.push_back(PingGroup{side->tracked_pings, side->far_range_first});
    }
    return track_first_returns(groups);
}

// The counts of the plan, summed over the tracks.
void count_tracks(std::span<const FirstReturnTrack> tracks, WaterColumnReport& report) {
    for (const FirstReturnTrack& track : tracks) {
        report.pings += track.distances.size();
        report.tracked += track.tracked + track.bridged;
    }
    report.carried = report.pings - report.tracked;
}

float smoothstep_weight(float w) {
    return (3.0F - 2.0F * w) * w * w;
}

std::uint8_t unit_byte(float value) {
    return saturating_cast<std::uint8_t>(std::clamp(value, 0.0F, 1.0F) * 255.0F);
}

void put_pixel(RgbPicture& picture, std::uint64_t column, std::uint64_t row, Rgb colour) {
    std::uint8_t* pixel = &picture.pixels[(row * picture.width + column) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

std::uint64_t floor_count(double value) {
    return saturating_cast<std::uint64_t>(std::floor(value));
}

// One side's ground-range rows before the tone, and the p10 and p90 of each row's band.
struct RemovedRows {
    std::vector<std::vector<float>> values;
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
        const std::vector<float> fill = nadir_fill_levels();
        for_rows([&](std::uint64_t r) { blend_nadir_row(geometry_, fill, values_[r], r); });
        paint(picture, side, colormap);
    }

  private:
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
            const double p = std::max(0.0, std::sqrt(a * a + g * g) / s_ - static_cast<double>(f));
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
        const std::uint64_t step = std::max<std::uint64_t>(1, rows / 200);
        std::array<std::vector<float>, kHistogramBins> bins;
        for (std::uint64_t r = 0; r < rows; r += step) {
            const double a = altitude(r);
            const std::uint64_t reach = std::min(half_, floor_count(a * kHistogramRatio / m_));
            const std::uint64_t stride = std::max<std::uint64_t>(1, floor_count(a / m_ / 120.0));
            for (std::uint64_t j = 0; j < reach; j += stride) {
                const std::uint64_t bin =
                    floor_count((static_cast<double>(j) + 0.5) * m_ / a / kHistogramRatio *
                                static_cast<double>(kHistogramBins));
                const float value = values_[r][j];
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
        const std::optional<float> reference = upper_median(std::move(reference_medians));
        if (!reference || !(*reference > 0.0F)) {
            return;
        }
        std::vector<float> table(kHistogramBins);
        for (std::size_t i = 0; i < kHistogramBins; ++i) {
            double sum = 0.0;
            std::size_t present = 0;
            for (std::size_t b = i > 3 ? i - 3 : 0; b <= std::min<std::size_t>(239, i + 3); ++b) {
                if (medians[b]) {
                    sum += *medians[b];
                    ++present;
                }
            }
            const double mean = present == 0 ? *reference : sum / static_cast<double>(present);
            const float ratio =
                std::clamp(static_cast<float>(*reference / std::max(mean, 0.000001)), 0.2F, 5.0F);
            const double position = (static_cast<double>(i) + 0.5) /
                                    static_cast<double>(kHistogramBins) * kHistogramRatio;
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
        std::vector<double> prefix(rows + 1, 0.0);
        for (std::uint64_t r = 0; r < rows; ++r) {
            prefix[r + 1] = prefix[r] + levels[r];
        }
        std::vector<float> smoothed(rows);
        for (std::uint64_t r = 0; r < rows; ++r) {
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
                    if (trim > 0.0 && a * trim > (static_cast<double>(j) + 0.5) * m_) {
                        continue;
                    }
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

// The downscan channel ready for the fill: in time order, capped at the recorded range, with
// its own first returns, column gains and display levels.
struct PreparedDownscan {
    std::vector<SonarPing> pings;
    std::vector<std::uint64_t> times;
    std::vector<std::optional<double>> found_m;
    std::vector<double> track_m;
    std::vector<float> gains;
    double spacing_m = kDefaultSpacingM;
    float low = 0.0F;
    float high = 1.0F;
};

Result<PreparedDownscan> prepare_downscan(const DownscanSource& source, const ImageTuning& tuning) {
    std::vector<const SonarPing*> ordered = source.pings;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SonarPing* a, const SonarPing* b) {
        return a->time_ms < b->time_ms;
    });
    if (ordered.size() < kMinimumDownscanPings) {
        return fail("too few downscan pings");
    }
    PreparedDownscan out;
    const std::optional<float> spacing = ordered.front()->sample_spacing_m;
    if (spacing && *spacing > 0.0F) {
        out.spacing_m = static_cast<double>(*spacing);
    }
    out.pings.reserve(ordered.size());
    for (const SonarPing* ping : ordered) {
        out.pings.push_back(prepare_side_ping(*ping, false));
        out.times.push_back(ping->time_ms);
    }
    const std::array<PingGroup, 1> group{PingGroup{ordered, false}};
    out.track_m = std::move(track_first_returns(group).front().distances);
    out.found_m.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const double expected = has_sounder_depth(*ordered[i])
                                    ? static_cast<double>(ordered[i]->depth_m)
                                    : out.track_m[i];
        const std::optional<double> edge =
            find_bottom_edge(out.pings[i].samples, expected, out.spacing_m);
        out.found_m.push_back(edge ? std::optional(*edge * out.spacing_m) : std::nullopt);
    }
    const std::vector<const SonarPing*> prepared = refs_of(out.pings);
    const std::vector<std::uint64_t> starts(prepared.size(), 0);
    out.gains = column_gain_profile(prepared, starts, tuning);
    const DisplayLevels levels = intensity_levels(prepared, starts, out.gains, tuning);
    out.low = levels.low;
    out.high = levels.high;
    return out;
}

// Samples of the downscan ping's transmit ringdown to leave out: up to where the near samples
// fall below a tenth of the ringdown peak, when the peak stands out over the bottom's level.
std::uint64_t ringdown_skip(std::span<const std::uint16_t> x, double cj) {
    const std::uint64_t ao = floor_count(cj);
    const std::uint64_t m = std::min<std::uint64_t>(ao / 8, x.size());
    if (m < 16) {
        return 0;
    }
    const std::uint64_t win = std::min<std::uint64_t>(m, 400);
    const std::uint16_t peak = *std::max_element(x.begin(), x.begin() + static_cast<long>(win));
    const std::uint64_t band_first = ao - ao / 3;
    const std::uint64_t band_end = std::min<std::uint64_t>(x.size(), ao);
    float level = 4.0F;
    if (band_first < band_end) {
        std::vector<float> band(x.begin() + static_cast<long>(band_first),
                                x.begin() + static_cast<long>(band_end));
        level = 4.0F * std::max(*upper_median(std::move(band)), 1.0F);
    }
    if (level > static_cast<float>(peak)) {
        return 0;
    }
    const std::uint64_t last = std::max<std::uint64_t>(win, 9) - 8;
    std::uint64_t c = 0;
    for (; c < last; ++c) {
        std::uint64_t sum = 0;
        for (std::uint64_t i = c; i < c + 8; ++i) {
            sum += x[i];
        }
        if (static_cast<double>(sum) / 8.0 < 0.1 * static_cast<double>(peak)) {
            break;
        }
    }
    return std::min(ao / 4, c + 3);
}

// One side's gap in one picture row, with the downscan ping that fills it.
struct GapRow {
    std::size_t side = 0; // ordinal among the used sides
    std::uint64_t row = 0;
    double ck = 0.0; // gap width in columns
    std::size_t downscan_ping = 0;
    double cj = 0.0;   // that ping's first return, samples
    double skip = 0.0; // its ringdown, samples
    std::optional<float> side_level;
    std::optional<float> downscan_level;
    std::uint64_t drawn_ping = 0;
};

class GapFiller {
  public:
    GapFiller(const PreparedDownscan& downscan, std::uint32_t columns, const ImageTuning& tuning)
        : downscan_(downscan), columns_(columns), tuning_(tuning) {}

    // The downscan stretched over the gap: just after the ringdown at the centre line, 98.5 %
    // of the ping's own depth at the gap's outer edge.
    std::optional<float> downscan_value(const GapRow& gap, std::uint64_t c) const {
        const double q = std::max(0.0, gap.skip + (kFillDepthShare * gap.cj - gap.skip) *
                                                      (static_cast<double>(c) + 0.5) / gap.ck);
        const auto& x = downscan_.pings[gap.downscan_ping].samples;
        if (!(q < static_cast<double>(x.size()))) {
            return std::nullopt;
        }
        const auto i = static_cast<std::uint64_t>(q);
        const auto t = static_cast<float>(q - static_cast<double>(i));
        const auto corrected = [&](std::uint64_t k) {
            return static_cast<float>(x[k]) *
                   (k < downscan_.gains.size() ? downscan_.gains[k] : 1.0F);
        };
        const float u =
            i + 1 < x.size() ? (1.0F - t) * corrected(i) + t * corrected(i + 1) : corrected(i);
        return tone_map_sample(u, downscan_.low, downscan_.high, kDisplayPower, tuning_);
    }

    std::vector<float> side_row(const SonarPing& drawn, std::uint64_t start,
                                const WingGeometry& wing) const {
        return resample_ping_row(drawn, start, columns_, kDisplayPower, wing.low, wing.high,
                                 wing.gains, tuning_);
    }

    // The gap of one row of one side, or none when it cannot be filled.
    std::optional<GapRow> plan(std::size_t ordinal, const WaterColumnSide& side,
                               const FirstReturnTrack& track, const WingGeometry& wing,
                               std::uint64_t r, std::uint64_t rows, double s) const {
        const std::uint64_t n = side.drawn_pings.size();
        const std::uint64_t k = std::min(r * n / rows, n - 1);
        if (k >= wing.first_drawn_samples.size()) {
            return std::nullopt;
        }
        const std::uint64_t start = wing.first_drawn_samples[k];
        const SonarPing& drawn = *side.drawn_pings[k];
        const std::uint64_t shown = drawn.samples.size() > start ? drawn.samples.size() - start : 0;
        if (shown < 8) {
            return std::nullopt;
        }
        GapRow gap;
        gap.side = ordinal;
        gap.row = r;
        gap.drawn_ping = k;
        const double c = static_cast<double>(columns_);
        gap.ck = (track.distances[k] / s - static_cast<double>(start)) * (c - 1.0) /
                 static_cast<double>(shown - 1);
        if (!(gap.ck >= 4.0 && gap.ck < c - 4.0)) {
            return std::nullopt;
        }
        const std::optional<std::size_t> nearest = nearest_downscan(side.tracked_pings[k]->time_ms);
        if (!nearest) {
            return std::nullopt;
        }
        gap.downscan_ping = *nearest;
        const std::optional<double>& found = downscan_.found_m[*nearest];
        gap.cj = (found ? *found : downscan_.track_m[*nearest]) / downscan_.spacing_m;
        if (!(gap.cj > 8.0)) {
            return std::nullopt;
        }
        gap.skip = static_cast<double>(ringdown_skip(downscan_.pings[*nearest].samples, gap.cj));

        const std::vector<float> row = side_row(drawn, start, wing);
        const std::uint64_t b0 = floor_count(0.55 * gap.ck);
        const std::uint64_t b1 = std::max(floor_count(0.95 * gap.ck), b0 + 1);
        std::vector<float> side_band;
        std::vector<float> downscan_band;
        for (std::uint64_t col = b0; col < b1; ++col) {
            if (col < columns_) {
                side_band.push_back(row[col]);
            }
            if (const std::optional<float> value = downscan_value(gap, col)) {
                downscan_band.push_back(*value);
            }
        }
        gap.side_level = upper_median(std::move(side_band));
        gap.downscan_level = upper_median(std::move(downscan_band));
        return gap;
    }

  private:
    // The downscan ping nearest in time (the earlier one on a tie), within 1.5 s.
    std::optional<std::size_t> nearest_downscan(std::uint64_t t) const {
        const auto& times = downscan_.times;
        const auto p = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) -
                                                times.begin());
        std::size_t chosen = p == 0 ? 0 : p - 1;
        if (p > 0 && p < times.size() && times[p] - t < t - times[p - 1]) {
            chosen = p;
        }
        const std::uint64_t apart = times[chosen] > t ? times[chosen] - t : t - times[chosen];
        if (apart > kNearestPingLimitMs) {
            return std::nullopt;
        }
        return chosen;
    }

    const PreparedDownscan& downscan_;
    std::uint32_t columns_;
    const ImageTuning& tuning_;
};

struct LevelMatch {
    float gain = 1.0F;
    float offset = 0.0F;
};

// Per side and block of 128 rows: the downscan scaled (or, when dark, lifted) to the wing's own
// water-column brightness.
std::map<std::pair<std::size_t, std::uint64_t>, LevelMatch>
match_levels(std::span<const GapRow> gaps) {
    std::map<std::pair<std::size_t, std::uint64_t>,
             std::pair<std::vector<float>, std::vector<float>>>
        blocks;
    for (const GapRow& gap : gaps) {
        if (gap.side_level && gap.downscan_level) {
            auto& [side, downscan] = blocks[{gap.side, gap.row / kLevelBlockRows}];
            side.push_back(*gap.side_level);
            downscan.push_back(*gap.downscan_level);
        }
    }
    std::map<std::pair<std::size_t, std::uint64_t>, LevelMatch> matches;
    for (auto& [key, levels] : blocks) {
        const float s = *upper_median(std::move(levels.first));
        const float d = *upper_median(std::move(levels.second));
        LevelMatch match;
        if (d > 0.05F) {
            match.gain = std::clamp(s / d, 0.25F, 4.0F);
        } else {
            match.offset = std::clamp(s - d, 0.0F, 0.5F);
        }
        matches[key] = match;
    }
    return matches;
}

std::string sample_list(std::span<const std::uint16_t> samples, std::uint64_t first,
                        std::uint64_t end, std::uint64_t step) {
    std::string text = "[";
    for (std::uint64_t i = first; i < end && i < samples.size(); i += step) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += uint_text(samples[i]);
    }
    return text + "]";
}

void write_downscan_trace(const PreparedDownscan& downscan) {
    const std::size_t n = downscan.pings.size();
    for (const std::size_t index : {n / 3, n / 2}) {
        const std::optional<double>& found = downscan.found_m[index];
        const double f = found ? *found / downscan.spacing_m : 0.0;
        const auto& samples = downscan.pings[index].samples;
        const std::string head = fmt::format(
            "[wc-debug] beam ping {}: first return at sample {} (md {}); samples every 10 up to "
            "300 then every 100 to the return:",
            index, fixed_text(f, 0), fixed_text(downscan.spacing_m, 4));
        const std::string values =
            fmt::format("[wc-debug]   {} ... {}", sample_list(samples, 0, 300, 10),
                        sample_list(samples, 300, floor_count(f), 100));
        diagnostic_note(head);
        diagnostic_note(values);
    }
}

} // namespace

std::uint64_t widest_ping_samples(std::span<const SonarPing> pings, std::uint64_t start) {
    for (const SonarPing& ping : pings) {
        start = std::max<std::uint64_t>(start, ping.samples.size());
    }
    return start;
}

SonarPing prepare_side_ping(const SonarPing& ping, bool far_range_first) {
    std::uint64_t n = ping.samples.size();
    if (ping.range_m && ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F) {
        n = std::min(
            n, saturating_cast<std::uint64_t>(std::round(*ping.range_m / *ping.sample_spacing_m)));
    }
    SonarPing copy;
    copy = ping;
    if (far_range_first) {
        copy.samples.assign(ping.samples.rbegin(),
                            ping.samples.rbegin() + static_cast<std::ptrdiff_t>(n));
    } else {
        copy.samples.resize(n);
    }
    return copy;
}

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
        profile.first_return_samples.push_back(std::min(sample, count > 2 ? count - 2 : 0));
    }
    const std::vector<const SonarPing*> prepared = refs_of(profile.pings);
    profile.gains = column_gain_profile(prepared, profile.first_return_samples, tuning);
    if (!profile.first_return_samples.empty()) {
        // The gains right after the first return are distorted by the return itself.
        std::vector<std::uint64_t> sorted = profile.first_return_samples;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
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

std::shared_ptr<const RemovalCache::Prepared> RemovalCache::last() const {
    const std::lock_guard lock(mutex_);
    return last_;
}

void RemovalCache::keep(std::shared_ptr<const Prepared> prepared) {
    const std::lock_guard lock(mutex_);
    last_ = std::move(prepared);
}

namespace {

Result<RemovalCache::Prepared> prepare_removal(std::span<const WaterColumnSide> sides,
                                               std::span<const WaterColumnSide* const> used,
                                               std::uint32_t max_width, std::uint32_t max_rows,
                                               const ImageTuning& tuning) {
    const double s = side_spacing(*used.front());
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

Result<WaterColumnReport> fill_water_column_from_downscan(
    RgbPicture& picture, const StitchGeometry& geometry, std::span<const WaterColumnSide> sides,
    const DownscanSource& downscan, std::string_view colormap, const ImageTuning& tuning) {
    if (downscan.far_range_first) {
        return fail("the downscan channel is stored far-range first: not supported");
    }
    const std::vector<const WaterColumnSide*> used = used_sides(sides);
    if (used.empty()) {
        return fail("no side scan pings");
    }
    const double s = side_spacing(*used.front());
    if (std::any_of(used.begin(), used.end(),
                    [](const auto* side) { return side->far_range_first; })) {
        return fail("a side scan channel is stored far-range first: the gap cannot be located in "
                    "the recorded picture");
    }
    const std::vector<FirstReturnTrack> tracks = track_sides(used);
    if (const auto failing = first_untrackable_track(tracks)) {
        const FirstReturnTrack& track = tracks[*failing];
        return fail(fmt::format("no bottom return could be tracked on a side ({} of {} pings)",
                                track.tracked + track.bridged,
                                used[*failing]->tracked_pings.size()));
    }
    Result<PreparedDownscan> prepared = prepare_downscan(downscan, tuning);
    if (!prepared) {
        return fail(std::move(prepared.error()));
    }

    const std::uint32_t columns = geometry.columns_per_side;
    const std::uint64_t rows = geometry.rows;
    check_invariant(picture.width >= 2ULL * columns && picture.height >= rows,
                    "the picture is smaller than its stitch geometry");
    const GapFiller filler(*prepared, columns, tuning);
    std::vector<GapRow> gaps;
    for (std::size_t o = 0; o < used.size(); ++o) {
        const std::optional<WingGeometry>& wing =
            used[o]->port ? geometry.port : geometry.starboard;
        if (!wing) {
            continue;
        }
        if (!wing->near_range_at_centre) {
            return fail("the picture has the nearest range at the outer edge: the gap is not at "
                        "the centre");
        }
        for (std::uint64_t r = 0; r < rows; ++r) {
            if (auto gap = filler.plan(o, *used[o], tracks[o], *wing, r, rows, s)) {
                gaps.push_back(*gap);
            }
        }
    }
    const auto matches = match_levels(gaps);
    if (trace_switches().water_column_debug) {
        write_downscan_trace(*prepared);
    }

    const std::array<Rgb, 256> colours = palette_levels(colormap);
    std::vector<bool> filled(rows, false);
    for (const GapRow& gap : gaps) {
        const WaterColumnSide& side = *used[gap.side];
        const WingGeometry& wing = side.port ? *geometry.port : *geometry.starboard;
        LevelMatch match;
        if (const auto found = matches.find({gap.side, gap.row / kLevelBlockRows});
            found != matches.end()) {
            match = found->second;
        }
        const std::vector<float> side_row = filler.side_row(
            *side.drawn_pings[gap.drawn_ping], wing.first_drawn_samples[gap.drawn_ping], wing);
        const std::uint64_t width = floor_count(gap.ck - 1.0);
        std::vector<std::uint8_t> bytes(width);
        for (std::uint64_t c = 0; c < width; ++c) {
            const double t = (static_cast<double>(c) + 0.5) / gap.ck;
            const float v = filler.downscan_value(gap, c).value_or(0.0F);
            const auto w = static_cast<float>(std::clamp((t - 0.88) / 0.12, 0.0, 1.0));
            const float b = smoothstep_weight(w);
            bytes[c] =
                unit_byte(b * side_row[c] +
                          (1.0F - b) * std::clamp(v * match.gain + match.offset, 0.0F, 1.0F));
        }
        const std::vector<std::uint8_t> smoothed = smooth_row_adaptive(bytes);
        for (std::uint64_t c = 0; c < width; ++c) {
            const std::uint64_t column = side.port ? columns - 1 - c : columns + c;
            put_pixel(picture, column, gap.row, colours[smoothed[c]]);
        }
        if (used.size() == 1) {
            // A single wing gets its filled gap mirrored, so the nadir looks symmetric.
            for (std::uint64_t c = 0; c < width; ++c) {
                const std::uint64_t from = side.port ? columns - 1 - c : columns + c;
                const std::uint64_t to = side.port ? columns + c : columns - 1 - c;
                std::copy_n(&picture.pixels[(gap.row * picture.width + from) * 3], 3,
                            &picture.pixels[(gap.row * picture.width + to) * 3]);
            }
        }
        filled[gap.row] = true;
    }

    WaterColumnReport report;
    report.requested = WaterColumn::downscanFill;
    report.applied = WaterColumn::downscanFill;
    report.map = WaterColumn::remove;
    report.downscan_channel = downscan.channel_id;
    count_tracks(tracks, report);
    report.filled = static_cast<std::uint64_t>(std::count(filled.begin(), filled.end(), true));
    report.unfilled = rows - report.filled;
    return report;
}

} // namespace kestrune
