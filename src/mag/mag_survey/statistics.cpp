/*
 * Summarises a survey already cut into lines: residual noise, the spacing of parallel lines, and
 * the distribution of depth and altitude values. Noise reads the residuals, so these must be
 * computed first; depth and altitude need only the samples. The spacing step writes its axis,
 * median and JSON object into the survey, while the others leave it unchanged and return their
 * JSON. Noise and spacing rest on medians and percentiles, so a few extreme values have little
 * effect.
 */
#include "mag/mag_survey/statistics.hpp"

#include "mag/mag_survey/column_texts.hpp"
#include "mag/mag_survey/kernels.hpp"
#include "mag/mag_survey/quality.hpp"
#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace kestrune {
namespace {

constexpr double kMaxDifferenceStepS = 1.0;
constexpr double kNoiseWindowS = 30.0;
constexpr std::size_t kMinNoiseWindow = 20;
constexpr double kAxisToleranceDeg = 30.0;
constexpr double kSpacingBinM = 25.0;
constexpr double kMinSpacingM = 3.0;
constexpr double kMaxSpacingM = 400.0;

constexpr const char* kNoiseMeaning =
    "quiet = 10th percentile and typical = median of the robust spread (1.4826 x MAD) of the "
    "residual in 30 s windows on lines; sample-to-sample = robust spread of first differences / "
    "sqrt 2 (the instrument's own noise at this sample rate)";
constexpr const char* kSpacingMeaning =
    "median across-axis distance between neighbouring parallel lines (3 to 400 m apart) where "
    "they run abreast of each other; lines further apart than 400 m are not counted";

// Averages headings as axes, weighted by line length, so that opposite runs reinforce each other.
// Doubling the angles does this: 10 and 190 degrees become 20 and 380, the same direction, and
// halving gives 10, where a plain mean would give 100. Without a usable line both sums stay 0 and
// so does the axis.
constexpr double dominant_axis(const std::vector<MagLine>& lines) {
    double y = 0.0;
    double x = 0.0;
    for (const MagLine& line : lines) {
        // A single NaN would spoil both sums and with them the axis for the whole survey.
        if (!std::isfinite(line.mean_heading_deg) || !std::isfinite(line.length_m)) {
            continue;
        }
        y += line.length_m * std::sin(2.0 * degrees_to_radians(line.mean_heading_deg));
        x += line.length_m * std::cos(2.0 * degrees_to_radians(line.mean_heading_deg));
    }
    // atan2 gives -180 to 180 degrees, so the half angle can be negative. A heading of 170 doubles
    // to 340, comes back as -20, halves to -10 and is lifted to 170.
    double a = std::fmod(radians_to_degrees(std::atan2(y, x)) / 2.0, 180.0);
    if (a < 0.0) {
        a += 180.0;
    }
    // Adding 180 to a tiny negative angle can round to exactly 180, which is the same axis as 0.
    return a >= 180.0 ? 0.0 : a;
}

// Count, order statistics and share below zero of one column's values; null without any.
nlohmann::json column_statistics_object(const std::vector<double>& values, std::string meaning) {
    if (values.empty()) {
        return nullptr;
    }
    // A NaN does not count as below zero but still adds to the divisor of the share. For -1, 2, 3
    // and 4 the share is 0.25.
    const auto negative = static_cast<double>(
        std::count_if(values.begin(), values.end(), [](double v) { return v < 0.0; }));
    nlohmann::json object = nlohmann::json::object();
    object["count"] = values.size();
    object["max"] = json_number_or_null(percentile_of(values, 1.0));
    object["meaning"] = std::move(meaning);
    object["median"] = json_number_or_null(median_of(values));
    object["min"] = json_number_or_null(percentile_of(values, 0.0));
    object["negativeShare"] = json_number_or_null(negative / static_cast<double>(values.size()));
    object["p05"] = json_number_or_null(percentile_of(values, 0.05));
    object["p95"] = json_number_or_null(percentile_of(values, 0.95));
    return object;
}

} // namespace

nlohmann::json estimate_mag_noise(const MagSurvey& survey) {
    const std::vector<MagSample>& samples = survey.samples;
    std::vector<double> differences;
    std::vector<double> spreads;
    for (const MagLine& line : survey.lines) {
        for (std::size_t k = line.first_sample + 1; k <= line.last_sample; ++k) {
            // Pairs are taken within one line, and a step of a second or more is treated as a gap,
            // because the field may really have changed across it.
            if (samples[k].unix_s - samples[k - 1].unix_s < kMaxDifferenceStepS) {
                differences.push_back(samples[k].residual_nt - samples[k - 1].residual_nt);
            }
        }
        std::size_t s = line.first_sample;
        // Windows follow one another without overlap. At one sample per second from 0 s, the first
        // holds seconds 0 to 29 and the next begins at 30; a window with fewer than 20 samples,
        // such as a short line end, is passed over.
        while (s <= line.last_sample) {
            std::size_t end = s;
            while (end <= line.last_sample &&
                   samples[end].unix_s - samples[s].unix_s < kNoiseWindowS) {
                ++end;
            }
            if (end - s >= kMinNoiseWindow) {
                std::vector<double> residuals;
                residuals.reserve(end - s);
                for (std::size_t k = s; k < end; ++k) {
                    residuals.push_back(samples[k].residual_nt);
                }
                spreads.push_back(robust_spread(residuals));
            }
            // If the time at s is NaN the inner loop takes no sample and `end` stays at s; s + 1
            // keeps the outer loop moving.
            s = std::max(end, s + 1);
        }
    }
    nlohmann::json noise = nlohmann::json::object();
    noise["meaning"] = kNoiseMeaning;
    noise["quietWindowSigmaNt"] = json_number_or_null(percentile_of(spreads, 0.1));
    // The difference of two independent values with equal spread is wider than either by the
    // square root of 2, so dividing brings it back to one sample.
    noise["sampleToSampleSigmaNt"] =
        json_number_or_null(robust_spread(differences) / std::numbers::sqrt2);
    noise["typicalWindowSigmaNt"] = json_number_or_null(percentile_of(spreads, 0.5));
    noise["windows30s"] = spreads.size();
    return noise;
}

void measure_line_spacing(MagSurvey& survey) {
    // Without lines the survey's axis, median spacing and spacing object keep the values they came
    // with.
    if (survey.lines.empty()) {
        return;
    }
    const double a = dominant_axis(survey.lines);
    survey.dominant_axis_deg = a;
    const double sin_a = std::sin(degrees_to_radians(a));
    const double cos_a = std::cos(degrees_to_radians(a));
    // bin -> line number -> (sum of across, count); ordered maps keep the result independent
    // of any hash order.
    std::map<std::int64_t, std::map<std::uint64_t, std::pair<double, std::size_t>>> bins;
    for (const MagLine& line : survey.lines) {
        const double h = line.mean_heading_deg;
        // The second comparison accepts lines run the opposite way: with an axis of 20 degrees, a
        // heading of 195 is 175 away from 20 but only 5 from 200. A line with no known heading is
        // let in too.
        const bool along_axis = std::isnan(h) ||
                                heading_difference_deg(h, a) <= kAxisToleranceDeg ||
                                heading_difference_deg(h, a + 180.0) <= kAxisToleranceDeg;
        if (!along_axis) {
            continue;
        }
        // Thins a long line to about 20 steps: an index span of 400 gives a step of 20 and 21
        // samples. A span of 15 divides to 0, and the minimum of 1 keeps the loop below from
        // standing still.
        const std::size_t step =
            std::max<std::size_t>((line.last_sample - line.first_sample) / 20, 1);
        for (std::size_t k = line.first_sample; k <= line.last_sample; k += step) {
            const MagSample& s = survey.samples[k];
            // Turns east and north into distances along and across the axis. At 0 degrees along is
            // north and across is east; at 90 degrees along is east and across is south.
            const double along = s.x_m * sin_a + s.y_m * cos_a;
            const double across = s.x_m * cos_a - s.y_m * sin_a;
            // Lines are compared only where they share a 25 m stretch of the axis. floor keeps the
            // bins equally wide around zero: 60 m falls in bin 2 and -10 m in bin -1.
            auto& entry =
                bins[saturating_cast<std::int64_t>(std::floor(along / kSpacingBinM))][line.number];
            entry.first += across;
            ++entry.second;
        }
    }
    std::vector<double> differences;
    for (const auto& [bin, lines] : bins) {
        std::vector<double> means;
        for (const auto& [number, sum] : lines) {
            means.push_back(sum.first / static_cast<double>(sum.second));
        }
        // NaN has to go before the sort, which needs a consistent ordering of its values.
        std::erase_if(means, [](double v) { return std::isnan(v); });
        std::sort(means.begin(), means.end());
        for (std::size_t k = 1; k < means.size(); ++k) {
            const double d = means[k] - means[k - 1];
            // Both limits are exclusive. Means of 0, 2, 52 and 600 differ by 2, 50 and 548, and
            // only 50 counts: the first pair nearly coincides and the last is too far apart.
            if (d > kMinSpacingM && d < kMaxSpacingM) {
                differences.push_back(d);
            }
        }
    }
    // Each shared bin adds its own differences, so lines that run abreast for longer weigh more in
    // the median.
    survey.median_spacing_m = median_of(differences);
    nlohmann::json spacing = nlohmann::json::object();
    spacing["comparisons"] = differences.size();
    spacing["dominantAxisDeg"] = json_number_or_null(a);
    spacing["meaning"] = kSpacingMeaning;
    spacing["medianSpacingM"] = json_number_or_null(survey.median_spacing_m);
    spacing["p10M"] = json_number_or_null(percentile_of(differences, 0.1));
    spacing["p90M"] = json_number_or_null(percentile_of(differences, 0.9));
    survey.spacing = std::move(spacing);
}

nlohmann::json depth_statistics_object(const MagSurvey& survey) {
    std::vector<double> depths;
    for (const MagSample& s : survey.samples) {
        // Samples without a depth value are skipped, so the reported count can be lower than the
        // number of samples.
        if (s.sensor_depth_or_altitude) {
            depths.push_back(*s.sensor_depth_or_altitude);
        }
    }
    return column_statistics_object(depths, depth_column_meaning(survey.columns));
}

nlohmann::json altitude_statistics_object(const MagSurvey& survey) {
    std::vector<double> altitudes;
    for (const MagSample& s : survey.samples) {
        if (s.sensor_altitude) {
            altitudes.push_back(*s.sensor_altitude);
        }
    }
    return column_statistics_object(altitudes, altitude_column_meaning(survey.columns));
}

} // namespace kestrune
