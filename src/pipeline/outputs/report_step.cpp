#include "model/text_utf8.hpp"
#include "pipeline/outputs/product_steps.hpp"

// The survey report.
namespace kestrune {

void build_survey_report_step(RunState& state) {
    // Until the report builder exists a run that asks for the report says so.
    state.artifacts.push_back({"report", path_display_text(state.folder / "report" / "index.html"),
                               "Skipped — the survey report is not available in this build yet"});
}

} // namespace kestrune
