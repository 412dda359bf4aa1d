/*
 * Feeds lists of product lines to the two checks that can turn them into a run error, and compares
 * the error's text. full_disk_failure looks for a failed line whose details tell of a full disk or
 * an exceeded quota, and one such line is enough. every_product_failed answers only when something
 * failed and nothing was written. Both give no error for an empty list.
 */
#include "pipeline/outputs/run_failure.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

const OutputArtifact kWritten =
    written_product(Product::track_kml, "/o/track.kml", "Trackline + 3 depth placemarks");
// A failure of another kind: refused permission does not count as a full disk, so this line alone
// does not stop the run there.
const OutputArtifact kFailed =
    failed_product(Product::arcgis, "/o/arcgis_layer.json",
                   "ERROR: Failed to write ArcGIS sidecar: /o/arcgis_layer.json: "
                   "Permission denied (os error 13)");
const OutputArtifact kPictureFull =
    failed_product(Product::waterfall, "/o/waterfall_ch1.png",
                   "ERROR writing waterfall_ch1.png: No space left on device (os error 28)");
// The video's failure carries the encoder's words without an "ERROR" mark: its status tells.
const OutputArtifact kVideoFull =
    failed_product(Product::video, "/o/video.mp4",
                   "Video export failed: Failed to encode video: Disk quota "
                   "exceeded (os error 122)");
const OutputArtifact kSkipped =
    skipped_product(Product::track_kmz, "/o/track.kmz", "Skipped \u2014 nothing to overlay");
const OutputArtifact kTilesFull = failed_product(Product::mbtiles, "/o/sonar.mbtiles",
                                                 "ERROR: No space left on device (os error 28)");

std::optional<std::string> text_of(const std::optional<Error>& error) {
    return error ? std::optional(error->full_text()) : std::nullopt;
}

// The leading "ERROR" mark is removed from the text. A line that already names its file, like the
// waterfall's, is left at that; otherwise "Failed to write" and the product's path are put in
// front.
TEST(RunFailure, FullDiskStopsTheRunWithItsError) {
    const struct {
        std::vector<OutputArtifact> lines;
        std::optional<std::string> error;
    } cases[] = {
        {{}, std::nullopt},
        {{kWritten, kFailed, kSkipped}, std::nullopt},
        {{kWritten, kPictureFull},
         "writing waterfall_ch1.png: No space left on device (os error 28)"},
        {{kWritten, kVideoFull},
         "Failed to write /o/video.mp4: Video export failed: Failed to encode video: Disk quota "
         "exceeded (os error 122)"},
        // The system's words alone name no file: the product's path goes in front.
        {{kWritten, kTilesFull},
         "Failed to write /o/sonar.mbtiles: No space left on device (os error 28)"},
        // A product whose own text only mentions the words is no failure.
        {{written_product(Product::survey_report, "/o/report/index.html",
                          "Survey report: No space left on device")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(full_disk_failure(c.lines)), c.error)
            << (c.lines.empty() ? "" : c.lines.back().details);
    }
}

// Skipped lines count neither way: alone they give no error, and beside failures they do not save
// the run. The message quotes the first failed line, here the ArcGIS one and not the video's.
TEST(RunFailure, ARunThatWroteNoneOfItsProductsFailed) {
    const struct {
        std::vector<OutputArtifact> lines;
        std::optional<std::string> error;
    } cases[] = {
        {{}, std::nullopt}, // nothing asked for
        {{kSkipped}, std::nullopt},
        {{kFailed, kWritten}, std::nullopt},
        {{kSkipped, kFailed, kVideoFull},
         "No product could be written: Failed to write ArcGIS sidecar: /o/arcgis_layer.json: "
         "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(every_product_failed(c.lines)), c.error) << c.lines.size();
    }
}

} // namespace
} // namespace kestrune
