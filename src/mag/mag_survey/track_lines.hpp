#pragma once

#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// Sample rate, heading and speed of the smoothed track, and the cutting of the samples into
// survey lines (by the file's line names, else by the motion).
namespace kestrune {

using SampleRange = std::pair<std::size_t, std::size_t>; // [first, past)

// Ranges of samples with no time step above `gap_s` (a NaN step also starts a new range).
std::vector<SampleRange> split_at_time_gaps(std::span<const MagSample> samples, double gap_s);

// 1 / median of the steps between 0 and 5 s; with no such step the median of all positive
// steps; NaN when there is none at all.
double survey_sample_rate_hz(std::span<const MagSample> samples);

// Heading and speed of every sample from the smoothed track.
void compute_track_motion(std::span<MagSample> samples, const MagOptions& options);

// Sum of the straight steps between neighbouring samples of [first, last].
double path_length_m(std::span<const MagSample> samples, std::size_t first, std::size_t last);

// Cuts the lines: sets `lines`, `names_from_file` and the `line`, `along_m` of line samples.
void cut_survey_lines(std::span<const MagReading> readings, const MagOptions& options,
                      MagSurvey& survey);

} // namespace kestrune
