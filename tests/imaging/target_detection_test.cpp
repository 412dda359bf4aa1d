/*
 * Checks target detection over a whole sonar log: which channels are scanned, where the bottom
 * depth comes from, and how the records of all channels are merged, thinned and written as JSON.
 * Synthetic logs go through the full detection, while merging, thinning and writing are also
 * tested alone on hand-made records. Merging depends on order, since an earlier record absorbs
 * later ones, so the order of each input list is part of the test. An indexed merge is compared
 * with a plain scan that spells out the same rule. Random data uses a fixed seed.
 */
#include "imaging/target_detection.hpp"
#include "imaging/target_detection_scenes.hpp"

#include <bit>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>

namespace kestrune {
namespace {

using test::downscan_pings;
using test::DownscanScene;
using test::wing_pings;
using test::WingScene;
using test::wreck_object;

// The name is copied from the key before the key is moved into the channel; the other way round it
// would read a moved-from string.
ChannelInfo keyed(std::uint32_t id, std::optional<std::string> key) {
    ChannelInfo channel;
    channel.channel_id = id;
    channel.name = key.value_or("unnamed");
    channel.key = std::move(key);
    return channel;
}

void append(SonarLog& log, std::vector<SonarPing> pings) {
    log.pings.insert(log.pings.end(), pings.begin(), pings.end());
}

// Port (4) and starboard (5) wings seeing one wreck, without heading, so that both place it
// at the same pings; a downscan (6), a 2D channel (7) and a channel without key (8), each
// with one fish at its own depth.
SonarLog survey_log() {
    SonarLog log;
    log.channels = {keyed(4, "port_sidescan"), keyed(5, "starboard_sidescan"),
                    keyed(6, "chirp_downscan"), keyed(7, "traditional_2d"), keyed(8, std::nullopt)};
    // The wings differ only in their channel, so both see the wreck at the same pings and, having
    // no heading, at the same positions. That makes the second sighting a repeat of the first.
    for (const std::uint32_t id : {4U, 5U}) {
        WingScene wing;
        wing.channel_id = id;
        wing.objects = {wreck_object()};
        append(log, wing_pings(wing));
    }
    // The fish are at 5, 3 and 7 m on the same pings. Depths 2 m apart keep fish of different
    // channels from merging into one.
    for (const auto& [id, depth] : {std::pair{6U, 5.0}, std::pair{7U, 3.0}, std::pair{8U, 7.0}}) {
        DownscanScene down;
        down.channel_id = id;
        down.echoes = {{50, 55, depth, depth + 0.2, 1200}};
        append(log, downscan_pings(down));
    }
    return log;
}

// Pairs name the port channel first. Channels 4, 5 and 6 each get a profile, and at most one of
// them is side-scan.
ChannelDiscovery discovery_with(std::vector<ChannelPair> pairs,
                                std::optional<std::uint32_t> sidescan_profile = std::nullopt) {
    ChannelDiscovery discovery;
    discovery.pairs = std::move(pairs);
    for (const std::uint32_t id : {4U, 5U, 6U}) {
        ChannelProfile profile;
        profile.channel_id = id;
        // An empty optional equals no id, so without an argument every profile is a downscan one.
        // Channels 4 and 5 are then not side-scan by profile, and only a pair can make them wings.
        profile.channel_class =
            id == sidescan_profile ? ChannelClass::SideVu : ChannelClass::DownVuClearVu;
        discovery.profiles.push_back(profile);
    }
    return discovery;
}

// Keeps the order of the detections, so comparing the list also checks their ranking.
std::vector<std::string> channel_types(const DetectionSummary& summary) {
    std::vector<std::string> types;
    for (const TargetDetection& d : summary.detections) {
        types.push_back(d.channel_type + " " + d.classification);
    }
    return types;
}

TEST(DetectTargets, ScansThePairAndTheDownscanAnd2dChannels) {
    const SonarLog log = survey_log();
    const DetectionSummary summary =
        detect_targets(log, discovery_with({ChannelPair{4, 5}}), DetectionOptions{});
    // The total counts the pings of the whole log, including those of the channel that is not
    // scanned.
    EXPECT_EQ(summary.total, log.pings.size());
    EXPECT_TRUE(summary.experimental);
    // The wreck of both wings is one target, seen twice; the keyless channel is not scanned.
    EXPECT_EQ(channel_types(summary),
              (std::vector<std::string>{"sidescan port wreck", "DownVu fish", "2D sonar fish"}));
    const TargetDetection& wreck = summary.detections[0];
    EXPECT_EQ(wreck.channel, 4U);
    EXPECT_EQ(wreck.sightings, 2U);
    // A wreck found alone has 0.95; the second sighting adds 0.08, and the sum of 1.03 is capped
    // at 0.97.
    EXPECT_DOUBLE_EQ(wreck.confidence, 0.97);
    EXPECT_EQ(summary.total_detections, 3U);
    EXPECT_EQ(summary.wreck_count, 1U);
    EXPECT_EQ(summary.fish_count, 2U);
    // The counts are unsigned and cannot cancel out, so a sum of zero means that each is zero.
    EXPECT_EQ(summary.structure_count + summary.debris_count + summary.baitball_count, 0U);
}

// With neither a pair nor a side-scan profile no wing is scanned, although the keys of channels 4
// and 5 name side-scan. A lone profile serves as the port wing, so channel 5 is reported as port
// despite its starboard key. The downscan and 2D channels are scanned in both cases.
TEST(DetectTargets, ChoosesTheWingsFromTheDiscovery) {
    struct Case {
        const char* what;
        ChannelDiscovery discovery;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"neither a pair nor a side-scan profile: water-column channels only",
         discovery_with({}),
         {"DownVu fish", "2D sonar fish"}},
        {"the first side-scan profile as a port wing alone",
         discovery_with({}, 5U),
         {"sidescan port wreck", "DownVu fish", "2D sonar fish"}},
    };
    const SonarLog log = survey_log();
    for (const Case& c : cases) {
        const DetectionSummary summary = detect_targets(log, c.discovery, DetectionOptions{});
        EXPECT_EQ(channel_types(summary), c.expected) << c.what;
        // Skips the case without wings, whose first detection is a fish. A lone wing has no
        // partner to repeat the wreck, so it keeps one sighting.
        if (!summary.detections.empty() && summary.detections[0].classification == "wreck") {
            EXPECT_EQ(summary.detections[0].channel, 5U) << c.what;
            EXPECT_EQ(summary.detections[0].sightings, 1U) << c.what;
        }
    }
}

TEST(DetectTargets, ModeZeroOrNoPingsDetectNothing) {
    const SonarLog log = survey_log();
    DetectionOptions off;
    off.mode = 0;
    const DetectionSummary none = detect_targets(log, discovery_with({ChannelPair{4, 5}}), off);
    // Switched off, detection still reports the number of pings; all other counts are zero and the
    // list is empty. An empty log gives the same as a default summary.
    EXPECT_EQ(none, (DetectionSummary{log.pings.size(), 0, 0, 0, 0, 0, 0, true, {}}));
    EXPECT_EQ(detect_targets(SonarLog{}, DetectionOptions{}), DetectionSummary{});
}

// Port wing 4 over a wreck, its sounder reading 1.5 m on most pings and 6 m on every 20th;
// starboard wing 5 without a bottom, at the same times or long after them. The wreck lies
// beyond the first-return search (twice the 6 m bottom), so the track stays on the bottom.
SonarLog tracking_log(std::uint64_t starboard_start_ms) {
    SonarLog log;
    log.channels = {keyed(4, "port_sidescan"), keyed(5, "starboard_sidescan")};
    WingScene port;
    port.objects = {test::SceneObject{100, 140, 13.0, 15.0, 3.0, 1600}};
    append(log, wing_pings(port));
    // Runs before the starboard pings are added, so only port pings get the wrong depth. With
    // every 20th ping left at 6 m, the true depth is still present but rare.
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        if (i % 20 != 0) {
            log.pings[i].depth_m = 1.5F;
        }
    }
    WingScene starboard;
    starboard.channel_id = 5;
    // Without a bottom this wing has no first return of its own to follow, so its track depends on
    // the port wing.
    starboard.flat = true;
    starboard.start_ms = starboard_start_ms;
    append(log, wing_pings(starboard));
    return log;
}

// True if a wreck lies within 0.2 m of the real 6 m bottom. A depth taken from the 1.5 m sounder
// reading is far outside that.
bool wreck_at_true_depth(const DetectionSummary& summary) {
    return std::any_of(summary.detections.begin(), summary.detections.end(),
                       [](const TargetDetection& d) {
                           return d.classification == "wreck" && std::abs(d.depth_m - 6.0) < 0.2;
                       });
}

TEST(DetectTargets, FirstReturnsReplaceAWrongSounderOnlyWhenEveryWingIsTracked) {
    const ChannelDiscovery discovery = discovery_with({ChannelPair{4, 5}});
    // Starboard pings at the port's times are bridged by the port's track: both wings pass,
    // and the port wing's depths come from its first returns.
    EXPECT_TRUE(wreck_at_true_depth(detect_targets(tracking_log(1'000'000), discovery, {})));
    // Long after the port's pings nothing bridges them: the starboard track fails, so neither
    // wing gets first returns and the port wing keeps the sounder's 1.5 m.
    const DetectionSummary untracked = detect_targets(tracking_log(900'000'000), discovery, {});
    EXPECT_FALSE(wreck_at_true_depth(untracked));
    for (const TargetDetection& d : untracked.detections) {
        // The limit of 1.8 m lies just above the wrong 1.5 m reading and far below 6 m, so a depth
        // taken from first returns would fail here.
        EXPECT_LT(d.depth_m, 6.0 * 0.3);
    }
}

// The sizes set the merge distances. Half of the 2 m length is 1 m, so structure falls back to the
// minimum reach of 3 m. Fish 1 m wide may differ by up to 1 m in range. The default position is
// shared, so records merge unless a test moves them.
TargetDetection record(const char* classification, std::uint32_t channel, std::uint64_t ping,
                       double confidence, double latitude = 45.0, double longitude = -63.0) {
    TargetDetection d;
    d.classification = classification;
    d.channel = channel;
    d.ping_index = ping;
    d.confidence = confidence;
    d.latitude = latitude;
    d.longitude = longitude;
    d.width_m = 1.0;
    d.length_m = 2.0;
    d.range_m = 5.0;
    return d;
}

// Records of the same kind, water or structure, that lie close enough collapse into the earliest
// one. The kept record gains a sighting and 0.08 of confidence, up to 0.97, only if the repeat is
// on another channel or more than 200 pings away. Otherwise the repeat is dropped without being
// counted: pings 10 and 210 give one sighting, 10 and 211 give two.
TEST(MergeRepeatSightings, MergesIntoTheFirstMatchingRecord) {
    // 1 m of latitude is 1 / 111320 degrees.
    constexpr double kMetre = 1.0 / 111320.0;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<TargetDetection> records;
        std::size_t kept;
        std::uint32_t sightings; // of the first record
        double confidence;       // of the first record
    };
    TargetDetection deep_fish = record("fish", 6, 10, 0.5, 45.0 + kMetre);
    // 0.7 m deeper than the default 5 m. The later record's width sets the tolerance, so the
    // default 1 m would let it merge; at 0.5 m the minimum of 0.6 m applies and it stays separate.
    deep_fish.range_m = 5.7;
    deep_fish.width_m = 0.5; // the depths must differ by less than 0.6 m
    TargetDetection long_structure = record("structure", 5, 10, 0.5, 45.0 + 4.5 * kMetre);
    // Half of 10 m gives a reach of 5 m, enough for the 4.5 m distance that the default 3 m would
    // not cover.
    long_structure.length_m = 10.0;
    const Case cases[] = {
        {"same channel within 200 pings",
         {record("debris", 4, 10, 0.5), record("debris", 4, 210, 0.4)},
         1,
         1,
         0.5},
        {"more than 200 pings later",
         {record("debris", 4, 10, 0.5), record("debris", 4, 211, 0.4)},
         1,
         2,
         0.58},
        {"the other wing", {record("wreck", 4, 10, 0.5), record("debris", 5, 10, 0.4)}, 1, 2, 0.58},
        {"confidence capped",
         {record("wreck", 4, 10, 0.95), record("wreck", 5, 10, 0.95)},
         1,
         2,
         0.97},
        {"2.9 m apart",
         {record("debris", 4, 10, 0.5), record("debris", 5, 10, 0.4, 45.0 + 2.9 * kMetre)},
         1,
         2,
         0.58},
        {"4 m apart",
         {record("debris", 4, 10, 0.5), record("debris", 5, 10, 0.4, 45.0 + 4 * kMetre)},
         2,
         1,
         0.5},
        {"4.5 m apart but 10 m long", {record("debris", 4, 10, 0.5), long_structure}, 1, 2, 0.58},
        {"fish and structure never merge",
         {record("structure", 4, 10, 0.5), record("fish", 6, 10, 0.4)},
         2,
         1,
         0.5},
        {"fish 1 m apart at the same depth",
         {record("fish", 6, 10, 0.5), record("baitball", 7, 10, 0.4, 45.0 + kMetre)},
         1,
         2,
         0.58},
        {"fish 0.7 m deeper", {record("fish", 7, 10, 0.5), deep_fish}, 2, 1, 0.5},
        {"without positions all structure merges",
         {record("debris", 4, 10, 0.5, 0, 0), record("structure", 4, 50, 0.4, 0, 0),
          record("wreck", 5, 900, 0.3, 0, 0)},
         1,
         2,
         0.58},
        {"no position is never close",
         {record("debris", 4, 10, 0.5, kNaN, kNaN), record("debris", 5, 10, 0.4, kNaN, kNaN)},
         2,
         1,
         0.5},
    };
    // In the case without positions all three records lie at 0, 0. The second is on the same
    // channel 40 pings later and adds nothing; the third is on channel 5 and raises the count to
    // 2. With NaN every distance comparison is false, so nothing merges.
    for (const Case& c : cases) {
        const std::vector<TargetDetection> merged = merge_repeat_sightings(c.records);
        ASSERT_EQ(merged.size(), c.kept) << c.what;
        EXPECT_EQ(merged[0].sightings, c.sightings) << c.what;
        EXPECT_NEAR(merged[0].confidence, c.confidence, 1e-12) << c.what;
        EXPECT_EQ(merged[0].channel, c.records[0].channel) << c.what;
    }
}

TEST(MergeRepeatSightings, PrefersTheFirstKeptRecordOverANearerOne) {
    // A 100 m long structure reaches 50 m: r lies 49.5 m from it and 1 m from a later debris
    // that lies just out of the structure's reach.
    const double lat_metre = 1.0 / 111320.0;
    // A degree of longitude is shorter than one of latitude by the cosine of the latitude, so a
    // metre takes more degrees going east.
    const double lon_metre = lat_metre / std::cos(45.0 * std::numbers::pi / 180.0);
    struct Case {
        const char* what;
        double north; // of the structure, from r, in metres
        double east;
    };
    // One case for each axis, so that the long reach is tested along both latitude and longitude.
    const Case cases[] = {{"south of it", -49.5, 0.0}, {"west of it", 0.0, -49.5}};
    for (const Case& c : cases) {
        TargetDetection structure =
            record("structure", 4, 0, 0.9, 45.0 + c.north * lat_metre, -63.0 + c.east * lon_metre);
        structure.length_m = 100.0;
        const double away = 1.0 + 1.0 / 49.5; // one metre further from the structure
        // The debris goes on the side of r away from the structure. The factor 1/49.5 of the 49.5
        // m offset is 1 m, which puts it 50.5 m from the structure, just past its 50 m reach.
        const TargetDetection debris =
            record("debris", 4, 1000, 0.8, 45.0 - c.north * (away - 1.0) * lat_metre,
                   -63.0 - c.east * (away - 1.0) * lon_metre);
        std::vector<TargetDetection> records = {structure, debris};
        // Enough records kept far away that r is looked up by cells, not by a plain scan.
        for (std::uint64_t i = 0; i < 2000; ++i) {
            // The fillers lie about 111 km north and 10 m apart, beyond the 3 m reach, so none of
            // them merges and exactly one record, r, disappears.
            records.push_back(
                record("debris", 6, i, 0.5, 46.0 + 10.0 * static_cast<double>(i) * lat_metre));
        }
        records.push_back(record("debris", 5, 0, 0.7));
        const std::vector<TargetDetection> merged = merge_repeat_sightings(records);
        ASSERT_EQ(merged.size(), records.size() - 1) << c.what;
        // The structure comes first in the list and takes the sighting, although the debris is
        // much nearer to r.
        EXPECT_EQ(merged[0].sightings, 2U) << c.what;
        EXPECT_EQ(merged[1].sightings, 1U) << c.what;
    }
}

// The merge rule as one plain scan over everything kept, the reference for the indexed merge.
std::vector<TargetDetection> merged_by_scan(std::vector<TargetDetection> records) {
    const auto water = [](const TargetDetection& d) {
        return d.classification == "fish" || d.classification == "baitball";
    };
    std::vector<TargetDetection> taken;
    for (TargetDetection& r : records) {
        // The search returns the first match in the order kept, not the nearest. The longitude
        // scale comes from the incoming record's latitude, and for fish so does the width, so
        // swapping the two records could change the result.
        const auto repeat = std::find_if(taken.begin(), taken.end(), [&](const TargetDetection& e) {
            if (water(e) != water(r)) {
                return false;
            }
            const double dx = (e.longitude - r.longitude) * 111320.0 *
                              std::cos(r.latitude * std::numbers::pi / 180.0);
            const double dy = (e.latitude - r.latitude) * 111320.0;
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (water(r)) {
                // Fish must be within 2 m on the map and also agree in range, here their depth,
                // because fish at one place may swim at different depths.
                return distance <= 2.0 &&
                       std::fabs(e.range_m - r.range_m) < std::max(r.width_m, 0.6);
            }
            // Half of the largest size of either record, but at least 3 m. Two records of 2 m
            // reach 3 m; a 100 m one reaches 50 m.
            return distance <=
                   std::max(0.5 * std::max({e.width_m, e.length_m, r.width_m, r.length_m}), 3.0);
        });
        if (repeat == taken.end()) {
            taken.push_back(std::move(r));
        } else if (repeat->channel != r.channel ||
                   std::max(repeat->ping_index, r.ping_index) -
                           std::min(repeat->ping_index, r.ping_index) >
                       200) {
            ++repeat->sightings;
            repeat->confidence = std::min(repeat->confidence + 0.08, 0.97);
        }
    }
    return taken;
}

TEST(MergeRepeatSightings, AgreesWithAPlainScanOnCrowdedSurveys) {
    std::mt19937_64 random(7);
    const auto uniform = [&](double lo, double hi) {
        // The top 53 bits divided by 2 to the power 53 give a double from 0 up to but not
        // including 1, which is then scaled to the range.
        return lo + (hi - lo) * static_cast<double>(random() >> 11) * 0x1.0p-53;
    };
    const char* classes[] = {"fish", "baitball", "structure", "debris", "wreck"};
    std::vector<TargetDetection> records;
    for (int i = 0; i < 3000; ++i) {
        TargetDetection d =
            record(classes[random() % 5], 4 + random() % 3, random() % 1000, uniform(0.2, 0.95));
        // Three places in 20 are special: no fix, a latitude that is not a number, or the pole.
        // The rest crowd into one small area so that many records are close to each other.
        const std::uint64_t place = random() % 20;
        if (place == 0) {
            d.latitude = d.longitude = 0.0; // no fix
        } else if (place == 1) {
            d.latitude = std::numeric_limits<double>::quiet_NaN();
        } else if (place == 2) {
            // The cosine is at most about 1.75e-7 here, so records 100 degrees of longitude apart
            // are less than 2 m apart. A lookup by longitude must still find them.
            d.latitude = 89.99999 + uniform(0.0, 1e-5); // the lon scale nearly vanishes
            d.longitude = uniform(-180.0, 180.0);
        } else {
            d.latitude = 45.0 + uniform(-1e-3, 1e-3); // about 220 m by 160 m
            d.longitude = -63.0 + uniform(-1e-3, 1e-3);
        }
        d.range_m = uniform(0.0, 20.0);
        d.width_m = uniform(0.1, 2.0);
        // One record in ten is long, with a reach of up to 75 m, so matches may lie far beyond the
        // usual 3 m.
        d.length_m = random() % 10 == 0 ? uniform(10.0, 150.0) : uniform(0.1, 8.0);
        records.push_back(d);
    }
    // Both merges favour earlier records, so they must get the same order. The stable sort keeps
    // equally ranked records in the order they were made.
    std::stable_sort(records.begin(), records.end(), ranks_before);
    const std::vector<TargetDetection> indexed = merge_repeat_sightings(records);
    const std::vector<TargetDetection> scanned = merged_by_scan(records);
    ASSERT_EQ(indexed.size(), scanned.size());
    // Guards the test data: more than a third of the records must merge, or agreement between the
    // two would prove little.
    EXPECT_LT(indexed.size(), records.size() * 2 / 3);
    // Records without a position hold NaN, which compares unequal to itself: compare bits.
    const auto bits = [](const TargetDetection& d) {
        return std::tuple(d.ping_index, d.channel, d.classification, d.sightings,
                          std::bit_cast<std::uint64_t>(d.confidence),
                          std::bit_cast<std::uint64_t>(d.latitude),
                          std::bit_cast<std::uint64_t>(d.longitude));
    };
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        EXPECT_EQ(bits(indexed[i]), bits(scanned[i])) << i;
    }
}

TEST(RetainStrongFish, KeepsTheFirst150ConfidentFishAndAllStructure) {
    std::vector<TargetDetection> records;
    records.push_back(record("fish", 6, 0, 0.39));
    records.push_back(record("fish", 6, 1, 0.4));
    for (std::uint64_t i = 2; i < 152; ++i) {
        records.push_back(record(i % 2 == 0 ? "fish" : "baitball", 6, i, 0.9));
    }
    records.push_back(record("debris", 4, 500, 0.1));
    retain_strong_fish(records);
    // The 0.39 fish counts as number 1, so the 151st (ping 150) is the first dropped by count.
    ASSERT_EQ(records.size(), 150U);
    EXPECT_EQ(records.front().ping_index, 1U);
    // Ping p is fish number p + 1, so pings 150 and 151 fall past the limit. Pings 1 to 149 remain
    // at indices 0 to 148, followed by the debris.
    EXPECT_EQ(records[148].ping_index, 149U);
    EXPECT_EQ(records.back().classification, "debris");
}

TEST(SerializeDetectionSummary, WritesEveryMemberInRecordOrder) {
    DetectionSummary summary;
    summary.total = 1200;
    summary.total_detections = 2;
    summary.structure_count = 1;
    summary.fish_count = 1;
    TargetDetection structure = record("structure", 4, 17, 0.25);
    structure.sample_start = 100;
    structure.sample_end = 180;
    // JSON has no NaN, so the writer puts null, the same as for an absent height or shadow.
    structure.intensity = std::numeric_limits<double>::quiet_NaN();
    structure.estimated_depth_m = 6.5;
    structure.longitude = 0.0;
    structure.latitude = 0.0;
    structure.size_class = "medium";
    structure.blob_area = 2.0;
    structure.avg_intensity = 1.5;
    structure.depth_m = 6.5;
    structure.channel_type = "sidescan port";
    structure.behavior = "compact";
    // The quotes inside the note must come out escaped.
    structure.note = "object \"standing\" proud";
    // Leaves many members unset, so the text also fixes their defaults: zero numbers, empty
    // strings and one sighting.
    TargetDetection fish = record("fish", 6, 3, 0.875);
    fish.estimated_depth_m = 4.0;
    fish.height_m = 2.5;
    fish.range_m = 4.0;
    fish.channel_type = "DownVu";
    summary.detections = {structure, fish};

    JsonWriter out;
    serialize_detection_summary(summary, out);
    EXPECT_EQ(
        out.text(),
        R"({"total":1200,"total_detections":2,"fish_count":1,"structure_count":1,"debris_count":0,)"
        R"("wreck_count":0,"baitball_count":0,"experimental":true,"detections":[)"
        R"({"ping_index":17,"sample_start":100,"sample_end":180,"intensity":null,)"
        R"("estimated_depth_m":6.5,"longitude":0.0,"latitude":0.0,"classification":"structure",)"
        R"("size_class":"medium","blob_area":2.0,"width_m":1.0,"length_m":2.0,"avg_intensity":1.5,)"
        R"("confidence":0.25,"depth_m":6.5,"range_m":5.0,"channel":4,"channel_type":"sidescan port",)"
        R"("height_m":null,"shadow_m":null,"behavior":"compact","note":"object \"standing\" proud",)"
        R"("sightings":1},)"
        R"({"ping_index":3,"sample_start":0,"sample_end":0,"intensity":0.0,"estimated_depth_m":4.0,)"
        R"("longitude":-63.0,"latitude":45.0,"classification":"fish","size_class":"",)"
        R"("blob_area":0.0,"width_m":1.0,"length_m":2.0,"avg_intensity":0.0,"confidence":0.875,)"
        R"("depth_m":0.0,"range_m":4.0,"channel":6,"channel_type":"DownVu","height_m":2.5,)"
        R"("shadow_m":null,"behavior":"","note":"","sightings":1}]})");

    // The pretty layout indents by two spaces and keeps an empty list as [] on one line. The total
    // of 5 counts pings, so it stays even without detections.
    JsonWriter empty(JsonLayout::pretty);
    serialize_detection_summary(DetectionSummary{5, 0, 0, 0, 0, 0, 0, true, {}}, empty);
    EXPECT_EQ(empty.text(), "{\n  \"total\": 5,\n  \"total_detections\": 0,\n  \"fish_count\": 0,\n"
                            "  \"structure_count\": 0,\n  \"debris_count\": 0,\n"
                            "  \"wreck_count\": 0,\n  \"baitball_count\": 0,\n"
                            "  \"experimental\": true,\n  \"detections\": []\n}");
}

} // namespace
} // namespace kestrune
