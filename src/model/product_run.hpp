#pragma once

#include "model/output_artifact.hpp"

#include <string>
#include <vector>

// What a product family's run hands back.
namespace kestrune {

// The folder the run made and its product lines, in the order they were written.
struct ProductRun {
    std::string output_dir; // as the platform displays it
    std::vector<OutputArtifact> artifacts;

    friend bool operator==(const ProductRun&, const ProductRun&) = default;
};

} // namespace kestrune
