#pragma once

#include "pipeline/outputs/records.hpp"
#include "pipeline/presets.hpp"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A temporary folder per test, removed with everything in it, and a sink that keeps the
// reports it receives.
namespace kestrune::test {

class TempFolder {
  public:
    TempFolder() {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                ("kestrune-pipeline-" + std::to_string(device()) + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class RecordingSink final : public ProgressSink {
  public:
    void report(std::string_view text, std::uint8_t percent) override {
        reports.emplace_back(std::string(text), percent);
    }
    std::vector<std::pair<std::string, int>> reports;
};

// The options with every product off and detection off.
inline PipelineOptions no_products(const std::filesystem::path& output_dir) {
    PipelineOptions options = pipeline_options_default();
    options.output_dir = output_dir.string();
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.detection_mode.clear();
    return options;
}

// The run's lines by file name. A line that says Skipped has no file; any other line but an
// error names a file that exists.
inline std::map<std::string, std::string>
listed_details(const std::vector<OutputArtifact>& artifacts) {
    std::map<std::string, std::string> details;
    for (const OutputArtifact& artifact : artifacts) {
        const std::filesystem::path path = artifact.path;
        details[path.filename().string()] = artifact.details;
        if (artifact.details.starts_with("Skipped")) {
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        } else if (!artifact.details.starts_with("ERROR")) {
            EXPECT_TRUE(std::filesystem::exists(path)) << path << ": " << artifact.details;
        }
    }
    return details;
}

} // namespace kestrune::test
