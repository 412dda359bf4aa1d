#pragma once

#include <string>

// The line each product writer hands back for the results list.
namespace kestrune {

// One written product, or one that was asked for and could not be written: then `details`
// begins with "ERROR" or "Skipped".
struct OutputArtifact {
    std::string kind;
    std::string path; // as the platform displays it
    std::string details;

    friend bool operator==(const OutputArtifact&, const OutputArtifact&) = default;
};

} // namespace kestrune
