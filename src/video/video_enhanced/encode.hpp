#pragma once

#include "model/error.hpp"
#include "video/h264_pcm.hpp"
#include "video/mp4_av1_body.hpp"
#include "video/video_enhanced/config.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The last stage of a video export: numbered RGB frames to one MP4 file, AV1 in parallel
// chunks (shareable) or lossless H.264 (scientific).
namespace kestrune {

using FrameSource = std::function<ProcessedFrame(std::size_t)>;
using ProgressFunction = std::function<void(std::uint32_t, std::uint32_t)>;

struct VideoEncodeResult {
    std::string message;
    std::optional<std::string> path; // none: skipped, nothing written
    std::uint64_t frames = 0;
    double size_mib = 0.0;
    std::uint32_t frames_again = 0;
    std::uint32_t reserved = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    float duration_s = 0.0F;
    float stat_min = 0.0F;
    float stat_max = 255.0F;
    float stat_mean = 128.0F;
    float stat_stdev = 0.0F;
    float scale = 1.0F;
    float offset = 0.5F;
    std::array<bool, 4> stages = {true, true, true, true};
    bool spare = false;
    bool written = false;
};

VideoEncodeResult skipped_encode(std::string reason);

// The size of a written video for its message: "12.3 MB", or below a tenth of a MB the KB
// rounded up ("5 KB"), so that a small file never reads as "0.0 MB".
std::string video_size_text(std::uintmax_t bytes);

// The written form with the completion message, the size read from the file system.
VideoEncodeResult video_encode_result(const std::filesystem::path& path, std::string_view label,
                                      std::uint64_t frames, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t fps);

struct Av1ChunkPlan {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks; // [start, end)
    std::uint32_t threads_per_chunk = 1;
    std::uint32_t workers = 1; // chunks encoding at once
};

// The chunk count the environment asks for: ASCII digits with at most one leading "+",
// fitting in 64 bits; anything else counts as not set.
std::optional<std::uint64_t> parse_av1_chunks_value(std::string_view text);

// Chunks of at least 24 frames (a shorter video is one chunk), at most 32, whatever the pool
// size; the request, when given, caps the count.
Av1ChunkPlan plan_av1_chunks(std::uint32_t frame_count, std::size_t pool_threads,
                             std::optional<std::uint64_t> requested);

// Memory one AV1 encoder holds by the end of a chunk of `frames` frames of width x height: a
// fixed part and about ten bytes a pixel for each frame it has seen, up to 64 frames (measured
// with this encoder's settings, rounded up).
std::uint64_t av1_encoder_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t frames);

// The plan with no more chunks encoding at once than `budget` bytes of encoders allow (0: no
// bound; always at least one), the pool shared among them. The chunks themselves, and so the
// file, stay as planned.
Av1ChunkPlan fit_av1_plan_to_memory(Av1ChunkPlan plan, std::size_t pool_threads,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint64_t budget);

// Encoder threads for a chunk as it starts: the plan's count for the chunks that start
// together; for a later one, the pool shared among the chunks that can still run beside it, up
// to the tile count, so the cores that finished chunks leave go to the last ones. The
// encoder's output does not depend on its threads.
std::uint32_t av1_chunk_threads(const Av1ChunkPlan& plan, std::size_t pool_threads,
                                std::size_t chunk);

// Studio-range BT.601 planes: luma width x height, chroma ceil(width/2) x ceil(height/2).
YuvPlanes rgb_to_av1_planes(std::span<const std::uint8_t> rgb, std::uint32_t width,
                            std::uint32_t height);

// Full-range BT.601 planes of the H.264 input geometry for a coded size (even) of w2 x h2.
YuvPlanes rgb_to_ycbcr420_planes(const ProcessedFrame& frame, std::uint32_t w2, std::uint32_t h2);

Result<std::vector<Av1Packet>> encode_av1_chunk(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t fps, std::uint32_t threads,
                                                std::uint32_t start, std::uint32_t end,
                                                const FrameSource& source,
                                                const std::function<void()>& frame_done);

Result<VideoEncodeResult> encode_video_files(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t frame_count,
                                             const std::filesystem::path& folder,
                                             const VideoConfig& config, const FrameSource& source,
                                             const ProgressFunction& progress);

} // namespace kestrune
