#include "pipeline/outputs/product_steps.hpp"

// The survey report.
namespace kestrune {

void build_survey_report_step(RunState& /*state*/) {}

} // namespace kestrune
