#pragma once

#include "pipeline/host_profile.hpp"
#include "pipeline/presets.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which products are sensible for this computer, this recording and this output folder.
namespace kestrune {

// The chosen input as the tier policy sees it.
struct SurveyInfo {
    std::uint64_t ping_count = 0;
    std::string format;
    std::optional<std::string> hardware;

    friend bool operator==(const SurveyInfo&, const SurveyInfo&) = default;
};

struct SuggestedSettings {
    HostProfile host;
    SurveyInfo survey;
    OutputTier tier = OutputTier::automatic; // as requested
    OutputTier resolved_tier = OutputTier::balanced;
    bool output_on_network_share = false;
    PipelineOptions options;
    std::vector<std::string> notes;

    friend bool operator==(const SuggestedSettings&, const SuggestedSettings&) = default;
};

// The path's text begins with two backslashes or two forward slashes.
bool is_network_path(const std::filesystem::path& path);

// Sizes the worker pool, then answers for the process-wide host profile.
SuggestedSettings suggest_settings(OutputTier requested, const SurveyInfo& survey,
                                   const std::optional<std::filesystem::path>& output_folder);

// The policy for a given host: auto resolves to fast on a network share or a low host, else
// balanced; each tier sets the product switches and the grid cap on the default options.
SuggestedSettings suggest_settings_for(const HostProfile& host, OutputTier requested,
                                       const SurveyInfo& survey,
                                       const std::optional<std::filesystem::path>& output_folder);

} // namespace kestrune
