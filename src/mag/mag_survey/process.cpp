/*
 * Runs the whole survey pipeline on one export by handing a single MagSurvey from stage to stage.
 * Positions and flag counts come from all the readings, samples from the kept ones alone. Lines,
 * residuals, ties, noise, spacing and picks then work on those samples in a fixed order.
 */
#include "mag/mag_survey/process.hpp"

#include "mag/mag_survey/anomaly_picking.hpp"
#include "mag/mag_survey/levelling.hpp"
#include "mag/mag_survey/line_ties.hpp"
#include "mag/mag_survey/positions.hpp"
#include "mag/mag_survey/quality.hpp"
#include "mag/mag_survey/statistics.hpp"
#include "mag/mag_survey/track_lines.hpp"

namespace kestrune {

MagSurvey process_mag_survey(std::span<const MagReading> readings, const MagOptions& options,
                             const MagColumnNames& columns) {
    MagSurvey survey;
    survey.options = options;
    survey.columns = columns;
    survey.quality.rows_read = readings.size();

    // Computed over the full list before any reading is dropped, so the result is indexed by
    // reading and the indices in `kept` can look positions up in it.
    const std::vector<std::optional<MagLatLon>> positions =
        choose_sample_positions(readings, options, survey);
    survey.quality.flagged_any = count_reading_flags(readings);
    const std::vector<std::size_t> kept =
        select_quality_readings(readings, options, survey.quality);
    build_survey_samples(readings, kept, positions, survey);
    // With 9 samples the survey returns here, holding its samples and quality counters; with 10 it
    // goes on.
    if (survey.samples.size() < kMinSurveySamples) {
        return survey;
    }

    survey.sample_rate_hz = survey_sample_rate_hz(survey.samples);
    compute_track_motion(survey.samples, options);
    cut_survey_lines(readings, options, survey);
    fit_survey_surfaces(survey);
    compute_line_residuals(survey, options.slow_window_s, options.background, std::nullopt);
    analyse_line_ties(survey, options);
    build_offline_stretches(survey);
    survey.noise = estimate_mag_noise(survey);
    measure_line_spacing(survey);
    pick_survey_anomalies(survey, options);
    survey.depth_statistics = depth_statistics_object(survey);
    survey.altitude_statistics = altitude_statistics_object(survey);
    return survey;
}

} // namespace kestrune
