#pragma once

#include "model/error.hpp"
#include "model/product_run.hpp"
#include "model/sonar_log.hpp"
#include "multibeam/multibeam_options.hpp"
#include "readers/multibeam.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Floor 8, the multibeam products. One processing run of a KMALL file: a run folder with the
// shaded bathymetry, the backscatter picture, every accepted sounding as CSV, the survey
// summary, and the track products.
namespace kestrune {

// The largest grid dimension of a run: the option when given, at most 8192; 4096 without.
std::uint64_t multibeam_run_grid_cap(std::optional<std::uint64_t> requested);

// Creates <base>/<input stem> (or <stem>_2, _3, ... when taken), where the base is the
// options' output folder, else the input's folder, and writes the products there. Fails when a
// folder cannot be made or a product of the run folder cannot be written; the track products
// never fail the run (their failures are lines of the result). Files written before a failure
// stay in place.
Result<ProductRun> write_multibeam_outputs(const std::filesystem::path& input,
                                           const MultibeamSurvey& survey,
                                           const MultibeamOptions& options);

// The text of multibeam.json: the survey's counters, depth range, bounds and ping list.
std::string write_multibeam_summary_json(const MultibeamSurvey& survey);

// One sonar ping per multibeam ping, carrying the ping's time, position, heading and the depth
// of its sounding nearest the nadir, for the track writers.
SonarLog multibeam_track_log(const MultibeamSurvey& survey);

} // namespace kestrune
