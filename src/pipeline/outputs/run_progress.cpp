#include "pipeline/outputs/run_progress.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// Nanoseconds a run, a ping and a sample. Measured on four cores with every product on: the
// demo survey (7,918 pings of 1,000 samples) and a side-scan XTF (2,892 pings of 512).
struct StageCost {
    double per_run;
    double per_ping;
    double per_sample;
};

constexpr std::array<StageCost, kRunStageCount> kCosts = {{
    {0.0, 0.0, 25.0},  // preparation, without target detection
    {0.0, 0.0, 30.0},  // denoise
    {0.0, 0.0, 120.0}, // waterfalls
    {0.0, 0.0, 250.0}, // geographic block
    {0.0, 0.0, 600.0}, // pass alignment, with the mosaic built on its shifts
    {0.0, 0.0, 100.0}, // pass layers
    {0.0, 15e3, 0.0},  // MBTiles: every ping's row into five zoom levels
    {0.0, 1e3, 0.0},   // track KML
    {0.0, 0.0, 150.0}, // KMZ
    {0.0, 0.0, 0.0},   // Vireon: by its tile pairs
    {0.0, 5e3, 0.0},   // ArcGIS layer
    {0.0, 0.0, 140.0}, // web viewer
    {0.0, 0.0, 0.0},   // video: by its frames
    {0.0, 2e3, 0.0},   // detection exports
    {1e8, 0.0, 0.0},   // multi-file plan
    {8e8, 0.0, 110.0}, // survey report: its charts and pictures, and the page files
}};

constexpr double kDetectionPerSample = 75.0;
constexpr double kVireonPerTilePair = 1e7;
// The whole video step per pixel of its frames, through the lossless H.264 encoder and through
// AV1 (rav1e at the run's speed). A frame counts once its packet is out, so the frames are
// nearly all of the step; writing the file's end is the rest.
constexpr double kLosslessPerPixel = 4.1;
constexpr double kAv1PerPixel = 43.5;
constexpr double kVideoFramesPart = 0.97;

} // namespace

double expected_stage_work(RunStage stage, const RunSize& size) {
    const StageCost& cost = kCosts[static_cast<std::size_t>(stage)];
    const auto pings = static_cast<double>(size.pings);
    const auto samples = static_cast<double>(size.samples);
    double work = cost.per_run + cost.per_ping * pings + cost.per_sample * samples;
    switch (stage) {
    case RunStage::preparation:
        work += size.detection ? kDetectionPerSample * samples : 0.0;
        break;
    case RunStage::vireon:
        work += kVireonPerTilePair * static_cast<double>(size.vireon_tiles);
        break;
    case RunStage::video:
        work += static_cast<double>(size.video_frames) *
                static_cast<double>(size.video_frame_pixels) *
                (size.lossless_video ? kLosslessPerPixel : kAv1PerPixel);
        break;
    default:
        break;
    }
    return work;
}

StageShares stage_shares(std::span<const RunStage> planned, const RunSize& size) {
    StageShares shares{};
    for (const RunStage stage : planned) {
        shares[static_cast<std::size_t>(stage)] = expected_stage_work(stage, size);
    }
    double total = 0.0;
    for (const double work : shares) {
        total += work;
    }
    for (double& share : shares) {
        share = total > 0.0 ? 100.0 * share / total : 0.0;
    }
    return shares;
}

double video_frames_part() {
    return kVideoFramesPart;
}

RunProgress::RunProgress(ProgressSink* sink, const StageShares& shares)
    : sink_(sink), share_(shares) {
    done_[static_cast<std::size_t>(RunStage::preparation)] =
        share_[static_cast<std::size_t>(RunStage::preparation)];
}

void RunProgress::begin(RunStage, std::string_view text) {
    const std::lock_guard lock(mutex_);
    report_locked(text);
}

void RunProgress::advance(RunStage stage, double fraction, std::string_view text) {
    const std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(stage);
    done_[i] = std::max(done_[i], share_[i] * std::clamp(fraction, 0.0, 1.0));
    report_locked(text);
}

void RunProgress::end(RunStage stage) {
    const std::lock_guard lock(mutex_);
    const auto i = static_cast<std::size_t>(stage);
    done_[i] = share_[i];
}

void RunProgress::complete() {
    const std::lock_guard lock(mutex_);
    last_ = 100;
    if (sink_ != nullptr) {
        sink_->report("Complete", 100);
    }
}

void RunProgress::report_locked(std::string_view text) {
    double done = 0.0;
    for (const double part : done_) {
        done += part;
    }
    // 100 is the run's end; a sum just short of a whole figure must not round up to it.
    const auto percent = static_cast<std::uint8_t>(std::clamp(std::floor(done), 0.0, 99.0));
    last_ = std::max(last_, percent);
    if (sink_ != nullptr) {
        sink_->report(text, last_);
    }
}

} // namespace kestrune
