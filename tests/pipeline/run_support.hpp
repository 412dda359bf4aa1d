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

// The reports' texts in order, once the bar is seen to rise only and to end at "Complete" 100;
// the figures between follow the stages' expected work.
inline std::vector<std::string>
rising_report_texts(const std::vector<std::pair<std::string, int>>& reports) {
    std::vector<std::string> texts;
    int last = 0;
    for (const auto& [text, percent] : reports) {
        EXPECT_GE(percent, last) << text;
        EXPECT_TRUE(percent < 100 || text == "Complete") << text << " at " << percent;
        last = percent;
        texts.push_back(text);
    }
    EXPECT_FALSE(reports.empty());
    if (!reports.empty()) {
        EXPECT_EQ(reports.back(), (std::pair<std::string, int>{"Complete", 100}));
    }
    return texts;
}

// The options with every product off and detection off.
inline PipelineOptions no_products(const std::filesystem::path& output_dir) {
    PipelineOptions options = pipeline_options_default();
    options.output_dir = output_dir.string();
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.detection_mode.clear();
    return options;
}

// The run's lines by file name. Each line's status agrees with its file and its words: a
// written product's file exists, a skipped one's does not and its details say why; a failed
// one's details begin with "ERROR", but for the video, whose failure is in the encoder's words.
inline std::map<std::string, std::string>
listed_details(const std::vector<OutputArtifact>& artifacts) {
    std::map<std::string, std::string> details;
    for (const OutputArtifact& artifact : artifacts) {
        const std::filesystem::path path = artifact.path;
        details[path.filename().string()] = artifact.details;
        switch (artifact.status) {
        case ArtifactStatus::written:
            EXPECT_TRUE(std::filesystem::exists(path)) << path << ": " << artifact.details;
            EXPECT_FALSE(artifact.details.starts_with("Skipped") ||
                         artifact.details.starts_with("ERROR"))
                << path << ": " << artifact.details;
            break;
        case ArtifactStatus::skipped:
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
            EXPECT_TRUE(artifact.details.starts_with("Skipped"))
                << path << ": " << artifact.details;
            break;
        case ArtifactStatus::failed:
            EXPECT_TRUE(artifact.details.starts_with("ERROR") || artifact.product == Product::video)
                << path << ": " << artifact.details;
            break;
        }
        EXPECT_EQ(artifact.kind, product_line(artifact.product, artifact.status, "", "").kind)
            << path;
    }
    return details;
}

} // namespace kestrune::test
