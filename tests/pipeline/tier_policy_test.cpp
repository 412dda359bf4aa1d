/*
 * Pins down how a requested output tier, a host profile, a survey's size and an output folder turn
 * into export options and the notes shown with them. Parsing of tier words and detection of
 * network paths are tested first, as the suggestions build on such values. The suggestion tests
 * pass in made-up hosts, so their results do not depend on the machine; only the last one uses the
 * real profile. Notes are compared as whole lists, so their wording, number and order all matter.
 */
#include "pipeline/tier_policy.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// The tier is set directly and not derived from cores or memory, so a test can pair any tier with
// any figures; the defaults serve where the figures do not matter.
HostProfile host_of(HostTier tier, std::uint64_t cores = 8, double ram = 32.0,
                    std::uint64_t threads = 7) {
    HostProfile host;
    host.tier = tier;
    host.logical_cores = cores;
    host.total_ram_gb = ram;
    host.suggested_worker_threads = threads;
    host.platform = "linux";
    return host;
}

// Only the ping count varies between the tests; it is what the size thresholds below look at.
SurveyInfo survey_of(std::uint64_t pings) {
    return SurveyInfo{pings, "Garmin RSD", std::nullopt};
}

TEST(ParseOutputTier, WordsInAnyCaseElseAuto) {
    struct Case {
        const char* word;
        OutputTier tier;
    };
    // Letter case is ignored but spaces are not trimmed, so " fast" is an unknown word. Unknown
    // and empty words fall back to automatic and are no error.
    const Case cases[] = {
        {"fast", OutputTier::fast},        {"FAST", OutputTier::fast},
        {"Smoke", OutputTier::fast},       {"quick", OutputTier::fast},
        {"default", OutputTier::balanced}, {"Balanced", OutputTier::balanced},
        {"max", OutputTier::full},         {"QUALITY", OutputTier::full},
        {"Full", OutputTier::full},        {" fast", OutputTier::automatic},
        {"fast ", OutputTier::automatic},  {"", OutputTier::automatic},
        {"auto", OutputTier::automatic},   {"turbo", OutputTier::automatic},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_output_tier(c.word), c.tier) << '"' << c.word << '"';
    }
    EXPECT_EQ(output_tier_text(OutputTier::automatic), "auto");
    EXPECT_EQ(output_tier_text(OutputTier::balanced), "balanced");
}

TEST(IsNetworkPath, TwoLeadingSlashesOfEitherKind) {
    EXPECT_TRUE(is_network_path("\\\\server\\share"));
    EXPECT_TRUE(is_network_path("//server/share"));
    EXPECT_TRUE(is_network_path("//"));
    EXPECT_FALSE(is_network_path("\\"));
    EXPECT_FALSE(is_network_path("/"));
    EXPECT_FALSE(is_network_path("/mnt/share"));
    // One backslash and one slash: the two leading characters must be the same kind.
    EXPECT_FALSE(is_network_path("\\/server"));
    EXPECT_FALSE(is_network_path(""));
}

TEST(SuggestSettings, ResolvedTierFromRequestHostAndFolder) {
    struct Case {
        HostTier host;
        OutputTier requested;
        std::optional<std::filesystem::path> folder;
        OutputTier resolved;
        bool network;
    };
    // An automatic request gives fast on a low host or a network folder, otherwise balanced, even
    // on a high host. An explicit request wins over both, as with full on a low host writing to a
    // share, while the network flag is still set.
    const Case cases[] = {
        {HostTier::mid, OutputTier::automatic, "/home/me/out", OutputTier::balanced, false},
        {HostTier::mid, OutputTier::automatic, "\\\\nas\\surveys", OutputTier::fast, true},
        {HostTier::mid, OutputTier::automatic, "//nas/surveys", OutputTier::fast, true},
        {HostTier::low, OutputTier::automatic, std::nullopt, OutputTier::fast, false},
        {HostTier::high, OutputTier::automatic, std::nullopt, OutputTier::balanced, false},
        {HostTier::low, OutputTier::full, "//nas/surveys", OutputTier::full, true},
        {HostTier::high, OutputTier::fast, std::nullopt, OutputTier::fast, false},
    };
    for (const Case& c : cases) {
        const SuggestedSettings s =
            suggest_settings_for(host_of(c.host), c.requested, survey_of(1000), c.folder);
        // The request is kept as it was made, beside the tier it was resolved to.
        EXPECT_EQ(s.tier, c.requested);
        EXPECT_EQ(s.resolved_tier, c.resolved) << static_cast<int>(c.host);
        EXPECT_EQ(s.output_on_network_share, c.network);
    }
}

TEST(SuggestSettings, FastTierSwitchesAndNotes) {
    // 7.6 GB appears as 8 GB in the notes, so the text rounds to whole gigabytes.
    const HostProfile host = host_of(HostTier::low, 2, 7.6, 1);
    const SuggestedSettings local =
        suggest_settings_for(host, OutputTier::fast, survey_of(50000), std::nullopt);
    const PipelineOptions& o = local.options;
    EXPECT_TRUE(o.kml && o.mosaic);
    EXPECT_FALSE(o.video || o.kmz || o.mbtiles || o.waterfall || o.arcgis || o.web_viewer ||
                 o.curvelet_denoise);
    EXPECT_EQ(o.mosaic_max_grid_dim, 4096U);
    EXPECT_EQ(local.notes, (std::vector<std::string>{
                               "Fast tier: mosaic + KML only (8 GB RAM, 2 cores, 1 threads)."}));

    // One ping more than the 50000 above brings the large-survey note, so the threshold itself
    // still counts as normal. The notes come in a fixed order: tier, network, size.
    const SuggestedSettings large =
        suggest_settings_for(host, OutputTier::fast, survey_of(50001), "//nas/x");
    EXPECT_EQ(large.notes,
              (std::vector<std::string>{
                  "Fast tier: mosaic + KML only (8 GB RAM, 2 cores, 1 threads).",
                  "Network output path \u2014 skipped MBTiles/KMZ/viewer to reduce I/O.",
                  "Large survey (50001 pings) \u2014 coarser mosaic grid cap (4096 px)."}));
}

TEST(SuggestSettings, BalancedTierDependsOnHostNetworkAndSurveySize) {
    // 60000 pings is the last size that keeps the 8192 grid; the next case, with 60001, drops to
    // 6144.
    const SuggestedSettings mid = suggest_settings_for(
        host_of(HostTier::mid, 4, 16.0, 3), OutputTier::balanced, survey_of(60000), std::nullopt);
    const PipelineOptions& o = mid.options;
    EXPECT_TRUE(o.kml && o.kmz && o.mbtiles && o.mosaic && o.waterfall && o.web_viewer);
    EXPECT_FALSE(o.video || o.arcgis || o.curvelet_denoise);
    EXPECT_EQ(o.mosaic_max_grid_dim, 8192U);
    EXPECT_EQ(mid.notes, (std::vector<std::string>{
                             "Balanced tier: mosaic + waterfall + KMZ + viewer (4 cores)."}));

    const SuggestedSettings larger = suggest_settings_for(
        host_of(HostTier::mid), OutputTier::balanced, survey_of(60001), std::nullopt);
    EXPECT_EQ(larger.options.mosaic_max_grid_dim, 6144U);

    // Denoising is switched on for a high host, whereas the mid host above leaves it off; the low
    // host below loses MBTiles instead.
    EXPECT_TRUE(suggest_settings_for(host_of(HostTier::high), OutputTier::balanced, survey_of(10),
                                     std::nullopt)
                    .options.curvelet_denoise);
    EXPECT_FALSE(suggest_settings_for(host_of(HostTier::low), OutputTier::balanced, survey_of(10),
                                      std::nullopt)
                     .options.mbtiles);

    // On a share the balanced tier folds the network remark into its single note, unlike the fast
    // tier, which adds a separate one.
    const SuggestedSettings shared = suggest_settings_for(
        host_of(HostTier::high, 16), OutputTier::balanced, survey_of(10), "//nas/out");
    EXPECT_FALSE(shared.options.kmz || shared.options.mbtiles || shared.options.web_viewer);
    EXPECT_EQ(shared.notes, (std::vector<std::string>{
                                "Balanced tier: mosaic + waterfall + KML only on network share "
                                "(16 cores)."}));
}

TEST(SuggestSettings, FullTierIsTheDefaultsWithTheFullGridCap) {
    // Everything that lowers the other tiers is present at once (a low host, a share, 90000
    // pings), and none of it may change the options or add a note.
    const SuggestedSettings full = suggest_settings_for(
        host_of(HostTier::low, 2, 12.5, 1), OutputTier::full, survey_of(90000), "\\\\nas\\out");
    // The whole option set is compared, so any setting other than the grid cap that departs from
    // the defaults fails the test.
    PipelineOptions expected = pipeline_options_default();
    expected.mosaic_max_grid_dim = 8192;
    EXPECT_EQ(full.options, expected);
    // 12.5 rounds to the even 12.
    EXPECT_EQ(full.notes,
              (std::vector<std::string>{"Full tier: all default exports (2 cores, 12 GB RAM)."}));
}

TEST(SuggestSettings, ProcessWideProfileIsTheOneUsed) {
    // The real host's tier is unknown here, so only the inputs carried through are checked. The
    // comparison needs the profile to stay the same between the two calls.
    const SuggestedSettings s = suggest_settings(OutputTier::automatic, survey_of(5), std::nullopt);
    EXPECT_EQ(s.host, host_profile_snapshot());
    EXPECT_EQ(s.survey, survey_of(5));
}

} // namespace
} // namespace kestrune
