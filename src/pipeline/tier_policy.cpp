/*
 * Suggests pipeline options from the machine, the size of the survey and the place of the output
 * folder. suggest_settings_for settles the tier first, then starts from the default options and
 * lets that tier overwrite some of them, adding notes that explain the choice. The notes repeat
 * facts set by the tier functions, so the two have to be changed together.
 */
#include "pipeline/tier_policy.hpp"

#include "model/number_text.hpp"
#include "model/text_utf8.hpp"

#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint64_t kFastGridCap = 4096;
constexpr std::uint64_t kFullGridCap = 8192;
constexpr std::uint64_t kLargeBalancedGridCap = 6144;
constexpr std::uint64_t kBalancedLargeSurveyPings = 60000;
constexpr std::uint64_t kFastLargeSurveyPings = 50000;

// An explicit request wins even on a weak host or a network share. Automatic resolves to fast or
// balanced, never to full.
OutputTier resolve_tier(OutputTier requested, HostTier host, bool network) {
    if (requested != OutputTier::automatic) {
        return requested;
    }
    return network || host == HostTier::low ? OutputTier::fast : OutputTier::balanced;
}

// Overwrites only the members named here; the others keep their defaults. The host and the ping
// count play no part.
void apply_fast_tier(PipelineOptions& options) {
    options.video = false;
    options.kml = true;
    options.kmz = false;
    options.mbtiles = false;
    options.mosaic = true;
    options.waterfall = false;
    options.arcgis = false;
    options.web_viewer = false;
    options.curvelet_denoise = false;
    options.mosaic_max_grid_dim = kFastGridCap;
}

// The low-host and network conditions matter only when balanced was requested explicitly, because
// automatic resolves to fast in both cases.
void apply_balanced_tier(PipelineOptions& options, HostTier host, bool network,
                         std::uint64_t pings) {
    options.video = false;
    options.kml = true;
    options.kmz = !network;
    options.mbtiles = host != HostTier::low && !network;
    options.mosaic = true;
    options.waterfall = true;
    options.arcgis = false;
    options.web_viewer = !network;
    options.curvelet_denoise = host == HostTier::high;
    // The threshold is inclusive: 60000 pings still get a cap of 8192, and 60001 get 6144.
    options.mosaic_max_grid_dim =
        pings <= kBalancedLargeSurveyPings ? kFullGridCap : kLargeBalancedGridCap;
}

} // namespace

// Judges by the first two characters of the text and does not touch the disk: "//server/share"
// counts as a network path, "/srv/out" does not. The first literal is two backslashes once
// unescaped.
bool is_network_path(const std::filesystem::path& path) {
    const std::string text = path_display_text(path);
    return text.starts_with("\\\\") || text.starts_with("//");
}

SuggestedSettings suggest_settings_for(const HostProfile& host, OutputTier requested,
                                       const SurveyInfo& survey,
                                       const std::optional<std::filesystem::path>& output_folder) {
    SuggestedSettings settings;
    settings.host = host;
    settings.survey = survey;
    settings.tier = requested;
    // Without an output folder the run counts as local.
    const bool network = output_folder && is_network_path(*output_folder);
    settings.output_on_network_share = network;
    settings.resolved_tier = resolve_tier(requested, host.tier, network);
    settings.options = pipeline_options_default();
    const std::string ram = fixed_text(host.total_ram_gb, 0);
    switch (settings.resolved_tier) {
    case OutputTier::fast:
        apply_fast_tier(settings.options);
        settings.notes.push_back(
            fmt::format("Fast tier: mosaic + KML only ({} GB RAM, {} cores, {} threads).", ram,
                        host.logical_cores, host.suggested_worker_threads));
        if (network) {
            settings.notes.emplace_back(
                "Network output path \u2014 skipped MBTiles/KMZ/viewer to reduce I/O.");
        }
        // Adds a note and changes no setting, since the fast tier caps the grid at 4096 for
        // surveys of every size. The number in the text has to follow kFastGridCap.
        if (survey.ping_count > kFastLargeSurveyPings) {
            settings.notes.push_back(
                fmt::format("Large survey ({} pings) \u2014 coarser mosaic grid cap (4096 px).",
                            survey.ping_count));
        }
        break;
    case OutputTier::balanced:
        apply_balanced_tier(settings.options, host.tier, network, survey.ping_count);
        settings.notes.push_back(fmt::format("Balanced tier: mosaic + waterfall + {} ({} cores).",
                                             network ? "KML only on network share" : "KMZ + viewer",
                                             host.logical_cores));
        break;
    case OutputTier::full:
    // resolve_tier does not return automatic, so this label only completes the switch. Full keeps
    // the defaults apart from the grid cap, whatever the host or folder.
    case OutputTier::automatic:
        settings.options.mosaic_max_grid_dim = kFullGridCap;
        settings.notes.push_back(fmt::format(
            "Full tier: all default exports ({} cores, {} GB RAM).", host.logical_cores, ram));
        break;
    }
    return settings;
}

// Reads the present machine and leaves the decisions to suggest_settings_for, which takes the host
// as an argument and so can be run for any profile.
SuggestedSettings suggest_settings(OutputTier requested, const SurveyInfo& survey,
                                   const std::optional<std::filesystem::path>& output_folder) {
    ensure_worker_pool();
    return suggest_settings_for(host_profile_snapshot(), requested, survey, output_folder);
}

} // namespace kestrune
