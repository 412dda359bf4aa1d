#pragma once

#include "model/error.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The plan recorded for a run that names extra recordings of the same survey: several
// recordings are not merged into one mosaic yet, so the run writes what a merge would take.
namespace kestrune {

struct MultiMosaicPlan {
    std::vector<std::string> input_files; // display form, in the order received
    std::string output_dir;               // the plan folder, display form
    std::string shared_colormap;
    std::vector<std::string> notes;

    friend bool operator==(const MultiMosaicPlan&, const MultiMosaicPlan&) = default;
};

// The plan as written to multi_mosaic_plan.json: pretty, no final line feed.
std::string serialize_multi_mosaic_plan(const MultiMosaicPlan& plan);

// Checks that every input can be queried (nothing is created otherwise), creates the plan
// folder and writes multi_mosaic_plan.json into it, replacing an earlier one.
// "multi_mosaic requires at least two input files", "missing input: <path>", or the
// "create <folder>" / "write <file>" error over the system's.
Result<MultiMosaicPlan> write_multi_mosaic_plan(std::span<const std::filesystem::path> inputs,
                                                const std::filesystem::path& plan_folder,
                                                std::string_view colormap);

} // namespace kestrune
