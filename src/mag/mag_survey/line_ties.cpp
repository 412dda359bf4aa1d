/*
 * Compares survey lines that pass over the same place at different times and fits one field offset
 * per heading octant to the differences. Line samples are matched through a spatial grid, gathered
 * per pair of lines, reduced to medians and classed by the angle between the headings; crossing
 * and reciprocal pairs then feed a weighted least-squares system. The comparison reads residuals
 * already stored in the samples, so the lines must be levelled beforehand. If the offsets are
 * applied, the lines are levelled again, while the ties keep the values from before.
 */
#include "mag/mag_survey/line_ties.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "mag/mag_survey/levelling.hpp"
#include "mag/mag_survey/selections.hpp"
#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace kestrune {
namespace {

constexpr double kMinTieTimeApartS = 30.0;
constexpr std::size_t kMinTieSamples = 3;
constexpr double kTinyPivot = 1e-12;
constexpr std::array<const char*, 8> kOctantNames = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

constexpr const char* kTiesMeaning =
    "at crossings and repeats the two lines sample the same place at different times: the field "
    "difference holds the daily variation, any heading error and the instrument; the residual "
    "difference is what is left after the slow part is removed from each line";
constexpr const char* kHeadingMeaning =
    "per-direction offset (nT, relative to the mean of the directions present) that best "
    "explains the field differences between crossing and reciprocal lines. Ties made minutes or "
    "hours apart also contain the daily variation, so an offset is a heading error only if the "
    "fit residual is small against it and reciprocal pairs agree";

using Cell = std::pair<std::int64_t, std::int64_t>;

// Floor, unlike truncation, keeps the cells around zero the same size as the others: with a 10 m
// cell, -3 m falls in cell -1 and 3 m in cell 0.
Cell cell_of(const MagSample& s, double cell) {
    return {saturating_cast<std::int64_t>(std::floor(s.x_m / cell)),
            saturating_cast<std::int64_t>(std::floor(s.y_m / cell))};
}

struct PairAccumulator {
    std::vector<double> field_differences;
    std::vector<double> time_differences;
    double squared_residual_sum = 0.0;
};

struct Equation {
    std::uint32_t u = 0;
    std::uint32_t v = 0;
    double d = 0.0;
};

// Differences from 30 up to 45 degrees, and above 135 but below 150, count as oblique and take no
// part in the offset fit. For reciprocal and crossing pairs the stored angle is the acute one
// between the tracks: a difference of 170 becomes 10 and one of 120 becomes 60.
void classify_tie(LineTie& tie, double heading_a, double heading_b) {
    const double x = heading_difference_deg(heading_a, heading_b);
    if (x >= 150.0) {
        tie.kind = "reciprocal";
        tie.angle_deg = 180.0 - x;
    } else if (x >= 45.0 && x <= 135.0) {
        tie.kind = "crossing";
        tie.angle_deg = x > 90.0 ? 180.0 - x : x;
    } else {
        // Also the NaN angle of a line without a heading.
        tie.kind = x < 30.0 ? "same direction" : "oblique";
        tie.angle_deg = x;
    }
}

std::map<std::pair<std::uint64_t, std::uint64_t>, PairAccumulator>
match_line_samples(const MagSurvey& survey, double cell) {
    const std::vector<MagSample>& samples = survey.samples;
    // Cells are as wide as the match distance, so a sample within that distance lies in the same
    // cell or in one of its eight neighbours.
    std::map<Cell, std::vector<std::size_t>> grid;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].line) {
            grid[cell_of(samples[i], cell)].push_back(i);
        }
    }
    std::map<std::pair<std::uint64_t, std::uint64_t>, PairAccumulator> pairs;
    for (std::size_t a = 0; a < samples.size(); ++a) {
        const MagSample& sa = samples[a];
        if (!sa.line) {
            continue;
        }
        const Cell c = cell_of(sa, cell);
        std::optional<std::size_t> partner;
        double best = 0.0;
        for (std::int64_t de = -1; de <= 1; ++de) {
            for (std::int64_t dn = -1; dn <= 1; ++dn) {
                const auto found = grid.find({c.first + de, c.second + dn});
                if (found == grid.end()) {
                    continue;
                }
                for (const std::size_t b : found->second) {
                    const MagSample& sb = samples[b];
                    // Accepting just higher line numbers visits a pair of lines from one side and
                    // keeps the pair key in ascending order. The time limit drops samples taken
                    // less than 30 s apart, such as those on both sides of a quick turn.
                    if (*sb.line <= *sa.line ||
                        std::abs(sb.unix_s - sa.unix_s) < kMinTieTimeApartS) {
                        continue;
                    }
                    const double d = std::hypot(sb.x_m - sa.x_m, sb.y_m - sa.y_m);
                    // The negated test also rejects a NaN distance. Of two equally near samples
                    // the first one found stays the partner.
                    if (!(d <= cell) || (partner && !(d < best))) {
                        continue;
                    }
                    partner = b;
                    best = d;
                }
            }
        }
        if (!partner) {
            continue;
        }
        const MagSample& sb = samples[*partner];
        // A sample gives at most one difference, to its nearest partner among all higher-numbered
        // lines, so where three lines meet it counts for one pair. The sign is lower-numbered line
        // minus higher-numbered line, which the offset fit relies on.
        PairAccumulator& acc = pairs[{*sa.line, *sb.line}];
        acc.field_differences.push_back(sa.field_nt - sb.field_nt);
        acc.time_differences.push_back(std::abs(sb.unix_s - sa.unix_s));
        const double r = sa.residual_nt - sb.residual_nt;
        acc.squared_residual_sum += r * r;
    }
    return pairs;
}

const MagLine* line_by_number(const MagSurvey& survey, std::uint64_t number) {
    for (const MagLine& line : survey.lines) {
        if (line.number == number) {
            return &line;
        }
    }
    return nullptr;
}

nlohmann::json lines_by_direction(const MagSurvey& survey) {
    std::array<std::uint64_t, 8> counts{};
    for (const MagLine& line : survey.lines) {
        ++counts[line.direction_octant % 8];
    }
    nlohmann::json object = nlohmann::json::object();
    for (const std::uint32_t o : used_direction_classes(counts, 0, 8)) {
        double metres = 0.0;
        for (const MagLine* line : lines_of_direction_class(survey.lines, o)) {
            metres += line->length_m;
        }
        nlohmann::json entry = nlohmann::json::object();
        entry["lines"] = counts[o];
        entry["meters"] = json_number_or_null(std::round(metres));
        object[kOctantNames[o]] = std::move(entry);
    }
    return object;
}

// Gauss-Jordan solve of the reduced offset system; offsets averaged to zero over the octants.
std::array<double, 8> solve_offsets(const std::array<std::array<double, 8>, 8>& a,
                                    const std::array<double, 8>& r,
                                    const std::vector<std::uint32_t>& present) {
    const std::size_t p = present.size();
    std::vector<std::vector<double>> b(p, std::vector<double>(p + 1, 0.0));
    for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t m = 0; m < p; ++m) {
            // The equations fix just the differences between offsets: adding one constant to all
            // of them changes nothing, so the matrix alone is singular. The small term in every
            // entry removes that freedom when ties link all the octants. It leaves the fitted
            // differences alone because the right-hand side sums to zero.
            b[j][m] = a[present[j]][present[m]] + 0.001;
        }
        b[j][p] = r[present[j]];
    }
    for (std::size_t j = 0; j < p; ++j) {
        std::size_t pivot = j;
        for (std::size_t row = j + 1; row < p; ++row) {
            if (std::abs(b[row][j]) >= std::abs(b[pivot][j])) {
                pivot = row;
            }
        }
        std::swap(b[j], b[pivot]);
        const double pv = b[j][j];
        // A pivot this small means the column adds no independent information, for instance when
        // the octants fall into groups with no tie between them. Skipping it avoids a division by
        // nearly zero, and the negated test catches NaN too.
        if (!(std::abs(pv) >= kTinyPivot)) {
            continue;
        }
        for (std::size_t m = j; m <= p; ++m) {
            b[j][m] /= pv;
        }
        // Clearing the column above the pivot as well as below it leaves the solution in the last
        // column, with no back substitution.
        for (std::size_t k = 0; k < p; ++k) {
            if (k == j) {
                continue;
            }
            const double factor = b[k][j];
            for (std::size_t m = j; m <= p; ++m) {
                b[k][m] -= factor * b[j][m];
            }
        }
    }
    double sum = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
        sum += b[j][p];
    }
    std::array<double, 8> offsets;
    // Octants without an equation stay NaN, so a caller must deal with them before using the array
    // in arithmetic.
    offsets.fill(kSurveyNaN);
    for (std::size_t j = 0; j < p; ++j) {
        offsets[present[j]] = b[j][p] - sum / static_cast<double>(p);
    }
    return offsets;
}

} // namespace

// The sign of a field difference depends only on which line has the lower number, so the median is
// taken over magnitudes. With no ties the medians are NaN and `pairs` is 0.
nlohmann::json serialize_line_tie_stats(std::span<const LineTie* const> ties) {
    std::vector<double> field;
    std::vector<double> rms;
    std::vector<double> apart;
    for (const LineTie* tie : ties) {
        field.push_back(std::abs(tie->median_field_diff_nt));
        rms.push_back(tie->rms_residual_diff_nt);
        apart.push_back(tie->median_time_apart_s);
    }
    nlohmann::json object = nlohmann::json::object();
    object["medianAbsFieldDiffNt"] = json_number_or_null(median_of(field));
    object["medianRmsResidualDiffNt"] = json_number_or_null(median_of(rms));
    object["medianTimeApartS"] = json_number_or_null(median_of(apart));
    object["pairs"] = ties.size();
    return object;
}

void analyse_line_ties(MagSurvey& survey, const MagOptions& options) {
    // The distance doubles as the grid cell size, and dividing by NaN would give no usable cells,
    // so 1 m takes its place.
    const double cell =
        std::isnan(options.tie_distance_m) ? 1.0 : effective_tie_distance_m(options);
    std::vector<LineTie> ties;
    // The ordered map yields the pairs sorted by (line_a, line_b).
    for (const auto& [key, acc] : match_line_samples(survey, cell)) {
        // With fewer than three samples, a single stray match could decide the median.
        if (acc.field_differences.size() < kMinTieSamples) {
            continue;
        }
        const MagLine* a = line_by_number(survey, key.first);
        const MagLine* b = line_by_number(survey, key.second);
        LineTie tie;
        tie.line_a = key.first;
        tie.line_b = key.second;
        classify_tie(tie, a ? a->mean_heading_deg : kSurveyNaN,
                     b ? b->mean_heading_deg : kSurveyNaN);
        tie.samples = acc.field_differences.size();
        tie.median_time_apart_s = median_of(acc.time_differences);
        tie.median_field_diff_nt = median_of(acc.field_differences);
        // This is the root of the mean square, not a spread about the mean, so a constant level
        // difference between the two lines counts in full.
        tie.rms_residual_diff_nt =
            std::sqrt(acc.squared_residual_sum / static_cast<double>(tie.samples));
        ties.push_back(std::move(tie));
    }

    nlohmann::json summary = nlohmann::json::object();
    summary["crossings"] = serialize_line_tie_stats(ties_of_kind(ties, "crossing"));
    summary["meaning"] = kTiesMeaning;
    summary["reciprocal"] = serialize_line_tie_stats(ties_of_kind(ties, "reciprocal"));
    summary["sameDirection"] = serialize_line_tie_stats(ties_of_kind(ties, "same direction"));
    summary["tieDistanceM"] = json_number_or_null(options.tie_distance_m);

    // Normal equations of the fit: each usable tie asks that the offset of octant u minus that of
    // octant v equal d, and the weighted squared misfit is minimised.
    std::array<std::array<double, 8>, 8> a{};
    std::array<double, 8> r{};
    std::vector<Equation> equations;
    for (const LineTie& tie : ties) {
        if (tie.kind != "crossing" && tie.kind != "reciprocal") {
            continue;
        }
        const MagLine* la = line_by_number(survey, tie.line_a);
        const MagLine* lb = line_by_number(survey, tie.line_b);
        const std::uint32_t u = la ? la->direction_octant % 8 : 0;
        const std::uint32_t v = lb ? lb->direction_octant % 8 : 0;
        // Lines of the same octant share one offset, which cancels in their difference.
        if (u == v) {
            continue;
        }
        // The weight grows with the square root of the sample count: a tie of 36 samples counts
        // twice as much as one of 9.
        const double w = std::sqrt(static_cast<double>(tie.samples));
        const double d = tie.median_field_diff_nt;
        a[u][u] += w;
        a[v][v] += w;
        a[u][v] -= w;
        a[v][u] -= w;
        r[u] += w * d;
        r[v] -= w * d;
        equations.push_back({u, v, d});
    }
    std::vector<std::uint32_t> present;
    for (std::uint32_t o = 0; o < 8; ++o) {
        if (a[o][o] > 0.0) {
            present.push_back(o);
        }
    }
    // Three north-south ties of 4 nT each, with the northbound line the lower-numbered, are enough
    // for a fit and give N +2 and S -2.
    const bool fitted = equations.size() >= 3 && present.size() >= 2;
    nlohmann::json check = nlohmann::json::object();
    check["equations"] = equations.size();
    check["linesByDirection"] = lines_by_direction(survey);
    check["meaning"] = kHeadingMeaning;
    check["offsetsNt"] = nullptr;
    check["fitResidualRmsNt"] = nullptr;
    // Cleared first, so offsets from an earlier run do not survive when no fit is made.
    survey.heading_offsets.reset();
    if (fitted) {
        const std::array<double, 8> offsets = solve_offsets(a, r, present);
        double squares = 0.0;
        for (const Equation& e : equations) {
            // The reported misfit is unweighted: every equation counts the same here, whatever its
            // number of samples.
            const double residual = e.d - (offsets[e.u] - offsets[e.v]);
            squares += residual * residual;
        }
        nlohmann::json named = nlohmann::json::object();
        for (const std::uint32_t o : present) {
            named[kOctantNames[o]] = json_number_or_null(std::round(offsets[o] * 100.0) / 100.0);
        }
        check["offsetsNt"] = std::move(named);
        check["fitResidualRmsNt"] =
            json_number_or_null(std::sqrt(squares / static_cast<double>(equations.size())));
        survey.heading_offsets = offsets;
    }
    const bool applied = options.heading_correction && fitted;
    check["applied"] = applied;

    survey.ties = std::move(ties);
    survey.ties_summary = std::move(summary);
    survey.heading_check = std::move(check);
    if (applied) {
        // Works on a copy, so `heading_offsets` keeps NaN for octants that were not fitted. For
        // levelling these become 0; a NaN offset would turn the residual of the whole line into
        // NaN.
        std::array<double, 8> offsets = *survey.heading_offsets;
        for (double& o : offsets) {
            o = std::isfinite(o) ? o : 0.0;
        }
        compute_line_residuals(survey, options.slow_window_s, options.background, offsets);
    }
}

} // namespace kestrune
