#pragma once

#include "app/recording_cache.hpp"
#include "imaging/ping_tuning.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/presets.hpp"
#include "pipeline/preview/preview.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The commands behind the page's picture panes: previews of the chosen input, the tuning
// suggestion, thumbnails of written pictures and the colour tables.
namespace kestrune {

inline constexpr const char* kNmeaPreviewRefusal =
    "An NMEA log has no imagery to preview. Process it to get the track, CSV and profiles.";
inline constexpr const char* kMagnetometerPreviewRefusal =
    "A magnetometer export has no imagery to preview. Process it to get the maps, profiles and "
    "picks.";

using SharedSonarLog = std::shared_ptr<const SonarLog>;

// The tuned copies of a recording's prepared log, for previews that move the range-flatten or
// detail slider. Tuning flattens first and sharpens the flattened log, so two entries are kept:
// the flattened copy and the copy sharpened from it; moving the detail slider sharpens the kept
// flattened copy again and flattens nothing. An entry is kept for the same input name, the same
// recording (not another one opened under that name since) and the same strengths bit for bit.
// The lock is held only to look up and to swap, never while a copy is tuned.
class TunedPreviewCache {
  public:
    // One tuning stage applied in place with its strength (limited to 0..1; 0 changes nothing).
    using Stage = std::function<void(SonarLog& log, float strength)>;
    // The range flatten of a copy of the prepared log, from that log's plan.
    using Flatten =
        std::function<void(SonarLog& log, float strength, const RangeFlattenPlan& plan)>;

    TunedPreviewCache(Flatten flatten, Stage sharpen);

    // The tuned copy for these strengths (already limited to 0..1).
    SharedSonarLog tuned_log(std::string_view name, const SharedRecording& recording,
                             float range_flatten, float detail);

  private:
    struct Entry {
        std::string name;
        std::weak_ptr<const LoadedRecording> recording;
        std::uint32_t range_flatten_bits = 0;
        std::uint32_t detail_bits = 0;
        SharedSonarLog log;

        bool holds(std::string_view n, const SharedRecording& r, std::uint32_t rf,
                   std::uint32_t d) const;
    };
    // The flattened log for this strength: the prepared log itself at 0.
    SharedSonarLog flattened(std::string_view name, const SharedRecording& recording,
                             float range_flatten);

    // The plan of the recording's prepared log, worked out once for every strength.
    std::shared_ptr<const RangeFlattenPlan> flatten_plan(const SharedRecording& recording);

    Flatten flatten_;
    Stage sharpen_;
    std::mutex mutex_;
    std::weak_ptr<const LoadedRecording> planned_;
    std::shared_ptr<const RangeFlattenPlan> plan_;
    std::optional<Entry> flattened_; // detail_bits unused
    std::optional<Entry> tuned_;
};

// What the previews of one log worked out before drawing, kept for the next preview of that
// same log (the last one previewed): the page's map and waterfall requests, and a slider move
// that keeps the tuned copy, prepare nothing again.
class PreviewPreparationCache {
  public:
    // A copy of what is kept for this log and discovery; for another log of the same recording
    // only what belongs to the recording (its trackability), else empty.
    PreviewPreparation take(const SharedSonarLog& log, const SharedRecording& recording);
    // Keeps what a preview of this log worked out; for the log already kept, only what this
    // preview worked out replaces what was kept.
    void keep(const SharedSonarLog& log, const SharedRecording& recording,
              PreviewPreparation prepared);

  private:
    std::mutex mutex_;
    std::weak_ptr<const SonarLog> log_;
    std::weak_ptr<const LoadedRecording> recording_;
    PreviewPreparation prepared_;
};

// The page asks for a change's map and, once it is painted, for the same request's waterfall.
// The waterfall is drawn beside the map, on a thread of its own, and the waterfall request that
// follows for the same input, log, options and size takes it; any other request draws its own,
// and a drawing no request takes is dropped.
class WaterfallAhead {
  public:
    using Render = std::function<Result<PreviewResult>()>;

    WaterfallAhead() = default;
    WaterfallAhead(const WaterfallAhead&) = delete;
    WaterfallAhead& operator=(const WaterfallAhead&) = delete;
    ~WaterfallAhead(); // waits for the drawings still under way

    void start(std::string_view name, const SharedSonarLog& log, const PipelineOptions& options,
               std::uint32_t max_px, Render render);
    // The drawing started for exactly this request (waiting for it to end), else none.
    std::optional<Result<PreviewResult>> take(std::string_view name, const SharedSonarLog& log,
                                              const PipelineOptions& options, std::uint32_t max_px);

  private:
    struct Drawing {
        std::string name;
        std::weak_ptr<const SonarLog> log;
        PipelineOptions options;
        std::uint32_t max_px = 0;
        std::future<Result<PreviewResult>> result;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::optional<Drawing> drawing_;
    std::vector<Worker> workers_;
};

// The process-wide caches; tuning flattens with apply_range_flatten and sharpens with
// apply_detail, the two stages of apply_preview_tuning.
TunedPreviewCache& tuned_preview_cache();
PreviewPreparationCache& preview_preparation_cache();
WaterfallAhead& waterfall_ahead();

// The recording's prepared log as a run with this tuning sees it: range-flattened and sharpened
// (through the cache above) when the tuning asks for it, else the prepared log itself.
SharedSonarLog tuned_recording_log(std::string_view input_name, const SharedRecording& recording,
                                   const OutputTuning& tuning);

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
