#include "pipeline/outputs/run_failure.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrune {
namespace {

// The video's failure is a line of its own kind, in the encoder's words.
bool failed(const OutputArtifact& artifact) {
    return artifact.details.starts_with("ERROR") || artifact.kind == "video_error";
}

bool written(const OutputArtifact& artifact) {
    return !failed(artifact) && !artifact.details.starts_with("Skipped");
}

// The failure as its line tells it, without the line's "ERROR" mark: "ERROR: text" gives the
// text, "ERROR writing x.png: text" gives "writing x.png: text".
Error failure_of(const OutputArtifact& artifact) {
    std::string_view text = artifact.details;
    if (!text.starts_with("ERROR")) {
        return Error(std::string(text));
    }
    text.remove_prefix(std::string_view("ERROR").size());
    if (text.starts_with(":")) {
        text.remove_prefix(1);
    }
    while (text.starts_with(" ")) {
        text.remove_prefix(1);
    }
    return Error(std::string(text));
}

} // namespace

std::optional<Error> full_disk_failure(std::span<const OutputArtifact> artifacts) {
    const auto full = std::ranges::find_if(artifacts, [](const OutputArtifact& artifact) {
        return failed(artifact) && names_full_disk(artifact.details);
    });
    if (full == artifacts.end()) {
        return std::nullopt;
    }
    return failure_of(*full);
}

std::optional<Error> every_product_failed(std::span<const OutputArtifact> artifacts) {
    if (artifacts.empty() || std::ranges::any_of(artifacts, written)) {
        return std::nullopt;
    }
    const auto first = std::ranges::find_if(artifacts, failed);
    if (first == artifacts.end()) {
        return std::nullopt; // only skipped products: nothing failed
    }
    return failure_of(*first).with_context("No product could be written");
}

} // namespace kestrune
