#pragma once

#include "model/error.hpp"
#include "pipeline/tier_policy.hpp"

#include <optional>
#include <string>

// The suggested-settings command: the chosen input surveyed and the tier policy asked.
namespace kestrune {

// The input's survey: none or an unreadable path gives format "" and 0 pings; the demo names
// come from the recording cache ("Garmin RSD" and the raw log's pings); any other file is
// parsed afresh. The tier word defaults to auto. Fails only with the recording cache's text.
Result<SuggestedSettings> api_suggested_settings(const std::optional<std::string>& file_name,
                                                 const std::optional<std::string>& output_folder,
                                                 const std::optional<std::string>& tier_word);

// The survey part of the command alone.
Result<SurveyInfo> survey_of_input(const std::optional<std::string>& file_name);

} // namespace kestrune
