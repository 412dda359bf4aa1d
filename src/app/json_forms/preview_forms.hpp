#pragma once

#include "app/app_api/vireon_command.hpp"
#include "model/json_writer.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/preview/preview.hpp"
#include "pipeline/tier_policy.hpp"

#include <map>
#include <string>

// JSON forms of the answers of the preview, tile-pair check, host-profile, suggested-settings
// and colour-table commands. Compact, keys in declaration order; a value that is not finite is
// written as null.
namespace kestrune {

void serialize_preview_image(const PreviewImage& image, JsonWriter& out);
void serialize_geo_image(const GeoImage& image, JsonWriter& out);
// waterfall, map, stitchLayout and waterColumn are left out when absent.
void serialize_preview_result(const PreviewResult& result, JsonWriter& out);
std::string preview_result_to_json(const PreviewResult& result);

// The report without indentation; a pair that matched has no error key.
std::string vireon_run_to_json(const VireonRun& run);

void serialize_host_profile(const HostProfile& profile, JsonWriter& out);
std::string host_profile_to_json(const HostProfile& profile);

// hardware is left out when absent.
void serialize_survey_info(const SurveyInfo& survey, JsonWriter& out);
void serialize_suggested_settings(const SuggestedSettings& settings, JsonWriter& out);
std::string suggested_settings_to_json(const SuggestedSettings& settings);

// Keys in ascending byte order.
std::string colormap_luts_to_json(const std::map<std::string, std::string>& tables);

} // namespace kestrune
