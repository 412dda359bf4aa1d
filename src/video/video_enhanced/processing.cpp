/*
 * Turns the pings of a recording into one grey image of the whole waterfall, with the palette,
 * scroll schedule and filled spans that frames are later cut from. process_video_frames runs the
 * steps in order: choose the channels, find the columns to skip, plan the scroll, build a gain
 * curve per side, gain the rows, take one level window from them, scale and place them, and filter
 * the image. Ping lists hold pointers into the caller's pings, which must outlive the call. The
 * parallel loops need no lock because each index or block writes only its own row or columns.
 */
#include "video/video_enhanced/processing.hpp"

#include "imaging/egn.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "video/video_enhanced/filters.hpp"
#include "video/video_enhanced/schedule.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace kestrune {

// Keeps the order of the recording. The pointers refer into `pings`, so they are valid only as
// long as the caller's storage.
std::vector<const SonarPing*> pings_of_channel(std::span<const SonarPing> pings,
                                               std::uint32_t channel) {
    std::vector<const SonarPing*> out;
    for (const SonarPing& ping : pings) {
        if (ping.channel_id == channel) {
            out.push_back(&ping);
        }
    }
    return out;
}

// Counts samples, not pings: 10 pings of 2000 samples outrank 100 pings of 100. choose_layout
// ranks the channels by this.
std::vector<std::pair<std::uint32_t, std::uint64_t>>
channel_sample_totals(const ChannelGroups& groups) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> totals;
    for (const auto& [channel, list] : groups) {
        std::uint64_t total = 0;
        for (const SonarPing* ping : list) {
            total += ping->samples.size();
        }
        totals.emplace_back(channel, total);
    }
    return totals;
}

// Copies the samples of at most `n` leading pings, fewer if the list is shorter.
std::vector<std::vector<std::uint16_t>> first_sample_rows(std::span<const SonarPing* const> pings,
                                                          std::size_t n) {
    std::vector<std::vector<std::uint16_t>> rows;
    for (std::size_t i = 0; i < std::min(n, pings.size()); ++i) {
        rows.emplace_back(pings[i]->samples.begin(), pings[i]->samples.end());
    }
    return rows;
}

// Index where the typical ping first exceeds 512. A ping that never does counts as 0 and pulls the
// median down. An even count takes the upper middle: 40, 0, 52, 48 gives 48.
std::uint64_t median_first_strong_sample(std::span<const SonarPing* const> pings) {
    if (pings.empty()) {
        return 0;
    }
    std::vector<std::uint64_t> firsts;
    firsts.reserve(pings.size());
    for (const SonarPing* ping : pings) {
        const auto& s = ping->samples;
        const auto it = std::find_if(s.begin(), s.end(), [](std::uint16_t v) { return v > 512; });
        firsts.push_back(it == s.end() ? 0 : static_cast<std::uint64_t>(it - s.begin()));
    }
    const auto mid = firsts.begin() + static_cast<std::ptrdiff_t>(firsts.size() / 2);
    std::nth_element(firsts.begin(), mid, firsts.end());
    return *mid;
}

// Decibel levels that become black and full brightness. Takes `values` by copy because the
// selection reorders them. The configured defaults stand when automatic levels are off or no
// finite value is left.
std::pair<float, float> video_level_window(std::vector<float> values, const VideoConfig& config) {
    float low = config.default_low_db;
    float high = config.default_high_db;
    if (!config.auto_levels) {
        return {low, high};
    }
    // A NaN has no place in an ordering, and nth_element would be undefined with one in the list.
    std::erase_if(values, [](float v) { return !std::isfinite(v); });
    if (values.empty()) {
        return {low, high};
    }
    const std::size_t n = values.size();
    auto value_at = [&](float percent) {
        // With 200 values, 98 percent picks index 196; 100 percent gives 200, which is cut to 199.
        // A negative percentage picks the smallest value.
        const double product = static_cast<double>(n) * static_cast<double>(percent) / 100.0;
        const std::size_t index = std::min(
            product <= 0.0 ? std::size_t{0} : saturating_cast<std::size_t>(product), n - 1);
        // any ascending order of the values gives the same element
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                         values.end());
        return values[index];
    };
    const float lo = value_at(config.low_percentile);
    const float hi = value_at(config.high_percentile);
    // Zero has no logarithm, so a percentile at or below 0 keeps that side's default. A value of
    // 100 gives 40 dB.
    if (lo > 0.0F) {
        low = 20.0F * std::log10(lo);
    }
    if (hi > 0.0F) {
        high = 20.0F * std::log10(hi);
    }
    return {low, high};
}

// The same window from raw samples, before any gain. They are gathered only if automatic levels
// will read them, since the list holds a float for each sample.
std::pair<float, float> video_level_window(std::span<const SonarPing* const> pings,
                                           const VideoConfig& config) {
    std::vector<float> values;
    if (config.auto_levels) {
        for (const SonarPing* ping : pings) {
            values.insert(values.end(), ping->samples.begin(), ping->samples.end());
        }
    }
    return video_level_window(std::move(values), config);
}

// Prefers a ping's own spacing and otherwise divides its range by its sample count: 30 m over 1500
// samples is 0.02 m. Pings that give neither are left out, and nothing is returned if none remain.
std::optional<double> median_sample_spacing_m(std::span<const SonarPing* const> pings) {
    std::vector<double> spacings;
    for (const SonarPing* ping : pings) {
        double spacing = 0.0;
        if (ping->sample_spacing_m && *ping->sample_spacing_m > 0.0F) {
            spacing = *ping->sample_spacing_m;
        } else if (ping->range_m && *ping->range_m > 0.0F && !ping->samples.empty()) {
            spacing =
                static_cast<double>(*ping->range_m) / static_cast<double>(ping->samples.size());
        }
        if (std::isfinite(spacing) && spacing > 0.0) {
            spacings.push_back(spacing);
        }
    }
    if (spacings.empty()) {
        return std::nullopt;
    }
    const auto mid = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
    std::nth_element(spacings.begin(), mid, spacings.end());
    return *mid;
}

// The configured gain curve, capped so that no column is lifted above the brightest column's mean.
// If the brightest mean is 8000 and a column's is 200, the cap is 40: a gain of 300 becomes 40,
// while 12 stays 12. The cap is never below 1, so it does not darken a column by itself. Entry j
// belongs to sample skip + j.
std::vector<double> bounded_gain_curve(std::span<const SonarPing* const> pings, std::uint64_t skip,
                                       std::size_t length, const VideoConfig& gain) {
    std::vector<double> curve = tvg_gain_curve(length, gain);
    if (!gain.tvg || length == 0) {
        return curve;
    }
    // Integer sums per column, each block of columns over every ping: exact for any split.
    std::vector<std::uint64_t> sums(length, 0);
    std::vector<std::uint64_t> counts(length, 0);
    // Every block writes its own range of columns, so the shared vectors need no lock.
    parallel_for_blocks(length, 512, [&](std::size_t begin, std::size_t end) {
        for (const SonarPing* ping : pings) {
            const SampleList& samples = ping->samples;
            for (std::size_t j = begin; j < end; ++j) {
                const std::uint64_t index = skip + j;
                if (index >= samples.size()) {
                    break;
                }
                // Zeros count as missing. Averaged in, they would lower the mean of a column and
                // so raise its permitted gain.
                if (samples[index] != 0) {
                    sums[j] += samples[index];
                    ++counts[j];
                }
            }
        }
    });
    // Smoothed along the row so that the bound follows the range, not each column's speckle.
    const std::size_t radius = std::min<std::size_t>(10, length / 100);
    std::vector<double> means(length, 0.0);
    for (std::size_t j = 0; j < length; ++j) {
        double sum = 0.0;
        std::size_t n = 0;
        // The window is cut at both ends of the row, and empty columns are left out of the
        // average. A length of 500 gives a radius of 5, 1000 or more gives 10, and below 100 there
        // is no smoothing.
        for (std::size_t k = j >= radius ? j - radius : 0; k <= std::min(length - 1, j + radius);
             ++k) {
            if (counts[k] > 0) {
                sum += static_cast<double>(sums[k]) / static_cast<double>(counts[k]);
                ++n;
            }
        }
        means[j] = n > 0 ? sum / static_cast<double>(n) : 0.0;
    }
    // `means` cannot be empty here, as a length of 0 has already returned. If all means are 0, the
    // curve stays as configured.
    const double reference = *std::max_element(means.begin(), means.end());
    for (std::size_t j = 0; j < length; ++j) {
        // a column without samples has nothing to lift
        if (means[j] > 0.0) {
            curve[j] = std::min(curve[j], std::max(reference / means[j], 1.0));
        }
    }
    return curve;
}

namespace {

// Which pings fill which half of the picture. The lists only point into the caller's pings.
struct Layout {
    bool paired = false;
    std::vector<const SonarPing*> left; // the single list when not paired
    std::vector<const SonarPing*> right;
    // A side-scan pair meets at the track: the left wing is drawn mirrored. Two down-looking
    // channels stand side by side, each from the surface at its left edge.
    bool mirrored = true;
};

// One ping marked port or starboard is enough to treat its whole list as side-scan.
bool looks_sideways(std::span<const SonarPing* const> pings) {
    return std::any_of(pings.begin(), pings.end(), [](const SonarPing* ping) {
        return ping->beam_side == kBeamSidePort || ping->beam_side == kBeamSideStarboard;
    });
}

// Few rows fill only the bottom of a tall window, and the video stays mostly dark: the window
// shrinks to the rows (even, and at least the encoder's 16) when they are fewer.
std::uint64_t fitted_frame_height(std::uint64_t frame_height, std::uint64_t rows) {
    // 101 rows give 102, and 5 rows give 6 and then 16. The configured height still wins if it is
    // smaller.
    const std::uint64_t fitted = std::max<std::uint64_t>((rows + 1) / 2 * 2, 16);
    return std::min(frame_height, fitted);
}

// Picks the channels to draw. Known pairs are tried first, then the two channels with the most
// samples, then the primary channel alone. On success `left` holds at least one ping.
Result<Layout> choose_layout(std::span<const SonarPing> pings, const VideoStatistics& stats) {
    ChannelGroups groups;
    for (const SonarPing& ping : pings) {
        groups[ping.channel_id].push_back(&ping);
    }
    auto has = [&](std::uint32_t id) { return groups.contains(id); };
    // Indexing the groups would add an empty entry for an unknown channel, so both must be known
    // to exist.
    auto pair_of = [&](std::uint32_t left, std::uint32_t right) {
        return Layout{true, groups[left], groups[right], true};
    };
    // The order of these tests decides: with channels 3, 4 and 5 present, 3 and 4 are drawn and 5
    // is left out. These pairs are mirrored whatever side their pings name.
    if (has(3) && has(4)) {
        return pair_of(3, 4);
    }
    if (has(4) && has(5)) {
        return pair_of(4, 5);
    }
    if (has(1) && has(5)) {
        return pair_of(1, 5);
    }
    if (groups.size() >= 2) {
        auto totals = channel_sample_totals(groups);
        // largest first; equal totals keep ascending channel order
        std::stable_sort(totals.begin(), totals.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // The lower channel number goes left, whichever has more samples: totals of 12000 for
        // channel 7 and 9000 for channel 2 put 2 left and 7 right.
        const std::uint32_t a = totals[0].first;
        const std::uint32_t b = totals[1].first;
        Layout pair = pair_of(std::min(a, b), std::max(a, b));
        pair.mirrored = looks_sideways(pair.left) || looks_sideways(pair.right);
        return pair;
    }
    Layout single;
    single.left = pings_of_channel(pings, stats.primary_channel);
    // Also catches an empty recording, which has no groups at all.
    if (single.left.empty()) {
        return fail(fmt::format("No pings found for primary channel {}", stats.primary_channel));
    }
    return single;
}

// Index into kGainClasses, so the result must stay within 0..3. A maximum of 3000 with percentiles
// 200 and 2500 spreads over 2300 and gives 0; the same spread with a maximum of 4096 or more gives
// 1.
int gain_data_class(const VideoStatistics& stats) {
    const auto v = static_cast<std::uint16_t>(
        saturating_cast<std::uint32_t>(std::clamp(stats.max, 0.0F, 65535.0F)));
    if (v == 0 || std::isnan(stats.max)) {
        return 3;
    }
    const float spread = stats.p_high - stats.p_low;
    // Written as a negation so that a NaN spread also lands in this class.
    if (!(spread > 1024.0F)) {
        return 2;
    }
    return v < 4096 ? 0 : 1;
}

// Scales a row to 0..1 in place. With `log_levels` all rows share one window and stay comparable:
// low 40 and range 40 turn 1000, which is 60 dB, into 0.5. Otherwise each row is divided by its
// own maximum, and `low` and `range` are not used.
void normalise_row(std::span<float> values, bool log_levels, float low, float range) {
    if (log_levels) {
        for (float& x : values) {
            // The small addend keeps a zero sample finite, at about -200 dB.
            const float db = 20.0F * std::log10(x + 1e-10F);
            float level = 0.0F;
            // An empty window would divide by zero, so it acts as a plain threshold at `low`.
            if (range == 0.0F) {
                level = db > low ? 1.0F : 0.0F;
            } else {
                level = (db - low) / range;
            }
            // clamp passes a NaN through, so it is tested first.
            x = std::isnan(level) ? 0.0F : std::clamp(level, 0.0F, 1.0F);
        }
        return;
    }
    float m = 0.0F;
    for (float x : values) {
        m = std::max(m, x);
    }
    // A row whose maximum is below 1 is not stretched to full brightness, and an empty or all-zero
    // row does not divide by zero.
    if (m <= 1.0F) {
        m = 1.0F;
    }
    for (float& x : values) {
        // an overflowing row maximum: saturated samples take the top, the rest 0
        x = std::isinf(m) ? (std::isinf(x) ? 1.0F : 0.0F) : x / m;
    }
}

// Column range with `end` exclusive, cut to what 32 bits hold instead of wrapping.
VideoRowSpan span_of(std::size_t begin, std::size_t end) {
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    return {static_cast<std::uint32_t>(std::min(begin, kMost)),
            static_cast<std::uint32_t>(std::min(end, kMost))};
}

} // namespace

// `stats` must describe the same pings: its sample maximum sets the width of a single-channel
// picture, and its primary channel selects the pings. Fails only when choose_layout finds nothing
// to draw.
Result<ProcessedWaterfall> process_video_frames(std::span<const SonarPing> pings,
                                                const VideoConfig& config,
                                                const VideoStatistics& stats) {
    Result<Layout> chosen = choose_layout(pings, stats);
    if (!chosen) {
        return fail(chosen.error());
    }
    const Layout& layout = *chosen;

    std::uint64_t skip = 0;
    if (config.remove_water_column) {
        // Both sides skip the same number of samples so that their columns stay at equal range.
        // The smaller median is used: 40 and 55 give 40.
        skip = layout.paired ? std::min(median_first_strong_sample(layout.left),
                                        median_first_strong_sample(layout.right))
                             : median_first_strong_sample(layout.left);
    }

    std::uint64_t width = 0;
    std::uint64_t half = 0;
    std::uint64_t rows = 0;
    if (layout.paired) {
        for (const auto* side : {&layout.left, &layout.right}) {
            for (const SonarPing* ping : *side) {
                const std::uint64_t n = ping->samples.size();
                // The comparison comes before the subtraction because the counts are unsigned and
                // would wrap. A longest ping of 1540 samples with 40 skipped gives half 1500 and
                // width 3000.
                half = std::max(half, n > skip ? n - skip : 0);
            }
        }
        // Keeps a paired picture at least 2 columns wide even if the skip consumes every sample.
        half = std::max<std::uint64_t>(half, 1);
        width = 2 * half;
        rows = std::max(layout.left.size(), layout.right.size());
    } else {
        width = stats.max_samples > skip ? stats.max_samples - skip : 0;
        rows = layout.left.size();
    }

    // The scroll reads speeds from the pings that form the rows (the longer side).
    const std::vector<const SonarPing*>& row_source =
        layout.paired && layout.right.size() > layout.left.size() ? layout.right : layout.left;
    CappedSchedule capped =
        plan_capped_schedule(rows, row_source, parse_video_speed_mode(config.speed_mode),
                             config.readable_rows_per_second, config.fps);
    ScrollSchedule& schedule = capped.schedule;
    // Only reports: the schedule it prints has already been thinned.
    if (capped.planned_frames > kMaxVideoFrames) {
        diagnostic_note(fmt::format("[processing] subsampled frames {} → {} (cap {})",
                                    capped.planned_frames, schedule.frame_rows.size(),
                                    kMaxVideoFrames));
    }

    // Looked for in the left list only, within its first 500 pings, and then applied to both
    // sides.
    const BlankingZone zone = detect_blanking_zone(first_sample_rows(layout.left, 500));
    // The adjusted gain settings live in a copy, so the result carries the caller's configuration
    // unchanged.
    VideoConfig gain = config;
    if (zone.end_sample != 0) {
        diagnostic_note(fmt::format("[processing] Blanking zone detected: end_sample={} "
                                    "peak_blank_rate={}%",
                                    zone.end_sample, fixed_text(zone.peak_blank_rate * 100.0F, 1)));
    }
    if (zone.end_sample > config.tvg_start_sample) {
        diagnostic_note(fmt::format("[processing] TVG start delayed: {}→{} (blanking-aware)",
                                    config.tvg_start_sample, zone.end_sample));
    }
    // The later start wins, so the gain does not begin inside the blanking zone: 100 and 240 give
    // 240.
    gain.tvg_start_sample = std::max<std::uint64_t>(config.tvg_start_sample, zone.end_sample);
    static constexpr std::pair<float, float> kGainClasses[] = {
        {25.0F, 0.28F}, {20.0F, 0.11F}, {18.0F, 0.08F}, {20.0F, 0.10F}};
    // The data's class replaces the configured spreading and absorption.
    const auto [spreading, absorption] = kGainClasses[gain_data_class(stats)];
    gain.tvg_spreading = spreading;
    gain.tvg_absorption = absorption;
    // The gain laws are written for metres: counted in samples, a few thousand samples lift the
    // far range by hundreds of dB and every row saturates.
    std::vector<const SonarPing*> window_pings = layout.left;
    window_pings.insert(window_pings.end(), layout.right.begin(), layout.right.end());
    // Also true for a NaN rate. Sound travels out and back, so half its speed over the spacing
    // gives samples per second: 1500 m/s and 0.02 m give 37500. Without any spacing the configured
    // value stays.
    if (!(gain.sample_rate > 0.0F)) {
        if (const std::optional<double> spacing = median_sample_spacing_m(window_pings)) {
            gain.sample_rate =
                static_cast<float>(static_cast<double>(gain.sound_speed) * 0.5 / *spacing);
        }
    }
    // A curve covers one wing, not the whole width, and each side gets its own because the cap
    // depends on that side's echoes.
    const std::size_t curve_length = static_cast<std::size_t>(layout.paired ? half : width);
    const std::vector<double> left_curve =
        bounded_gain_curve(layout.left, skip, curve_length, gain);
    const std::vector<double> right_curve =
        layout.paired ? bounded_gain_curve(layout.right, skip, curve_length, gain)
                      : std::vector<double>{};

    ProcessedWaterfall result;
    result.palette = video_palette_table(config.palette);

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(half);
    const std::size_t row_count = static_cast<std::size_t>(rows);
    // Gained rows first: the level window is taken from the values the frames show.
    std::vector<std::vector<float>> left(row_count);
    std::vector<std::vector<float>> right(layout.paired ? row_count : 0);
    // `rows` counts the longer side, so process_video_row is also asked for rows past the end of
    // the shorter list. The two-pass form is needed because the level window must see every gained
    // row before any is scaled.
    parallel_for_each_index(row_count, [&](std::size_t r) {
        left[r] = process_video_row(layout.left, r, zone, skip, gain, left_curve);
        if (layout.paired) {
            right[r] = process_video_row(layout.right, r, zone, skip, gain, right_curve);
        }
    });
    std::vector<float> gained;
    // This second copy of all the gained values is made only if the window is measured from them.
    if (config.auto_levels) {
        for (const auto* side : {&left, &right}) {
            for (const std::vector<float>& row : *side) {
                gained.insert(gained.end(), row.begin(), row.end());
            }
        }
    }
    const auto [low, high] = video_level_window(std::move(gained), config);
    const float range = high - low;

    // Starts at 0, so columns a short row does not reach stay dark; `spans` records which ones
    // were filled.
    std::vector<float> pixels(row_count * w, 0.0F);
    std::vector<VideoRowSpans> spans(row_count);
    parallel_for_each_index(row_count, [&](std::size_t r) {
        float* out = pixels.data() + r * w;
        normalise_row(left[r], config.log_levels, low, range);
        if (layout.paired) {
            normalise_row(right[r], config.log_levels, low, range);
            const std::size_t on_left = std::min(left[r].size(), h);
            const std::size_t on_right = std::min(right[r].size(), h);
            for (std::size_t k = 0; k < on_left; ++k) {
                // Mirrored with h = 4, sample 0 goes to column 3 and sample 3 to column 0, while
                // the right side's sample 0 goes to column 4: both wings start at the middle.
                out[layout.mirrored ? h - 1 - k : k] = left[r][k];
            }
            for (std::size_t k = 0; k < on_right; ++k) {
                out[h + k] = right[r][k];
            }
            // A mirrored wing that is short leaves its gap at the outer edge: 3 samples in 4
            // columns fill 1 up to 4, end exclusive.
            spans[r][0] = layout.mirrored ? span_of(h - on_left, h) : span_of(0, on_left);
            spans[r][1] = span_of(h, h + on_right);
        } else {
            const std::size_t held = std::min(left[r].size(), w);
            std::copy_n(left[r].begin(), held, out);
            spans[r][0] = span_of(0, held);
        }
        // Swapping with an empty vector frees the row at once, where clear would keep its
        // capacity, so memory falls as the image fills.
        std::vector<float>().swap(left[r]);
        if (layout.paired) {
            std::vector<float>().swap(right[r]);
        }
    });

    // Runs after the loop has ended, as it takes the whole image and not single rows.
    result.pixels = filter_video_image(pixels, w, static_cast<std::size_t>(rows), config);
    result.row_spans = std::move(spans);
    // Leaves `schedule` emptied, so its rows must not be read after this.
    result.frame_rows = std::move(schedule.frame_rows);
    result.config = config;
    result.width = width;
    result.rows = rows;
    result.frame_height = fitted_frame_height(config.frame_height, rows);
    return result;
}

} // namespace kestrune
