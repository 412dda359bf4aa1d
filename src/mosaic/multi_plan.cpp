/*
 * Checks the input paths, creates the plan folder, then builds a plan in memory and writes it
 * there as JSON; the contents of the recordings are not read. The checks come first, so a call
 * that fails them has changed nothing on disk. The returned plan is the object that was
 * serialized, so caller and file see the same values.
 */
#include "mosaic/multi_plan.hpp"

#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"

#include <system_error>

namespace kestrune {
namespace {

// Copied in this order into each plan, so an edit here shows up in the written JSON.
constexpr const char* kPlanNotes[] = {
    "v0.8.8 stub: per-file mosaics run separately; unified grid merge pending",
    "Use identical colormap + removeWaterColumn for visual consistency",
    "Overlap trim by timestamp will be added in next iteration",
};

// Uses the non-throwing status call. An absent path may show up as an error or as not_found, so
// both are tested; a folder passes as well.
bool metadata_readable(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

} // namespace

std::string serialize_multi_mosaic_plan(const MultiMosaicPlan& plan) {
    JsonWriter writer(JsonLayout::pretty);
    writer.begin_object();
    writer.key("input_files").begin_array();
    for (const std::string& input : plan.input_files) {
        writer.string(input);
    }
    writer.end_array();
    writer.key("output_dir").string(plan.output_dir);
    writer.key("shared_colormap").string(plan.shared_colormap);
    writer.key("notes").begin_array();
    for (const std::string& note : plan.notes) {
        writer.string(note);
    }
    writer.end_array();
    writer.end_object();
    return writer.take();
}

Result<MultiMosaicPlan> write_multi_mosaic_plan(std::span<const std::filesystem::path> inputs,
                                                const std::filesystem::path& plan_folder,
                                                std::string_view colormap) {
    // Entries are counted, not distinct files, so one path given twice is enough.
    if (inputs.size() < 2) {
        return fail("multi_mosaic requires at least two input files");
    }
    // The error names the first failing path in the order received.
    for (const std::filesystem::path& input : inputs) {
        if (!metadata_readable(input)) {
            return fail("missing input: " + path_display_text(input));
        }
    }
    if (Status created =
            with_create_context(kestrune::create_directories(plan_folder), plan_folder);
        !created) {
        return fail(created.error());
    }
    MultiMosaicPlan plan;
    for (const std::filesystem::path& input : inputs) {
        plan.input_files.push_back(path_display_text(input));
    }
    plan.output_dir = path_display_text(plan_folder);
    plan.shared_colormap = std::string(colormap);
    plan.notes.assign(std::begin(kPlanNotes), std::end(kPlanNotes));

    const std::filesystem::path file = plan_folder / "multi_mosaic_plan.json";
    // If the write fails, the folder created above stays in place.
    if (Status written = with_write_context_path(
            write_file_atomic(file, serialize_multi_mosaic_plan(plan)), file);
        !written) {
        return fail(written.error());
    }
    return plan;
}

} // namespace kestrune
