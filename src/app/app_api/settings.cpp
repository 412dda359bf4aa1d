/*
 * Surveys the chosen input for its format and ping count, then passes that with the tier word and
 * output folder to suggest_settings. No input, or one without a file stamp, gives an empty survey
 * and still leads to a suggestion. Only a demo recording that cannot be opened ends the command
 * with an error.
 */
#include "app/app_api/settings.hpp"

#include "app/app_api/input_kind.hpp"
#include "app/recording_cache.hpp"
#include "readers/format_dispatcher.hpp"

#include <filesystem>

namespace kestrune {

Result<SurveyInfo> survey_of_input(const std::optional<std::string>& file_name) {
    SurveyInfo survey;
    if (!file_name) {
        return survey;
    }
    if (is_demo_name(*file_name)) {
        auto recording = open_recording_cached(*file_name);
        if (!recording) {
            return fail(std::move(recording.error()));
        }
        survey.format = "Garmin RSD";
        survey.ping_count = (*recording)->raw.pings.size();
        return survey;
    }
    // Stops before the parser when the path has no stamp, and returns the survey still in its
    // initial state.
    if (!file_stamp(*file_name)) {
        return survey;
    }
    // Parsed afresh: the recording cache serves only the commands that reuse a recording.
    const OpenedSonarLog opened = open_sonar_log(std::filesystem::path(*file_name));
    survey.format = std::string(format_display_name(opened.format));
    survey.ping_count = opened.log.pings.size();
    return survey;
}

Result<SuggestedSettings> api_suggested_settings(const std::optional<std::string>& file_name,
                                                 const std::optional<std::string>& output_folder,
                                                 const std::optional<std::string>& tier_word) {
    ensure_worker_pool();
    // Parsing gives a tier, not a Result, so the word has no error path here.
    const OutputTier requested = tier_word ? parse_output_tier(*tier_word) : OutputTier::automatic;
    auto survey = survey_of_input(file_name);
    if (!survey) {
        return fail(std::move(survey.error()));
    }
    std::optional<std::filesystem::path> folder;
    if (output_folder) {
        folder = std::filesystem::path(*output_folder);
    }
    return suggest_settings(requested, *survey, folder);
}

} // namespace kestrune
