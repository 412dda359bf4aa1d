#pragma once

#include "app/recording_cache.hpp"
#include "imaging/tuning.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/presets.hpp"
#include "pipeline/preview/preview.hpp"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The commands behind the page's picture panes: previews of the chosen input, the tuning
// suggestion, thumbnails of written pictures and the colour tables.
namespace kestrune {

inline constexpr const char* kNmeaPreviewRefusal =
    "An NMEA log has no imagery to preview. Process it to get the track, CSV and profiles.";
inline constexpr const char* kMagnetometerPreviewRefusal =
    "A magnetometer export has no imagery to preview. Process it to get the maps, profiles and "
    "picks.";

using SharedSonarLog = std::shared_ptr<const SonarLog>;

// One tuned copy of a recording's prepared log, for previews that move the range-flatten or
// detail slider. The entry is kept for the same input name, the same recording (not another
// one opened under that name since) and the same two strengths bit for bit. The lock is held
// only to look up and to swap, never while a copy is tuned.
class TunedPreviewCache {
  public:
    using Tuner = std::function<SonarLog(const SonarLog& prepared, const OutputTuning& tuning)>;

    explicit TunedPreviewCache(Tuner tuner);

    // The tuned copy for these strengths (already limited to 0..1), tuned with `tuning` on a
    // miss.
    SharedSonarLog tuned_log(std::string_view name, const SharedRecording& recording,
                             float range_flatten, float detail, const OutputTuning& tuning);

  private:
    struct Entry {
        std::string name;
        std::weak_ptr<const LoadedRecording> recording;
        std::uint32_t range_flatten_bits = 0;
        std::uint32_t detail_bits = 0;
        SharedSonarLog log;
    };
    Tuner tuner_;
    std::mutex mutex_;
    std::optional<Entry> entry_;
};

// The process-wide cache; it tunes with apply_preview_tuning.
TunedPreviewCache& tuned_preview_cache();

// Routes the input (KMALL, NMEA log, magnetometer export, else a sonar recording through the
// recording cache) and draws the preview. Errors: "Preview failed: " with the cause for the
// multibeam preview and the planner, the refusals above for text logs, the recording cache's
// texts unchanged.
Result<PreviewResult> api_render_preview(std::string_view input_name,
                                         const PipelineOptions& options, bool waterfall, bool map,
                                         std::uint32_t max_px);

// The neutral tuning for KMALL, magnetometer and NMEA inputs (tested without reading further),
// else the suggestion for the recording's prepared log.
Result<OutputTuning> api_suggest_tuning(std::string_view input_name);

// The thumbnail data URL; the encoder's error text with its causes, no prefix.
Result<std::string> api_image_thumbnail(std::string_view path, std::uint32_t max_dim);

// The ten palettes the page offers: 256 RGB entries each (768 bytes) as standard Base64, by
// name.
std::map<std::string, std::string> api_colormap_luts();

} // namespace kestrune
