/*
 * Turns a recording into a ranked list of targets. detect_targets picks the side-scan wings from
 * the channel discovery, tracks their first returns together, and runs the side-scan detector on
 * the wings and the water-column detector on the downscan and 2D channels. The pooled records are
 * then sorted, merged, thinned, cut to length and counted, in that order: merging keeps the first
 * record of a target, so the best must come first, and the counts must describe the final list.
 * Pings are passed around as pointers into the log, which has to stay unchanged meanwhile.
 */
#include "imaging/target_detection.hpp"
#include "imaging/water_column.hpp"
#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <utility>

namespace kestrune {
namespace {

constexpr std::size_t kMinimumSamples = 64;
constexpr std::size_t kMinimumPings = 40;
constexpr std::uint64_t kMinimumTracked = 8;
constexpr std::uint64_t kIndependentPings = 200;
constexpr double kSightingBoost = 0.08;
constexpr double kMaxConfidence = 0.97;
constexpr std::size_t kMaxFish = 150;
constexpr double kMinFishConfidence = 0.4;
constexpr std::size_t kMaxRecords = 400;
constexpr double kFishReach = 2.0;
constexpr double kBottomReach = 3.0;

// Separates the two kinds of record, which are never merged with each other and have different
// limits.
bool is_water_column_class(const TargetDetection& d) {
    return d.classification == "fish" || d.classification == "baitball";
}

std::vector<const SonarPing*> channel_pings(const SonarLog& log, std::uint32_t channel_id) {
    std::vector<const SonarPing*> pings;
    for (const SonarPing& ping : log.pings) {
        // Positions in this filtered list, not in the log, are what a record's ping_index refers
        // to.
        if (ping.channel_id == channel_id && ping.samples.size() >= kMinimumSamples) {
            pings.push_back(&ping);
        }
    }
    return pings;
}

struct WingChoice {
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> starboard;
};

// Only the first pair is used. Without a pair, the first SideVu channel stands in as the port
// wing; without that, there are no wings and only water-column channels are searched.
WingChoice choose_wings(const ChannelDiscovery& discovery) {
    if (!discovery.pairs.empty()) {
        return {discovery.pairs.front().port, discovery.pairs.front().starboard};
    }
    for (const ChannelProfile& profile : discovery.profiles) {
        if (profile.channel_class == ChannelClass::SideVu) {
            return {profile.channel_id, std::nullopt};
        }
    }
    return {};
}

// The wings' first-return distances, one list a wing, or none when tracking is not possible or
// not trusted on every wing.
std::optional<std::vector<std::vector<double>>>
wing_first_returns(const std::vector<SideScanWing>& wings) {
    bool spacing = false;
    for (const SideScanWing& wing : wings) {
        // The result is all or nothing: one short wing leaves every wing without first returns,
        // although detect_targets still searches the longer one.
        if (wing.pings.size() < kMinimumPings) {
            return std::nullopt;
        }
        // One ping with a sample spacing, on either wing, is enough to go on.
        spacing = spacing || std::any_of(wing.pings.begin(), wing.pings.end(),
                                         [](const SonarPing* p) { return p->sample_spacing_m; });
    }
    if (!spacing) {
        return std::nullopt;
    }
    std::vector<PingGroup> groups;
    for (const SideScanWing& wing : wings) {
        groups.push_back(PingGroup{wing.pings, false});
    }
    std::vector<FirstReturnTrack> tracks = track_first_returns(groups);
    std::uint64_t tracked = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Bridged pings count towards covering half the wing but not towards the total of really
        // tracked ones. A single wing of 60 pings with 7 tracked and 30 bridged passes here and
        // fails the total below.
        const std::uint64_t found = tracks[i].tracked + tracks[i].bridged;
        if (found < kMinimumTracked || 2 * found < wings[i].pings.size()) {
            return std::nullopt;
        }
        tracked += tracks[i].tracked;
    }
    if (tracked < kMinimumTracked || tracks.size() != wings.size()) {
        return std::nullopt;
    }
    std::vector<std::vector<double>> distances;
    // Kept in wing order, because detect_targets looks up a wing's distances by the wing's index.
    for (FirstReturnTrack& track : tracks) {
        distances.push_back(std::move(track.distances));
    }
    return distances;
}

// A flat-earth distance, good enough over a few metres. Longitude is scaled at the latitude of r,
// and SightingIndex::first_match scales its search window the same way, so the two must change
// together.
double horizontal_distance(const TargetDetection& taken, const TargetDetection& r) {
    const double dx = (taken.longitude - r.longitude) * kMetresPerDegree *
                      std::cos(degrees_to_radians(r.latitude));
    const double dy = (taken.latitude - r.latitude) * kMetresPerDegree;
    return std::sqrt(dx * dx + dy * dy);
}

bool is_repeat_of(const TargetDetection& taken, const TargetDetection& r) {
    const bool fish = is_water_column_class(r);
    if (is_water_column_class(taken) != fish) {
        return false;
    }
    const double distance = horizontal_distance(taken, r);
    if (fish) {
        // Water-column ranges are depths: the echo must also sit at about the same depth.
        return distance <= kFishReach &&
               std::fabs(taken.range_m - r.range_m) < std::max(r.width_m, 0.6);
    }
    // Half the largest dimension of either record, but at least 3 m: a 10 m target absorbs records
    // within 5 m, a 4 m one within 3 m. A distance that is not a number fails the comparison and
    // so is no repeat.
    const double size = std::max({taken.width_m, taken.length_m, r.width_m, r.length_m});
    return distance <= std::max(0.5 * size, kBottomReach);
}

// The larger finite size of a record, infinite when one is; NaN sizes are ignored.
double record_size(const TargetDetection& d) {
    double size = 0.0;
    for (const double v : {d.width_m, d.length_m}) {
        if (!std::isnan(v)) {
            size = std::max(size, v);
        }
    }
    return size;
}

// The kept records of one kind by cells of about 4 m, so that a new record is compared only
// with those within reach of it; the first match in kept order wins, as in a plain scan.
class SightingIndex {
  public:
    void add(std::size_t index, const TargetDetection& d) {
        // Updated even for a record that is not placed; a size too large only widens later
        // searches and cannot hide a match.
        largest_size_ = std::max(largest_size_, record_size(d));
        // A record without a finite position is never within reach of another.
        if (!std::isfinite(d.latitude) || !std::isfinite(d.longitude)) {
            return;
        }
        placed_.push_back(index);
        // Far outside the globe only a plain scan can meet it (see first_match).
        if (on_cells(d.latitude) && on_cells(d.longitude)) {
            cells_[{cell_of(d.latitude), cell_of(d.longitude)}].push_back(index);
        }
    }

    double largest_size() const { return largest_size_; }

    // The first kept index within `reach` metres of r for which matches(index) holds.
    template <class Matches>
    std::optional<std::size_t> first_match(const TargetDetection& r, double reach,
                                           Matches&& matches) const {
        if (!std::isfinite(r.latitude) || !std::isfinite(r.longitude)) {
            return std::nullopt;
        }
        // Near a pole the cosine approaches 0 and the longitude span grows enormous, and an
        // infinite record size makes both spans infinite. Either case fails a limit below and ends
        // in the plain scan.
        const double cos_lat = std::fabs(std::cos(degrees_to_radians(r.latitude)));
        const double lat_span = reach / kMetresPerDegree;
        const double lon_span = reach / (kMetresPerDegree * cos_lat);
        // When the whole window lies inside the cell limit, a record left out of the cells cannot
        // be within reach, so searching cells alone misses nothing.
        const bool by_cells = on_cells(r.latitude - lat_span) && on_cells(r.latitude + lat_span) &&
                              on_cells(r.longitude - lon_span) && on_cells(r.longitude + lon_span);
        if (!by_cells) {
            return first_placed(matches);
        }
        // The extra cell on each side absorbs rounding at cell borders.
        const auto lat_from = cell_of(r.latitude - lat_span) - 1;
        const auto lat_to = cell_of(r.latitude + lat_span) + 1;
        const auto lon_from = cell_of(r.longitude - lon_span) - 1;
        const auto lon_to = cell_of(r.longitude + lon_span) + 1;
        // Counted in floating point because the product could overflow 64-bit integers. A fish
        // search near the equator spans about 4 by 4 cells, so the plain scan serves until more
        // than about 16 records are placed.
        const double cells = (static_cast<double>(lat_to) - static_cast<double>(lat_from) + 1) *
                             (static_cast<double>(lon_to) - static_cast<double>(lon_from) + 1);
        if (!(cells < static_cast<double>(placed_.size()))) {
            return first_placed(matches);
        }
        std::optional<std::size_t> best;
        for (auto lat = lat_from; lat <= lat_to; ++lat) {
            for (auto lon = lon_from; lon <= lon_to; ++lon) {
                const auto cell = cells_.find({lat, lon});
                if (cell == cells_.end()) {
                    continue;
                }
                for (const std::size_t index : cell->second) {
                    // Indices within a cell ascend, so once one reaches the best found so far, the
                    // rest of the cell cannot improve on it.
                    if (best && index >= *best) {
                        break;
                    }
                    if (matches(index)) {
                        best = index;
                        break;
                    }
                }
            }
        }
        return best;
    }

  private:
    template <class Matches> std::optional<std::size_t> first_placed(Matches&& matches) const {
        for (const std::size_t index : placed_) {
            if (matches(index)) {
                return index;
            }
        }
        return std::nullopt;
    }

    // Longitude cells use the same number of degrees, so they cover fewer metres away from the
    // equator; the wider longitude span in first_match makes up for it.
    static constexpr double kCellDegrees = 4.0 / kMetresPerDegree;
    // Cell numbers of coordinates within this many degrees fit 64 bits with room to spare.
    static constexpr double kCellLimit = 1e9;
    static bool on_cells(double degrees) { return std::fabs(degrees) < kCellLimit; }
    using Cell = std::pair<std::int64_t, std::int64_t>;
    struct CellHash {
        std::size_t operator()(const Cell& c) const {
            // Multiplying one half keeps swapped coordinates from sharing a hash as a rule.
            // Collisions cost only time, since the map still compares the full pair.
            return std::hash<std::int64_t>()(c.first) * 1000003U ^
                   std::hash<std::int64_t>()(c.second);
        }
    };
    static std::int64_t cell_of(double degrees) {
        // Rounding down, not towards zero, gives coordinates just below 0 a cell of their own:
        // -0.5 cells becomes -1, not 0.
        return saturating_cast<std::int64_t>(std::floor(degrees / kCellDegrees));
    }

    double largest_size_ = 0.0;
    std::vector<std::size_t> placed_; // ascending
    std::unordered_map<Cell, std::vector<std::size_t>, CellHash> cells_;
};

// Adds to the counters, so it expects them to be 0. A record of any other class appears only in
// the total.
void count_classes(DetectionSummary& summary) {
    summary.total_detections = summary.detections.size();
    for (const TargetDetection& d : summary.detections) {
        if (d.classification == "fish") {
            ++summary.fish_count;
        } else if (d.classification == "structure") {
            ++summary.structure_count;
        } else if (d.classification == "debris") {
            ++summary.debris_count;
        } else if (d.classification == "wreck") {
            ++summary.wreck_count;
        } else if (d.classification == "baitball") {
            ++summary.baitball_count;
        }
    }
}

} // namespace

// A given id yields a wing even when the channel has no long enough pings; its list is then empty
// and callers must check the length.
std::vector<SideScanWing> side_scan_wings(const SonarLog& log, std::optional<std::uint32_t> port,
                                          std::optional<std::uint32_t> starboard) {
    std::vector<SideScanWing> wings;
    if (port) {
        wings.push_back(SideScanWing{-1.0, *port, channel_pings(log, *port)});
    }
    if (starboard) {
        wings.push_back(SideScanWing{1.0, *starboard, channel_pings(log, *starboard)});
    }
    return wings;
}

// Of a repeat, only its effect on sightings and confidence survives; its position, size and other
// values are dropped. The raised confidence does not move a record, so the result may no longer be
// strictly in ranking order.
std::vector<TargetDetection> merge_repeat_sightings(std::vector<TargetDetection> records) {
    std::vector<TargetDetection> taken;
    SightingIndex water_column;
    SightingIndex bottom;
    for (TargetDetection& r : records) {
        const bool fish = is_water_column_class(r);
        SightingIndex& kept = fish ? water_column : bottom;
        // No repeat lies farther than its own threshold, which never exceeds this reach.
        const double reach =
            fish ? kFishReach
                 : std::max(0.5 * std::max(record_size(r), kept.largest_size()), kBottomReach);
        const std::optional<std::size_t> match =
            kept.first_match(r, reach, [&](std::size_t i) { return is_repeat_of(taken[i], r); });
        if (!match) {
            // The index is the place r is about to take in `taken`, and r must be read before it
            // is moved away.
            kept.add(taken.size(), r);
            taken.push_back(std::move(r));
            continue;
        }
        TargetDetection* repeat = &taken[*match];
        // The smaller index is subtracted from the larger because the unsigned difference would
        // otherwise wrap.
        const std::uint64_t apart = repeat->ping_index > r.ping_index
                                        ? repeat->ping_index - r.ping_index
                                        : r.ping_index - repeat->ping_index;
        // Seen again by another channel or on another pass: an independent sighting.
        if (repeat->channel != r.channel || apart > kIndependentPings) {
            ++repeat->sightings;
            repeat->confidence = std::min(repeat->confidence + kSightingBoost, kMaxConfidence);
        }
    }
    return taken;
}

void retain_strong_fish(std::vector<TargetDetection>& records) {
    std::size_t number = 0;
    std::erase_if(records, [&](const TargetDetection& d) {
        if (!is_water_column_class(d)) {
            return false;
        }
        ++number;
        // Weak records use up places too, so the limit applies to rank among all water-column
        // records. The negated comparison also drops a confidence that is not a number.
        return number > kMaxFish || !(d.confidence >= kMinFishConfidence);
    });
}

DetectionSummary detect_targets(const SonarLog& log, const DetectionOptions& options) {
    // Checked here as well as in the other overload, so that channel discovery is not run for
    // nothing.
    if (log.pings.empty() || options.mode == 0) {
        DetectionSummary summary;
        summary.total = log.pings.size();
        return summary;
    }
    return detect_targets(log, discover_channels(log), options);
}

DetectionSummary detect_targets(const SonarLog& log, const ChannelDiscovery& discovery,
                                const DetectionOptions& options) {
    DetectionSummary summary;
    summary.total = log.pings.size();
    summary.experimental = true;
    if (log.pings.empty() || options.mode == 0) {
        return summary;
    }

    const WingChoice choice = choose_wings(discovery);
    const std::vector<SideScanWing> wings = side_scan_wings(log, choice.port, choice.starboard);
    const auto first_returns = wing_first_returns(wings);

    std::vector<TargetDetection> records;
    const auto add = [&](std::vector<TargetDetection> found) {
        records.insert(records.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
    };
    for (std::size_t i = 0; i < wings.size(); ++i) {
        const SideScanWing& wing = wings[i];
        if (wing.pings.size() < kMinimumPings) {
            continue;
        }
        add(detect_side_scan_targets(wing, first_returns ? &(*first_returns)[i] : nullptr,
                                     options));
    }
    for (const ChannelInfo& channel : log.channels) {
        // An absent id equals no channel, so a missing wing excludes nothing here.
        if (channel.channel_id == choice.port || channel.channel_id == choice.starboard ||
            !channel.key) {
            continue;
        }
        std::string label;
        // The key is matched by case-sensitive substring, and "downscan" wins if both words occur.
        if (channel.key->find("downscan") != std::string::npos) {
            label = "DownVu";
        } else if (channel.key->find("2d") != std::string::npos) {
            label = "2D sonar";
        } else {
            continue;
        }
        const std::vector<const SonarPing*> pings = channel_pings(log, channel.channel_id);
        if (pings.size() < kMinimumPings) {
            continue;
        }
        add(detect_water_column_targets(channel.channel_id, label, pings, options));
    }

    // Stable, so equal confidences keep the search order: port wing, starboard wing, then the
    // other channels as the log lists them.
    std::stable_sort(records.begin(), records.end(), ranks_before);
    summary.detections = merge_repeat_sightings(std::move(records));
    retain_strong_fish(summary.detections);
    // Applied after the fish limit, so water-column records can fill at most 150 of the 400
    // places. With 300 side-scan records and 150 others, the last 50 go.
    if (summary.detections.size() > kMaxRecords) {
        summary.detections.resize(kMaxRecords);
    }
    count_classes(summary);
    return summary;
}

} // namespace kestrune
