/*
 * Turns one channel's pings into rows of display values. The pings are copied with their gain
 * corrected; on the copies a start offset per ping is found, then a gain per column counted from
 * those offsets, then the black and white levels of the gained samples, and last each sample is
 * tone mapped. CorrectedPingCache shares the copies and these measurements between calls, guarding
 * its lists with one mutex and doing the heavy work outside it. The finished rows are keyed by the
 * original pings, not by the copies.
 */
#include "imaging/intensity.hpp"

#include "channels/channel_discovery.hpp"
#include "imaging/egn.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/channel_names.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/order_statistics.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <future>
#include <tbb/enumerable_thread_specific.h>

namespace kestrune {
namespace {

constexpr std::uint64_t kMinReturnSamples = 32;
constexpr std::size_t kPingBlock = 32;

std::uint64_t start_of(std::span<const std::uint64_t> starts, std::size_t i) {
    return i < starts.size() ? starts[i] : 0;
}

// Upper median of a scratch list (reordered).
template <class T> T upper_median(std::vector<T>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The sounder's bottom in samples, 0 without a usable depth.
double sounder_bottom_samples(const SonarPing& ping) {
    if (!(std::isfinite(ping.depth_m) && ping.depth_m > 0.3F)) {
        return 0.0;
    }
    // A spacing that is absent or not positive falls back to 0.01 m per sample: a depth of 5 m
    // then lies at sample 500.
    const double spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                               ? static_cast<double>(*ping.sample_spacing_m)
                               : 0.01;
    return static_cast<double>(ping.depth_m) / spacing;
}

// Consumer fishfinders record a reliable sounder bottom: pull offsets that stray from it back.
void snap_to_sounder(std::span<const SonarPing* const> pings, std::vector<std::uint64_t>& offsets) {
    const std::size_t n = std::min(offsets.size(), pings.size());
    if (n < 40) {
        return;
    }
    std::vector<double> bottom(n);
    for (std::size_t i = 0; i < n; ++i) {
        bottom[i] = sounder_bottom_samples(*pings[i]);
    }
    std::vector<double> smoothed(n, 0.0);
    std::vector<double> window;
    std::size_t positive = 0;
    for (std::size_t i = 0; i < n; ++i) {
        window.clear();
        const std::size_t lo = i >= 15 ? i - 15 : 0;
        const std::size_t hi = std::min(n - 1, i + 15);
        for (std::size_t j = lo; j <= hi; ++j) {
            if (bottom[j] > 0.0) {
                window.push_back(bottom[j]);
            }
        }
        if (window.size() >= 5) {
            smoothed[i] = upper_median(window);
            ++positive;
        }
    }
    if (positive < n / 2) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double g = smoothed[i];
        // A bottom beyond the ping's last sample is not this ping's first return (a side scan
        // set to a few feet in deeper water): snapping to it would blank the whole row.
        if (g <= 0.0 || g >= static_cast<double>(pings[i]->samples.size())) {
            continue;
        }
        const auto h = static_cast<double>(offsets[i]);
        if (h < 0.92 * g || h > 1.05 * g) {
            offsets[i] = saturating_cast<std::uint64_t>(std::round(g));
        }
    }
}

// Side codes are the role codes; anything past them is unassigned.
ChannelRole role_of_side(std::uint8_t side) {
    return static_cast<ChannelRole>(side <= 5 ? side : 5);
}

struct ColumnSums {
    std::vector<std::uint64_t> sum;
    std::vector<std::uint64_t> count;
};

} // namespace

// Finds the first run of 5 samples above a threshold set a fifth of the way from the value at the
// 15% rank to that at the 90% rank, and returns where the run begins. With 100 samples, 10 at rank
// 15 and 110 at rank 90 give a threshold of 30; if samples 40 to 44 are the first run above it,
// the result is 40. A result of 0 also means that no run was found or that the ping has fewer than
// 32 samples.
std::uint64_t first_return_index(std::span<const std::uint16_t> samples) {
    const std::size_t n = samples.size();
    if (n < kMinReturnSamples) {
        return 0;
    }
    const std::size_t p90_index = std::min(n - 1, 45 * n / 50);
    const std::size_t floor_index = std::min(n - 1, 15 * n / 100);
    const std::array<std::size_t, 2> ranks = {floor_index, p90_index};
    std::array<std::uint16_t, 2> at{};
    u16_values_at_ranks(samples, ranks, at);
    const int floor = at[0];
    const int p90 = at[1];
    // In a flat ping the spread counts as 1, and truncation brings the threshold back to the floor
    // itself; as a sample has to exceed it, constant samples give no return.
    const double raw = floor + 0.2 * std::max(p90 - floor, 1);
    const auto threshold = static_cast<std::uint32_t>(std::clamp(raw, 0.0, 65535.0));
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (samples[i] > threshold) {
            if (++run == 5) {
                return i - 4;
            }
        } else {
            run = 0;
        }
    }
    return 0;
}

std::vector<std::uint64_t> echo_onset_indices(std::span<const SonarPing* const> pings) {
    std::vector<std::uint64_t> out(pings.size(), 0);
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            out[i] = first_return_index(pings[i]->samples);
        }
    });
    return out;
}

// The window grows with the list, from 3 to 31 values, and shrinks at the ends. 500 values give w
// = 10 and half = 5, so up to 11 values are read: an even w widens by one. The medians go to a
// separate list, so a smoothed value does not feed the next window.
std::vector<std::uint64_t> running_median(std::span<const std::uint64_t> values) {
    const std::size_t len = values.size();
    std::vector<std::uint64_t> out(len);
    std::size_t w = len / 50;
    if (w < 4) {
        w = 3;
    }
    w = std::min<std::size_t>(w, 31);
    const std::size_t half = w / 2;
    std::vector<std::uint64_t> window;
    for (std::size_t i = 0; i < len; ++i) {
        const std::size_t lo = i >= half ? i - half : 0;
        const std::size_t hi = std::min(len - 1, i + half);
        window.assign(values.begin() + static_cast<std::ptrdiff_t>(lo),
                      values.begin() + static_cast<std::ptrdiff_t>(hi + 1));
        out[i] = upper_median(window);
    }
    return out;
}

// Decides how many leading samples each ping skips. Adaptive mode goes from an estimate per ping
// to a running median, then to the profile's gap as a lower bound, and last to the sounder's
// bottom where the tuning asks for it; each step works on the result of the one before.
std::vector<std::uint64_t> ping_start_offsets(std::span<const SonarPing* const> pings,
                                              bool adaptive, std::optional<std::uint64_t> nadir_gap,
                                              const ImageTuning& tuning) {
    if (pings.empty()) {
        return {};
    }
    std::vector<std::uint64_t> returns = echo_onset_indices(pings);
    // One shared offset for the channel, the median return but at most 30: 45 becomes 30, 12 stays
    // 12.
    if (!adaptive) {
        const std::uint64_t median = median_u64(returns);
        return std::vector<std::uint64_t>(pings.size(),
                                          median == 0 ? 0 : std::min<std::uint64_t>(median, 30));
    }
    // A gap of 9 or less is treated as no gap at all.
    const bool profile_counts = nadir_gap && *nadir_gap > 9;
    const std::uint64_t gap = profile_counts ? *nadir_gap : 0;
    std::vector<std::uint64_t> offsets(pings.size(), 0);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const std::uint64_t a = pings[i]->samples.size();
        if (a < kMinReturnSamples) {
            continue;
        }
        const std::uint64_t r = returns[i];
        // An estimate may skip 18% of the ping, or 40 samples if that is more: 1000 samples allow
        // 180, 100 samples allow 40.
        const std::uint64_t cap = std::max<std::uint64_t>(9 * a / 50, 40);
        if (r > 0) {
            // A profile gap also limits a late return: gap 100 allows 135 + 15 = 150, so a return
            // at 170 in a ping of 1000 samples gives 150.
            offsets[i] =
                profile_counts ? std::min({cap, r, 135 * gap / 100 + 15}) : std::min(cap, r);
        } else {
            offsets[i] = profile_counts ? std::min(cap, gap) : 0;
        }
    }
    offsets = running_median(offsets);
    if (profile_counts) {
        for (std::uint64_t& offset : offsets) {
            // This comes after the median, which could otherwise pull an offset under the gap. The
            // cap no longer applies, so an offset can pass the end of a short ping; such a ping
            // later gets a row without values.
            offset = std::max(offset, gap);
        }
    }
    if (tuning.consumer_fishfinder) {
        snap_to_sounder(pings, offsets);
    }
    return offsets;
}

// Gains that flatten the average brightness over columns counted from each ping's start. Each
// column's mean of non-zero samples is compared with a reference, and the ratio is limited and
// then averaged with its neighbours. The starts have to be those used for rendering, or the gains
// would land on the wrong columns.
std::vector<float> column_gain_profile(std::span<const SonarPing* const> pings,
                                       std::span<const std::uint64_t> starts,
                                       const ImageTuning& tuning) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const std::uint64_t count = pings[i]->samples.size();
        const std::uint64_t start = start_of(starts, i);
        if (count > start) {
            columns = std::max<std::size_t>(columns, count - start);
        }
    }
    if (tuning.recorded_gain || columns <= 9) {
        return std::vector<float>(std::max<std::size_t>(columns, 1), 1.0F);
    }
    // Integer column sums: exact, so any split over threads gives the same means.
    tbb::enumerable_thread_specific<ColumnSums> local([columns] {
        return ColumnSums{std::vector<std::uint64_t>(columns, 0),
                          std::vector<std::uint64_t>(columns, 0)};
    });
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        ColumnSums& sums = local.local();
        for (std::size_t i = begin; i < end; ++i) {
            const auto& samples = pings[i]->samples;
            const std::uint64_t start = start_of(starts, i);
            // A zero adds nothing to the sum: only the count needs the test, without a branch.
            for (std::size_t k = static_cast<std::size_t>(start); k < samples.size(); ++k) {
                sums.sum[k - start] += samples[k];
                sums.count[k - start] += samples[k] != 0 ? 1U : 0U;
            }
        }
    });
    ColumnSums total{std::vector<std::uint64_t>(columns, 0),
                     std::vector<std::uint64_t>(columns, 0)};
    local.combine_each([&](const ColumnSums& sums) {
        for (std::size_t j = 0; j < columns; ++j) {
            total.sum[j] += sums.sum[j];
            total.count[j] += sums.count[j];
        }
    });
    std::vector<double> mean(columns, 0.0);
    for (std::size_t j = 0; j < columns; ++j) {
        if (total.count[j] > 0) {
            mean[j] = static_cast<double>(total.sum[j]) / static_cast<double>(total.count[j]);
        }
    }
    const auto reference_over = [&](std::size_t lo, std::size_t hi) -> std::optional<double> {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            if (mean[j] > 1.0) {
                sum += mean[j];
                ++n;
            }
        }
        return n > 0 ? std::optional<double>(sum / static_cast<double>(n)) : std::nullopt;
    };
    // The middle half comes first, for 400 columns 100 to 299; the whole width is tried only if no
    // column there has a mean above 1.
    auto reference = reference_over(columns / 4, 3 * columns / 4);
    if (!reference) {
        reference = reference_over(0, columns);
    }
    if (!reference) {
        return std::vector<float>(columns, 1.0F);
    }
    std::vector<float> raw(columns, 1.0F);
    for (std::size_t j = 0; j < columns; ++j) {
        if (mean[j] > 1.0) {
            // With a reference of 300, a column mean of 60 gives 5, while a mean of 10 would give
            // 30 and is held at 15.
            raw[j] = static_cast<float>(std::clamp(*reference / mean[j], 0.3, 15.0));
        }
    }
    std::vector<float> gains(columns);
    for (std::size_t j = 0; j < columns; ++j) {
        // Averages up to 21 raw gains, fewer at the ends, which softens steps between columns.
        // Dark columns take part with their raw gain of 1.
        const std::size_t lo = j >= 10 ? j - 10 : 0;
        const std::size_t hi = std::min(columns - 1, j + 10);
        double sum = 0.0;
        for (std::size_t k = lo; k <= hi; ++k) {
            sum += raw[k];
        }
        gains[j] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
    return gains;
}

DisplayLevels intensity_levels(std::span<const SonarPing* const> pings,
                               std::span<const std::uint64_t> starts, std::span<const float> gains,
                               const ImageTuning& tuning) {
    if (tuning.wide_levels) {
        // No sample gives zeros here, which the rule below turns into (0, 1).
        constexpr double kLevels[] = {0.001, 0.9995};
        const std::vector<float> q = gain_sample_quantiles(pings, starts, gains, kLevels);
        return {q[0], std::max(q[1], q[0] + 1.0F)};
    }
    if (tuning.recorded_gain && tuning.recorded_levels_set) {
        return {tuning.recorded_black, tuning.recorded_white};
    }
    auto values = select_gain_samples(pings, starts, gains, [](std::uint64_t count) {
        // Ranks near 2% and 98%: 1234 samples give 24 and 24 * 49 + 34 * 49 / 50 = 1209. Splitting
        // off the remainder gives count * 49 / 50 without forming the large product.
        return std::vector<std::uint64_t>{
            std::min(count - 1, count / 50),
            std::min(count - 1, count / 50 * 49 + count % 50 * 49 / 50)};
    });
    if (!values) {
        return {0.0F, 1.0F};
    }
    return {(*values)[0], (*values)[1]};
}

std::vector<std::uint8_t> render_ping_row(const SonarPing& ping, std::uint64_t start,
                                          std::uint32_t columns, float power, float low, float high,
                                          std::span<const float> gains, const ImageTuning& tuning) {
    const std::vector<float> values =
        resample_ping_row(ping, start, columns, power, low, high, gains, tuning);
    std::vector<std::uint8_t> row(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        row[i] = saturating_cast<std::uint8_t>(std::clamp(values[i] * 255.0F, 0.0F, 255.0F));
    }
    return smooth_row_adaptive(row);
}

// Gain j applies to raw sample j, counted from the start of the ping and not from its offset.
// Samples past the end of gains keep their value, so an empty list gives plain copies.
std::vector<SonarPing> apply_gain_curve(std::span<const SonarPing* const> pings,
                                        std::span<const float> gains) {
    std::vector<SonarPing> out(pings.size());
    parallel_for_blocks(pings.size(), kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            SonarPing& copy = out[i];
            copy = *pings[i];
            const std::size_t n = std::min(copy.samples.size(), gains.size());
            for (std::size_t j = 0; j < n; ++j) {
                copy.samples[j] = rounded_sample(static_cast<float>(copy.samples[j]) * gains[j]);
            }
        }
    });
    return out;
}

std::vector<SonarPing> gain_corrected_pings(std::span<const SonarPing* const> pings,
                                            std::uint8_t side, const ImageTuning& tuning) {
    if (pings.empty()) {
        return {};
    }
    if (tuning.recorded_gain) {
        return level_pings_along_track(pings);
    }
    return apply_gain_curve(pings, build_egn_gains(pings, role_of_side(side)));
}

// Returns kept copies, waits for a thread already making them, or makes them here. Both lookups
// and the entry in making_ happen under one lock, so two threads cannot start the same work at
// once. The samples are computed with the lock released, which lets calls for other pings go on.
CorrectedPingCache::Copies CorrectedPingCache::corrected(std::span<const SonarPing* const> pings,
                                                         std::uint8_t side,
                                                         const ImageTuning& tuning) {
    // Pings are compared by address and order, not by content, so a ping changed in place would
    // still find its old copies.
    const auto same = [&](const auto& entry) {
        return entry.side == side && entry.recorded_gain == tuning.recorded_gain &&
               std::equal(entry.pings.begin(), entry.pings.end(), pings.begin(), pings.end());
    };
    std::promise<Copies> promise;
    {
        std::unique_lock lock(mutex_);
        if (const auto found = std::find_if(entries_.begin(), entries_.end(), same);
            found != entries_.end()) {
            return found->copies;
        }
        if (const auto found = std::find_if(making_.begin(), making_.end(), same);
            found != making_.end()) {
            // The future is copied before unlocking because the maker erases its entry. Waiting
            // with the lock held would block the maker, which needs it to finish.
            std::shared_future<Copies> made = found->copies;
            lock.unlock();
            return made.get();
        }
        making_.push_back(Making{std::vector<const SonarPing*>(pings.begin(), pings.end()), side,
                                 tuning.recorded_gain, promise.get_future().share()});
    }
    const auto finished = [&] {
        making_.erase(std::find_if(making_.begin(), making_.end(), same));
    };
    Copies copies;
    try {
        copies = run_isolated([&] {
            return std::make_shared<const std::vector<SonarPing>>(
                gain_corrected_pings(pings, side, tuning));
        });
    } catch (...) {
        // Waiting threads receive the same exception. The failed entry is then removed, so a later
        // call tries again.
        promise.set_exception(std::current_exception());
        const std::lock_guard lock(mutex_);
        finished();
        throw;
    }
    std::uint64_t samples = 0;
    for (const SonarPing& ping : *copies) {
        samples += ping.samples.size();
    }
    {
        const std::lock_guard lock(mutex_);
        // The entry moves from making_ to entries_ under one lock; between two locks another
        // thread could find neither and repeat the work.
        finished();
        // The inner min keeps the unsigned subtraction from wrapping. Copies that do not fit in
        // what is left of the limit are still returned but not kept, and nothing is evicted here
        // to make room.
        if (samples <= kSampleLimit - std::min(samples_, kSampleLimit)) {
            entries_.push_back(Entry{std::vector<const SonarPing*>(pings.begin(), pings.end()),
                                     side, tuning.recorded_gain, copies});
            samples_ += samples;
        }
    }
    promise.set_value(copies);
    return copies;
}

bool CorrectedPingCache::keeps(const Copies& copies) const {
    const std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& entry) { return entry.copies == copies; });
}

// Looks up or computes the offsets, gains and levels for a set of copies. Unlike in corrected(),
// nobody waits for work in progress: make runs without the lock, so two threads may compute the
// same scale, and the later one returns its own result without storing it.
std::shared_ptr<const ChannelScale>
CorrectedPingCache::scale(std::span<const SonarPing> copies, bool adaptive,
                          std::optional<std::uint64_t> nadir_gap, const ImageTuning& tuning,
                          const std::function<ChannelScale()>& make) {
    const ImageTuning key = without_tone(tuning);
    const auto same = [&](const ScaleEntry& entry) {
        return entry.first == copies.data() && entry.count == copies.size() &&
               entry.adaptive == adaptive && entry.nadir_gap == nadir_gap && entry.tuning == key;
    };
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = std::find_if(scales_.begin(), scales_.end(), same);
            found != scales_.end()) {
            return found->scale;
        }
    }
    auto made = std::make_shared<const ChannelScale>(make());
    const std::lock_guard lock(mutex_);
    // Only a kept copy has an address no other copy can take later.
    const bool kept = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.copies->data() == copies.data() && entry.copies->size() == copies.size();
    });
    // Empty lists are left out, as their data() does not tell one from another.
    if (kept && !copies.empty() && std::none_of(scales_.begin(), scales_.end(), same)) {
        scales_.push_back(ScaleEntry{copies.data(), copies.size(), adaptive, nadir_gap, key, made});
    }
    return made;
}

CorrectedPingCache::Copies gain_corrected_copies(CorrectedPingCache* cache,
                                                 std::span<const SonarPing* const> pings,
                                                 std::uint8_t side, const ImageTuning& tuning) {
    if (cache != nullptr) {
        return cache->corrected(pings, side, tuning);
    }
    return std::make_shared<const std::vector<SonarPing>>(
        gain_corrected_pings(pings, side, tuning));
}

// The pointers lead into log.pings, so the log has to outlive the source and its ping list must
// not be resized meanwhile.
ChannelRowSource channel_row_source(const SonarLog& log, std::uint32_t channel_id,
                                    std::span<const ChannelProfile> profiles) {
    ChannelRowSource source;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == channel_id) {
            source.pings.push_back(&ping);
        }
    }
    source.side = channel_side_from_name(channel_key_text(log.channels, channel_id), channel_id);
    if (const ChannelProfile* profile = find_profile(profiles, channel_id)) {
        source.nadir_gap = profile->nadir_gap;
    }
    return source;
}

// corrected[i] has to be the copy of pings[i], as rows are computed from the copies and filed
// under the originals.
ChannelRows render_corrected_channel_rows(std::span<const SonarPing* const> pings,
                                          std::span<const SonarPing> corrected,
                                          std::uint32_t channel_id, std::uint8_t side,
                                          std::optional<std::uint64_t> nadir_gap, bool adaptive,
                                          const ImageTuning& tuning, ChannelLevelLog& levels,
                                          CorrectedPingCache* cache) {
    const auto make_scale = [&] {
        std::vector<const SonarPing*> corrected_refs;
        corrected_refs.reserve(corrected.size());
        for (const SonarPing& ping : corrected) {
            corrected_refs.push_back(&ping);
        }
        ChannelScale made;
        // The order matters: gains count columns from the offsets, and the levels are measured
        // with both applied.
        made.offsets = ping_start_offsets(corrected_refs, adaptive, nadir_gap, tuning);
        made.gains = column_gain_profile(corrected_refs, made.offsets, tuning);
        made.level = intensity_levels(corrected_refs, made.offsets, made.gains, tuning);
        return made;
    };
    std::shared_ptr<const ChannelScale> scale;
    if (cache != nullptr) {
        scale = cache->scale(corrected, adaptive, nadir_gap, tuning, make_scale);
    } else {
        scale = std::make_shared<const ChannelScale>(make_scale());
    }
    const std::vector<std::uint64_t>& offsets = scale->offsets;
    const std::vector<float>& gains = scale->gains;
    const DisplayLevels& level = scale->level;
    levels.append({std::string(channel_role_name(role_of_side(side))), level.low,
                   tuning.wide_levels, level.high});

    const float power = tuning.wide_levels ? 0.5F : 0.65F;
    const std::size_t count = std::min(corrected.size(), offsets.size());
    std::vector<ChannelRow> rows(count);
    parallel_for_blocks(count, kPingBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto& samples = corrected[i].samples;
            const std::uint64_t start = offsets[i];
            rows[i].start = start;
            // The offset swallows the whole ping: the row keeps its start and has no values, and
            // the subtraction below cannot wrap.
            if (start >= samples.size()) {
                continue;
            }
            rows[i].values.resize(samples.size() - start);
            for (std::size_t k = 0; k < rows[i].values.size(); ++k) {
                // k counts from the offset, as the columns in column_gain_profile do; a column
                // without a gain entry is left unscaled.
                const float gain = k < gains.size() ? gains[k] : 1.0F;
                const float v = static_cast<float>(samples[start + k]) * gain;
                rows[i].values[k] = tone_map_sample(v, level.low, level.high, power, tuning);
            }
        }
    });

    if (trace_switches().norm_debug) {
        const std::string line = fmt::format(
            "[norm-debug] engine ch={} pings={} median_skip={} p2={} p98={}", channel_id,
            pings.size(), median_u64(offsets), fixed_text(level.low, 3), fixed_text(level.high, 3));
        diagnostic_note(line);
    }

    ChannelRows out;
    const std::size_t keyed = std::min(pings.size(), rows.size());
    out.reserve(keyed);
    for (std::size_t i = 0; i < keyed; ++i) {
        out.emplace(pings[i], std::move(rows[i]));
    }
    return out;
}

ChannelRows render_channel_rows(const SonarLog& log, std::uint32_t channel_id, bool skip_nadir_gap,
                                bool nadir_not_raw, std::span<const ChannelProfile> profiles,
                                const ImageTuning& tuning, ChannelLevelLog& levels,
                                CorrectedPingCache* cache) {
    const ChannelRowSource source = channel_row_source(log, channel_id, profiles);
    // The shared pointer keeps the copies alive through the call below, even when the cache did
    // not store them.
    const CorrectedPingCache::Copies corrected =
        gain_corrected_copies(cache, source.pings, source.side, tuning);
    return render_corrected_channel_rows(source.pings, *corrected, channel_id, source.side,
                                         source.nadir_gap, skip_nadir_gap || nadir_not_raw, tuning,
                                         levels, cache);
}

void ChannelLevelLog::append(RoleLevels entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// The copy is made under the lock, so later appends do not disturb the caller.
std::vector<RoleLevels> ChannelLevelLog::snapshot() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace kestrune
