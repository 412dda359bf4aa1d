#include "pipeline/outputs/run_failure.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune {
namespace {

bool failed(const OutputArtifact& artifact) {
    return artifact.status == ArtifactStatus::failed;
}

bool written(const OutputArtifact& artifact) {
    return artifact.status == ArtifactStatus::written;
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

// A write failure with the product's path in front when its text names neither that path nor
// its file name: "No space left on device" alone tells nobody where.
Error write_failure_of(const OutputArtifact& artifact) {
    Error error = failure_of(artifact);
    const std::string& text = error.message();
    const std::string name = std::filesystem::path(artifact.path).filename().string();
    const bool names_file = artifact.path.empty() ||
                            text.find(artifact.path) != std::string::npos ||
                            (!name.empty() && text.find(name) != std::string::npos);
    if (names_file) {
        return error;
    }
    return std::move(error).with_context("Failed to write " + artifact.path);
}

} // namespace

std::optional<Error> full_disk_failure(std::span<const OutputArtifact> artifacts) {
    const auto full = std::ranges::find_if(artifacts, [](const OutputArtifact& artifact) {
        return failed(artifact) && names_full_disk(artifact.details);
    });
    if (full == artifacts.end()) {
        return std::nullopt;
    }
    return write_failure_of(*full);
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
