#pragma once

#include "model/progress.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>

// The progress bar of a run: each stage of the run gets a share of the bar in proportion to the
// work it is expected to take, so that the bar's position is a fair guess of the time done.
namespace kestrune {

enum class RunStage : std::uint8_t {
    preparation, // reading is before the run; this is normalisation, tuning, detection, layout
    denoise,
    waterfalls,
    geographic_block, // the stitched mosaics and the geographic mosaic
    pass_alignment,
    pass_layers,
    mbtiles,
    track_kml,
    kmz,
    vireon,
    arcgis,
    viewer,
    video,
    detections,
    multi_file_plan,
    survey_report,
};
inline constexpr std::size_t kRunStageCount = 16;

// What the stages' work follows, worked out before the first product without drawing anything.
struct RunSize {
    std::uint64_t pings = 0;
    std::uint64_t samples = 0; // over every ping of the working recording
    bool detection = false;    // whether the preparation looked for targets
    std::uint64_t vireon_tiles = 0;
    std::uint64_t video_frames = 0;
    std::uint64_t video_frame_pixels = 0;
    bool lossless_video = false; // the scientific H.264 encoder, else AV1
};

// The expected work of one stage in nanoseconds of a four-core host, from timings of the demo
// survey and real recordings; what counts is the stages' proportion, not the figure.
double expected_stage_work(RunStage stage, const RunSize& size);

// Each stage's share of the bar in percent: the planned stages' shares add up to 100, a stage
// not planned has none. A stage planned twice counts once.
using StageShares = std::array<double, kRunStageCount>;
StageShares stage_shares(std::span<const RunStage> planned, const RunSize& size);

// The part of the video stage that its frames stand for, as they are handed to the encoder;
// the encoder's look-ahead and the file's end are the rest.
double video_frames_part();

// Turns the stages' starts, their own progress and their ends into reports of the bar's
// position: the shares of the stages done and the done part of those under way. The position
// never goes back, whichever thread reports and in whatever order the stages run side by side;
// it reaches 100 only when the run is complete. Without a sink it reports nothing.
class RunProgress {
  public:
    // The preparation is over when the run's progress begins.
    RunProgress(ProgressSink* sink, const StageShares& shares);

    void begin(RunStage stage, std::string_view text);
    // `fraction` (0..1) of the stage is done.
    void advance(RunStage stage, double fraction, std::string_view text);
    void end(RunStage stage);
    void complete();

  private:
    void report_locked(std::string_view text);

    std::mutex mutex_;
    ProgressSink* sink_;
    StageShares share_;
    StageShares done_{};
    std::uint8_t last_ = 0;
};

} // namespace kestrune
