/*
 * Gathers the run's results into one set of report inputs, builds the report from them and appends
 * a single line to the run's artifacts, whether it succeeded or failed. Optional results, such as
 * the mosaic grid and the detections, are passed on only when the run has them.
 */
#include "model/text_utf8.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "report/report_page/report_page.hpp"

#include <chrono>

// The survey report: the run's last product, built from everything written before it.
namespace kestrune {

void build_survey_report_step(RunState& state) {
    ReportInputs inputs;
    if (state.geographic) {
        const MosaicPicture& mosaic = *state.geographic;
        inputs.grid = MosaicGridGeometry{mosaic.min_x, mosaic.min_y, mosaic.cell, mosaic.width,
                                         mosaic.height};
    }
    if (state.water_column.requested != WaterColumn::keep) {
        inputs.water_column = water_column_summary(state.water_column);
    }
    inputs.port = state.layout.pair.port;
    inputs.starboard = state.layout.pair.starboard;
    inputs.input_path = state.run.input_path;
    inputs.output_dir = state.folder;
    inputs.log = &state.working();
    // Handed over before the report's own line is appended, so the report does not list itself.
    inputs.artifacts = state.artifacts;
    inputs.detections = state.run.detections ? &*state.run.detections : nullptr;
    // Counts from prepare_run to this point, so building the report is not included.
    inputs.elapsed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - state.run.started).count();

    Result<OutputArtifact> report = build_survey_report(inputs);
    if (report) {
        state.artifacts.push_back(std::move(*report));
    } else {
        state.artifacts.push_back(failed_product(
            Product::survey_report, path_display_text(state.folder / "report" / "index.html"),
            "ERROR: " + report.error().full_text()));
    }
}

} // namespace kestrune
