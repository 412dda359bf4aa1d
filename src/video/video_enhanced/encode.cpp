/*
 * Pulls RGB frames from a source, converts them to 4:2:0 planes and writes one MP4, by one of two
 * routes that encode_video_files picks. The AV1 route cuts the video into runs of frames, encodes
 * them on worker threads with an encoder each, and writes the file once all packets are there in
 * chunk order. The lossless route codes pictures in parallel batches and writes each batch while
 * the next is being coded. Both call the frame source from several threads at once and in no fixed
 * order, so it must answer for any index independently.
 */
#include "video/video_enhanced/encode.hpp"

#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/text_utf8.hpp"
#include "model/trace_switches.hpp"
#include "platform/meminfo.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <memory>
#include <rav1e/rav1e.h>
#include <system_error>
#include <thread>

namespace kestrune {
namespace {

// The default split gives each chunk at least this many frames once a video has 48; a shorter one
// stays whole.
constexpr std::uint64_t kAv1ChunkFrames = 24;
constexpr std::uint64_t kAv1MaxChunks = 32;
// Serves twice: as the tile setting of each encoder, which shapes its output, and as the point
// beyond which extra threads are not handed out to make use of idle cores.
constexpr std::uint32_t kAv1Tiles = 4;
// The terms of the estimate in av1_encoder_bytes: a fixed part, a part per pixel, and a part per
// pixel for each frame held, counted for 64 frames at most.
constexpr std::uint64_t kAv1EncoderFixedBytes = 16ULL << 20;
constexpr std::uint64_t kAv1EncoderBytesPerPixel = 40;
constexpr std::uint64_t kAv1EncoderBytesPerPixelFrame = 10;
constexpr std::uint64_t kAv1EncoderFramesHeld = 64;

} // namespace

// An outcome without a file that is not an error either: only the message is set, and the other
// fields keep their defaults.
VideoEncodeResult skipped_encode(std::string reason) {
    VideoEncodeResult result;
    result.message = std::move(reason);
    return result;
}

std::string video_size_text(std::uintmax_t bytes) {
    // A tenth of a MB hides a short video: below it "0.0 MB" would read as an empty file.
    const double mib = static_cast<double>(bytes) / 1048576.0;
    if (mib >= 0.05) {
        return fixed_text(mib, 1) + " MB";
    }
    // Rounds up, so a single byte reads as 1 KB and only an empty file as 0 KB.
    return fmt::format("{} KB", (bytes + 1023) / 1024);
}

VideoEncodeResult video_encode_result(const std::filesystem::path& path, std::string_view label,
                                      std::uint64_t frames, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t fps) {
    VideoEncodeResult result;
    std::error_code code;
    // The error-code form does not throw when the size cannot be read. The result then shows a
    // size of zero but still reports the file as written.
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    result.size_mib = code ? 0.0 : static_cast<double>(size) / 1048576.0;
    result.message = fmt::format("{} export complete: {} frames, {}x{} @ {}fps ({})", label, frames,
                                 width, height, fps, video_size_text(code ? 0 : size));
    result.path = path_display_text(path);
    result.frames = frames;
    result.frames_again = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
    result.width = width;
    result.height = height;
    result.fps = fps;
    result.duration_s = static_cast<float>(frames) / static_cast<float>(fps == 0 ? 1 : fps);
    result.written = true;
    return result;
}

// Accepts decimal digits with at most one leading plus: "+8" gives 8, while "+", "++8", "-1" and
// "8 " give none. Zero is a valid value here and is raised to one by plan_av1_chunks.
std::optional<std::uint64_t> parse_av1_chunks_value(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because the product itself could wrap. With
        // 1844674407370955161 read so far, a next digit of 5 just reaches the 64-bit maximum and 6
        // is turned down.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

Av1ChunkPlan plan_av1_chunks(std::uint32_t frame_count, std::size_t pool_threads,
                             std::optional<std::uint64_t> requested) {
    const std::uint64_t t = std::max<std::size_t>(pool_threads, 1);
    // The default split depends on the frame count only, so any pool size writes the same
    // file; enough chunks of a second or more keep every core busy to the end.
    std::uint64_t f = frame_count / kAv1ChunkFrames;
    // Fewer than 48 frames make one chunk, and so do zero frames, which keeps the divisor `n`
    // below from being zero.
    if (f < 2) {
        f = 1;
    }
    const std::uint64_t r = std::max<std::uint64_t>(requested.value_or(kAv1MaxChunks), 1);
    // A request can only lower the number of chunks, since the frame count and the fixed maximum
    // still bound it.
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({f, r, kAv1MaxChunks}));
    Av1ChunkPlan plan;
    // The remainder goes to the first chunks, one frame each. For 107 frames in four chunks, each
    // gets 26 and three are left over, giving [0, 27), [27, 54), [54, 81) and [81, 107). The
    // ranges touch without gaps, so joining the chunks in order restores the video.
    const std::uint32_t each = frame_count / n;
    const std::uint32_t extra = frame_count % n;
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t end = start + each + (i < extra ? 1 : 0);
        plan.chunks.emplace_back(start, end);
        start = end;
    }
    // Chunks run min(n, t) at a time; a pool larger than that goes into each encoder (whose
    // output does not depend on its threads). With a chunk on every core, one thread each: two
    // each cost half as much work again in the encoder's waiting threads.
    plan.workers = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, t));
    // Sixteen threads over four chunks give four each; eight threads over 32 chunks give eight
    // workers with one each.
    plan.threads_per_chunk =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(t / plan.workers, 1));
    return plan;
}

// An estimate, not a measurement. At 1920x1080 with 24 frames it is 16 MiB plus 2073600 * (40 +
// 240) bytes, about 570 MiB for one encoder.
std::uint64_t av1_encoder_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::uint64_t held = std::min<std::uint64_t>(frames, kAv1EncoderFramesHeld);
    return kAv1EncoderFixedBytes +
           pixels * (kAv1EncoderBytesPerPixel + kAv1EncoderBytesPerPixelFrame * held);
}

// Lowers how many encoders run at once and leaves the chunks alone. Since the chunks and the tile
// count shape the output, the file stays the same under any budget.
Av1ChunkPlan fit_av1_plan_to_memory(Av1ChunkPlan plan, std::size_t pool_threads,
                                    std::uint32_t width, std::uint32_t height,
                                    std::uint64_t budget) {
    if (budget == 0 || plan.chunks.empty()) {
        return plan;
    }
    std::uint32_t longest = 0;
    for (const auto& [start, end] : plan.chunks) {
        // The longest chunk sets the estimate, because any worker may be the one to take it.
        longest = std::max(longest, end - start);
    }
    const std::uint64_t each = av1_encoder_bytes(width, height, longest);
    // At least one encoder runs even when the budget is smaller than its estimate; the export then
    // goes over the budget instead of failing.
    const std::uint64_t fitting = std::max<std::uint64_t>(budget / each, 1);
    if (fitting >= plan.workers) {
        return plan;
    }
    plan.workers = static_cast<std::uint32_t>(fitting);
    const std::uint64_t t = std::max<std::size_t>(pool_threads, 1);
    // An encoder's threads wait on one another for much of each frame, and the few encoders
    // that fit leave cores idle: half as many threads again as their share of the cores, up to
    // the tiles, keeps the pool busy (three encoders on eight cores: four threads each).
    const std::uint64_t share = t / plan.workers;
    // This is 3t / (2 * workers) rounded up and capped at the tiles. With two workers on eight
    // cores it is 6, cut to 4, which equals the plain share. With one worker the share of 8 wins
    // over the capped 4.
    const std::uint64_t busier =
        std::min<std::uint64_t>((3 * t + 2 * plan.workers - 1) / (2 * plan.workers), kAv1Tiles);
    plan.threads_per_chunk =
        static_cast<std::uint32_t>(std::max<std::uint64_t>({share, busier, 1}));
    return plan;
}

std::uint32_t av1_chunk_threads(const Av1ChunkPlan& plan, std::size_t pool_threads,
                                std::size_t chunk) {
    // The first chunks start together and share the pool as planned. A later one starts as the
    // chunks before it end, and runs beside those that start after it.
    if (chunk < plan.workers) {
        return plan.threads_per_chunk;
    }
    const std::size_t pool = std::max<std::size_t>(pool_threads, 1);
    // Counts this chunk as well as those after it. With ten chunks on eight cores, chunk 8 has two
    // left, so it gets 8 / 2 = 4 threads although the plan gave one to each of the first eight.
    const std::size_t left = plan.chunks.size() - std::min(chunk, plan.chunks.size());
    const std::size_t beside =
        std::clamp<std::size_t>(std::min<std::size_t>(plan.workers, left), 1, pool);
    // More threads than tiles leave the encoder nothing to share out.
    const std::size_t most = std::max<std::size_t>(plan.threads_per_chunk, kAv1Tiles);
    return static_cast<std::uint32_t>(
        std::clamp<std::size_t>(pool / beside, plan.threads_per_chunk, most));
}

namespace {

// Every product of a coefficient and a byte, as a conversion forms them: a table lookup gives
// the same float as the multiplication.
struct ConversionTables {
    // One table for each pair of output plane and input channel. The signs depend on the
    // coefficients passed in, so each set of tables goes with the formulas that add or subtract
    // its entries.
    std::array<float, 256> y_r{}, y_g{}, y_b{};
    std::array<float, 256> cb_r{}, cb_g{}, cb_b{};
    std::array<float, 256> cr_r{}, cr_g{}, cr_b{};
};

// The coefficients in the order y_r, y_g, y_b, cb_r, cb_g, cb_b, cr_r, cr_g, cr_b.
ConversionTables conversion_tables(const std::array<float, 9>& k) {
    ConversionTables t;
    for (std::size_t v = 0; v < 256; ++v) {
        const auto f = static_cast<float>(v);
        t.y_r[v] = k[0] * f;
        t.y_g[v] = k[1] * f;
        t.y_b[v] = k[2] * f;
        t.cb_r[v] = k[3] * f;
        t.cb_g[v] = k[4] * f;
        t.cb_b[v] = k[5] * f;
        t.cr_r[v] = k[6] * f;
        t.cr_g[v] = k[7] * f;
        t.cr_b[v] = k[8] * f;
    }
    return t;
}

// Built on the first call and shared from then on. Initialisation of a local static is
// thread-safe, which matters because several encoders convert frames at once. Here cb_r is held
// positive and subtracted by cb_of, while cb_g, cr_g and cr_b carry their minus sign and are
// added.
const ConversionTables& studio_tables() {
    static const ConversionTables tables = conversion_tables(
        {0.257F, 0.504F, 0.098F, 0.148F, -0.291F, 0.439F, 0.439F, -0.368F, -0.071F});
    return tables;
}

} // namespace

// Reads width * height * 3 bytes without checking, so the caller has to make sure they are there,
// as encode_av1_chunk does with check_frame_invariant. The planes are packed with no padding,
// unlike those of rgb_to_ycbcr420_planes.
YuvPlanes rgb_to_av1_planes(std::span<const std::uint8_t> rgb, std::uint32_t width,
                            std::uint32_t height) {
    YuvPlanes planes;
    const std::size_t w = width;
    const std::size_t h = height;
    // Odd sizes round up, so the last column or row gets a chroma sample of its own: five pixels
    // across give three samples.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    planes.luma_stride = width;
    planes.luma_rows = height;
    planes.y.resize(w * h);
    planes.cb.resize(cw * ch);
    planes.cr.resize(cw * ch);
    const ConversionTables& t = studio_tables();
    const std::uint8_t* in = rgb.data();
    std::uint8_t* luma = planes.y.data();
    for (std::size_t p = 0; p < w * h; ++p, in += 3) {
        // The grouping fixes the order of the float additions. Another order can round differently
        // and change a byte of the output.
        const float v = ((t.y_r[in[0]] + t.y_g[in[1]]) + t.y_b[in[2]]) + 16.0F;
        // The cast drops the fraction after the clamp. White comes to about 235.05 and is held at
        // 235; black gives exactly 16.
        luma[p] = static_cast<std::uint8_t>(std::clamp(v, 16.0F, 235.0F));
    }
    const auto cb_of = [&t](const std::uint8_t* p) {
        return (t.cb_b[p[2]] + (t.cb_g[p[1]] - t.cb_r[p[0]])) + 128.0F;
    };
    const auto cr_of = [&t](const std::uint8_t* p) {
        return (t.cr_b[p[2]] + (t.cr_g[p[1]] + t.cr_r[p[0]])) + 128.0F;
    };
    for (std::size_t cy = 0; cy < ch; ++cy) {
        const std::size_t y = 2 * cy;
        // False only on the last row of an odd height, where reading one row further down would
        // leave the buffer. `right` does the same for the last column.
        const bool lower = y + 1 < h;
        const std::uint8_t* row = rgb.data() + y * w * 3;
        for (std::size_t cx = 0; cx < cw; ++cx) {
            const std::size_t x = 2 * cx;
            const bool right = x + 1 < w;
            // the pixels present, in the order (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
            const std::uint8_t* p = row + x * 3;
            float cb = 0.0F + cb_of(p);
            float cr = 0.0F + cr_of(p);
            int count = 1;
            if (right) {
                cb += cb_of(p + 3);
                cr += cr_of(p + 3);
                ++count;
            }
            if (lower) {
                cb += cb_of(p + w * 3);
                cr += cr_of(p + w * 3);
                ++count;
                if (right) {
                    cb += cb_of(p + w * 3 + 3);
                    cr += cr_of(p + w * 3 + 3);
                    ++count;
                }
            }
            // Dividing by the pixels actually added, one, two or four, keeps an edge sample at the
            // true mean of its colours instead of pulling it towards zero.
            const float mean_cb = cb / static_cast<float>(count);
            const float mean_cr = cr / static_cast<float>(count);
            planes.cb[cy * cw + cx] = static_cast<std::uint8_t>(std::clamp(mean_cb, 16.0F, 240.0F));
            planes.cr[cy * cw + cx] = static_cast<std::uint8_t>(std::clamp(mean_cr, 16.0F, 240.0F));
        }
    }
    return planes;
}

namespace {

// The full-range products: cb_r is negative, and cb_g, cr_g and cr_b are subtracted.
const ConversionTables& full_range_tables() {
    static const ConversionTables tables = conversion_tables(
        {0.299F, 0.587F, 0.114F, -0.168736F, 0.331264F, 0.5F, 0.5F, 0.418688F, 0.081312F});
    return tables;
}

// clamp(round(v), 0, 255), rounding halves away from zero, without a call: below 2^23 the
// fraction v - trunc(v) is exact.
std::uint8_t full_range_byte(float v) {
    // Written as a negation so that a NaN gives 0 as well and never reaches the integer cast.
    if (!(v > 0.0F)) {
        return 0;
    }
    if (v >= 255.0F) {
        return 255;
    }
    // For 127.5 the whole part is 127 and the fraction 0.5, giving 128; 127.25 stays at 127.
    // Values of 255 and above have already returned, so adding one cannot pass 255.
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5F ? 1 : 0));
}

} // namespace

// Converts a frame to full-range planes padded to whole macroblocks, the geometry that the PCM
// encoder requires. `w2` and `h2` are the even coded size and may exceed the frame by a pixel; the
// chroma loops rely on their being even.
YuvPlanes rgb_to_ycbcr420_planes(const ProcessedFrame& frame, std::uint32_t w2, std::uint32_t h2) {
    YuvPlanes planes;
    // Rounds up to a multiple of 16: 1080 rows become 1088, and 1920 stays as it is.
    planes.luma_stride = (w2 + 15) / 16 * 16;
    planes.luma_rows = (h2 + 15) / 16 * 16;
    const std::size_t stride = planes.luma_stride;
    const std::size_t chroma_stride = stride / 2;
    // Padding that the loops never reach keeps these values, which are black: luma 0 with neutral
    // chroma 128.
    planes.y.assign(stride * planes.luma_rows, 0);
    planes.cb.assign(chroma_stride * (planes.luma_rows / 2), 128);
    planes.cr.assign(chroma_stride * (planes.luma_rows / 2), 128);
    const std::size_t fw = frame.width;
    const std::size_t fh = frame.height;
    // Pixels outside the frame, or past the end of its bytes, count as black.
    const std::size_t present = frame.pixels.size() / 3;
    const std::uint8_t* pixels = frame.pixels.data();
    static constexpr std::uint8_t kBlack[3] = {0, 0, 0};
    const auto pixel = [&](std::size_t x, std::size_t y) -> const std::uint8_t* {
        // The column test is needed besides the length test, since an x past the right edge would
        // otherwise land on the next row's first pixels.
        return x < fw && y < fh && y * fw + x < present ? pixels + (y * fw + x) * 3 : kBlack;
    };
    const ConversionTables& t = full_range_tables();
    // Luma outside the frame needs no work, as the planes already hold black there.
    const std::size_t luma_w = std::min<std::size_t>(w2, fw);
    const std::size_t luma_h = std::min<std::size_t>(h2, fh);
    for (std::size_t y = 0; y < luma_h; ++y) {
        std::uint8_t* out = planes.y.data() + y * stride;
        // Whole rows of bytes read straight; a row cut short goes pixel by pixel.
        const bool whole_row = y * fw + luma_w <= present;
        for (std::size_t x = 0; x < luma_w; ++x) {
            const std::uint8_t* p = whole_row ? pixels + (y * fw + x) * 3 : pixel(x, y);
            out[x] = full_range_byte((t.y_r[p[0]] + t.y_g[p[1]]) + t.y_b[p[2]]);
        }
    }
    const auto cb_term = [&t](const std::uint8_t* p) {
        // The offset of 128 is part of every term, so the sum of four carries 512 and the quarter
        // taken later brings it back to 128. The grouping again settles the rounding.
        return t.cb_b[p[2]] + ((t.cb_r[p[0]] + 128.0F) - t.cb_g[p[1]]);
    };
    const auto cr_term = [&t](const std::uint8_t* p) {
        return ((t.cr_r[p[0]] + 128.0F) - t.cr_g[p[1]]) - t.cr_b[p[2]];
    };
    for (std::size_t cy = 0; cy < h2 / 2; ++cy) {
        const std::size_t y = 2 * cy;
        for (std::size_t cx = 0; cx < w2 / 2; ++cx) {
            const std::size_t x = 2 * cx;
            // At the last column of an odd width the right-hand pair lies outside the frame and
            // counts as black. In a frame five wide, x is 4 and x + 1 has no pixel. The divisor
            // stays four here, whereas rgb_to_av1_planes averages only the pixels present.
            const std::uint8_t* p00 = pixel(x, y);
            const std::uint8_t* p10 = pixel(x + 1, y);
            const std::uint8_t* p01 = pixel(x, y + 1);
            const std::uint8_t* p11 = pixel(x + 1, y + 1);
            const float cb = cb_term(p11) + (cb_term(p01) + (cb_term(p10) + cb_term(p00)));
            const float cr = cr_term(p11) + (cr_term(p01) + (cr_term(p10) + cr_term(p00)));
            planes.cb[cy * chroma_stride + cx] = full_range_byte(cb * 0.25F);
            planes.cr[cy * chroma_stride + cx] = full_range_byte(cr * 0.25F);
        }
    }
    return planes;
}

namespace {

// These deleters let unique_ptr own the encoder's C handles, so each early return in the functions
// below releases them.
struct Rav1eConfigDeleter {
    void operator()(RaConfig* c) const { rav1e_config_unref(c); }
};
struct Rav1eContextDeleter {
    void operator()(RaContext* c) const { rav1e_context_unref(c); }
};
struct Rav1eFrameDeleter {
    void operator()(RaFrame* f) const { rav1e_frame_unref(f); }
};
struct Rav1ePacketDeleter {
    void operator()(RaPacket* p) const { rav1e_packet_unref(p); }
};

std::string status_name(RaEncoderStatus status) {
    const char* text = rav1e_status_to_str(status);
    // Falls back to the number when the library has no text for the status, so the message is
    // never built from a null pointer.
    return text == nullptr ? fmt::format("status {}", static_cast<int>(status)) : text;
}

// Collects the ready packets; stops when the encoder needs input or has reached its limit.
Status collect_packets(RaContext* ctx, std::vector<Av1Packet>& out, std::string_view step) {
    while (true) {
        RaPacket* raw = nullptr;
        const RaEncoderStatus status = rav1e_receive_packet(ctx, &raw);
        // Takes ownership straight away, whatever the status, so the packet is released at the end
        // of each pass.
        std::unique_ptr<RaPacket, Rav1ePacketDeleter> packet(raw);
        if (status == RA_ENCODER_STATUS_SUCCESS) {
            if (packet) {
                // The bytes are copied because the packet's own buffer goes away with it.
                out.push_back({Bytes(packet->data, packet->data + packet->len),
                               packet->frame_type == RA_FRAME_TYPE_KEY});
            }
            continue;
        }
        // Both are normal ends: the first while frames are still being sent, the second after the
        // end of input has been signalled.
        if (status == RA_ENCODER_STATUS_NEED_MORE_DATA ||
            status == RA_ENCODER_STATUS_LIMIT_REACHED) {
            return {};
        }
        if (status == RA_ENCODER_STATUS_ENCODED) {
            // A frame was encoded but no packet came with it, so the encoder is asked again.
            continue;
        }
        return fail(fmt::format("AV1 {}: {}", step, status_name(status)));
    }
}

} // namespace

// Encodes the frames from `start` up to but not including `end` with an encoder of its own. No
// state passes between chunks, and each new encoder opens with a key frame, so the packets of
// consecutive chunks can be joined into one track. The first failure abandons the chunk and the
// packets collected so far.
Result<std::vector<Av1Packet>> encode_av1_chunk(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t fps, std::uint32_t threads,
                                                std::uint32_t start, std::uint32_t end,
                                                const FrameSource& source,
                                                const std::function<void()>& frame_done) {
    // The encoder refuses smaller pictures without saying why.
    if (width < 16 || height < 16) {
        return fail(fmt::format(
            "AV1 context creation: frame size {}x{} is below the encoder's 16x16 minimum", width,
            height));
    }
    std::unique_ptr<RaConfig, Rav1eConfigDeleter> config(rav1e_config_default());
    if (!config) {
        return fail("AV1 context creation: no configuration");
    }
    // A fixed tile count: the encoder's output depends on its tiles, never on its threads.
    const int tiles = kAv1Tiles;
    // The library reads its settings as text, so every number goes through the same loop. `long
    // long` holds the unsigned 32-bit values without loss. A bitrate of 0 leaves the quantizer in
    // charge instead of a target rate.
    const std::pair<const char*, long long> settings[] = {{"width", width},
                                                          {"height", height},
                                                          {"speed", 10},
                                                          {"quantizer", 100},
                                                          {"min_quantizer", 0},
                                                          {"bitrate", 0},
                                                          {"key_frame_interval", 120},
                                                          {"min_key_frame_interval", 12},
                                                          {"tiles", tiles},
                                                          {"threads", threads}};
    for (const auto& [key, value] : settings) {
        if (rav1e_config_parse(config.get(), key, std::to_string(value).c_str()) < 0) {
            return fail(fmt::format("AV1 context creation: invalid {} {}", key, value));
        }
    }
    if (rav1e_config_parse(config.get(), "low_latency", "true") < 0) {
        return fail("AV1 context creation: invalid low_latency");
    }
    // One time unit is one frame, in line with the single tick per sample in the MP4 tables.
    rav1e_config_set_time_base(config.get(), RaRational{1, fps == 0 ? 1 : fps});
    // Limited range has to match the planes: rgb_to_av1_planes keeps luma within 16 to 235 and
    // chroma within 16 to 240.
    if (rav1e_config_set_pixel_format(config.get(), 8, RA_CHROMA_SAMPLING_CS420,
                                      RA_CHROMA_SAMPLE_POSITION_UNKNOWN,
                                      RA_PIXEL_RANGE_LIMITED) < 0) {
        return fail("AV1 context creation: invalid pixel format");
    }
    std::unique_ptr<RaContext, Rav1eContextDeleter> ctx(rav1e_context_new(config.get()));
    if (!ctx) {
        return fail("AV1 context creation: the encoder refused the configuration");
    }
    std::vector<Av1Packet> packets;
    // A frame counts as done once its packet is out: the encoder holds a few frames back, and
    // counting them as they go in runs the progress ahead of the work.
    std::size_t reported = 0;
    // The count only moves forward, so calling this again with the same or a smaller number
    // reports nothing twice.
    const auto report_up_to = [&](std::size_t frames) {
        for (; reported < frames; ++reported) {
            frame_done();
        }
    };
    // Must round as rgb_to_av1_planes does, because it is the row stride of both chroma planes; a
    // different value would shear the colours.
    const std::size_t cw = (std::size_t{width} + 1) / 2;
    for (std::uint32_t i = start; i < end; ++i) {
        const ProcessedFrame frame = source(i);
        // The encoder was set up for one size, and a frame of another size would be read with the
        // wrong stride.
        if (frame.width != width || frame.height != height) {
            return fail(fmt::format("frame {} is {}x{}, expected {}x{}", i, frame.width,
                                    frame.height, width, height));
        }
        // Stands before the conversion, which reads the pixels unchecked. It throws instead of
        // returning, and the worker in encode_av1 catches that.
        check_frame_invariant(frame);
        const YuvPlanes planes = rgb_to_av1_planes(frame.pixels, width, height);
        std::unique_ptr<RaFrame, Rav1eFrameDeleter> input(rav1e_frame_new(ctx.get()));
        if (!input) {
            return fail("AV1 frame submission: no frame buffer");
        }
        rav1e_frame_fill_plane(input.get(), 0, planes.y.data(), planes.y.size(),
                               static_cast<std::ptrdiff_t>(width), 1);
        rav1e_frame_fill_plane(input.get(), 1, planes.cb.data(), planes.cb.size(),
                               static_cast<std::ptrdiff_t>(cw), 1);
        rav1e_frame_fill_plane(input.get(), 2, planes.cr.data(), planes.cr.size(),
                               static_cast<std::ptrdiff_t>(cw), 1);
        const RaEncoderStatus sent = rav1e_send_frame(ctx.get(), input.get());
        if (sent != RA_ENCODER_STATUS_SUCCESS) {
            return fail(fmt::format("AV1 frame submission: {}", status_name(sent)));
        }
        if (Status collected = collect_packets(ctx.get(), packets, "packet collection");
            !collected) {
            return fail(collected.error());
        }
        // The minimum keeps the report from passing the number of frames sent so far.
        report_up_to(std::min<std::size_t>(packets.size(), i + 1 - start));
    }
    // A null frame signals the end of input. Without it the encoder would keep the frames it is
    // holding back, and their packets would be missing.
    const RaEncoderStatus flushed = rav1e_send_frame(ctx.get(), nullptr);
    if (flushed != RA_ENCODER_STATUS_SUCCESS) {
        return fail(fmt::format("AV1 end of input: {}", status_name(flushed)));
    }
    if (Status collected =
            collect_packets(ctx.get(), packets, "packet collection after the end of input");
        !collected) {
        return fail(collected.error());
    }
    // Brings the count up to the full chunk, so a successful chunk reports each of its frames
    // exactly once whatever the packet count was.
    report_up_to(end - start);
    return packets;
}

namespace {

// An unset switch and one that does not parse both give none, which leaves plan_av1_chunks to its
// default split.
std::optional<std::uint64_t> requested_av1_chunks() {
    const std::optional<std::string> value = trace_switches().av1_chunks;
    if (!value) {
        return std::nullopt;
    }
    return parse_av1_chunks_value(*value);
}

Result<VideoEncodeResult> encode_av1(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t frame_count, std::uint32_t fps,
                                     std::uint64_t memory_budget,
                                     const std::filesystem::path& folder, const FrameSource& source,
                                     const ProgressFunction& progress) {
    // The pool's size is read once: the plan and each chunk's thread count must agree on it.
    const std::size_t pool = std::max<std::size_t>(worker_pool_threads(), 1);
    const Av1ChunkPlan plan =
        fit_av1_plan_to_memory(plan_av1_chunks(frame_count, pool, requested_av1_chunks()), pool,
                               width, height, memory_budget);
    diagnostic_note(fmt::format("[video] AV1: {} chunk(s) x {} thread(s) for {} frames",
                                plan.chunks.size(), plan.threads_per_chunk, frame_count));
    std::atomic<std::uint32_t> done{0};
    // Runs on the worker threads. The atomic addition gives every call its own number, but two
    // workers may deliver theirs in swapped order, so `progress` has to cope with concurrent calls
    // and a count that briefly steps back.
    const std::function<void()> frame_done = [&] {
        const std::uint32_t now = done.fetch_add(1) + 1;
        if (progress) {
            progress(now, frame_count);
        }
    };
    // One outcome per chunk; none when the thread ended abnormally. The workers take the
    // chunks in order, so the first chunks finish first and none waits behind a long queue.
    std::vector<std::optional<Result<std::vector<Av1Packet>>>> outcomes(plan.chunks.size());
    std::atomic<std::size_t> next_chunk{0};
    const auto worker = [&] {
        // The shared counter hands out each index once. A worker that is done with a short chunk
        // simply takes the next, and all stop when the index passes the end.
        for (std::size_t c = next_chunk.fetch_add(1); c < plan.chunks.size();
             c = next_chunk.fetch_add(1)) {
            try {
                outcomes[c] = encode_av1_chunk(width, height, fps, av1_chunk_threads(plan, pool, c),
                                               plan.chunks[c].first, plan.chunks[c].second, source,
                                               frame_done);
            } catch (...) {
                // An exception leaving a thread would end the whole process. The empty outcome
                // turns it into an error return once all threads are joined.
                outcomes[c].reset();
            }
            // The ended encoder's frames go back to the system, not to this thread's heap,
            // where the next encoder's differently sized buffers would leave much of them idle.
            platform::return_free_heap_to_system();
        }
    };
    std::optional<std::string> start_failure;
    {
        // The inner block matters: a jthread joins when destroyed, so leaving the block waits for
        // all workers. Only after that may `outcomes` be read.
        std::vector<std::jthread> threads;
        threads.reserve(plan.workers);
        for (std::uint32_t w = 0; w < plan.workers; ++w) {
            try {
                threads.emplace_back(worker);
            } catch (const std::system_error& error) {
                // Starting fewer threads than planned is no error as long as one runs, because
                // that one works through every chunk left. Only a failure of the very first thread
                // is kept.
                if (threads.empty()) {
                    start_failure = error.what();
                }
                break; // the workers already running take the remaining chunks
            }
        }
    }
    if (start_failure) {
        return fail(fmt::format("AV1 encoder thread could not start: {}", *start_failure));
    }
    std::vector<Av1Packet> packets;
    // Walks the chunks by index, not by finishing time, which puts the packets in frame order. If
    // several chunks failed, the earliest one decides the message.
    for (auto& outcome : outcomes) {
        if (!outcome) {
            return fail("AV1 encoder thread panicked");
        }
        if (!*outcome) {
            return fail(outcome->error());
        }
        for (Av1Packet& packet : **outcome) {
            packets.push_back(std::move(packet));
        }
    }
    if (packets.empty()) {
        return skipped_encode("AV1 encoder produced no packets");
    }
    const std::filesystem::path path = folder / "sonar_waterfall.mp4";
    // The file is created only when every chunk has succeeded, so an encoding error leaves nothing
    // to clean up.
    Result<BufferedFile> file = BufferedFile::create(path, 8 * 1024);
    if (!file) {
        return fail(file.error());
    }
    if (Status body = mp4_av1_body(*file, packets, width, height, fps, 8); !body) {
        return fail(body.error());
    }
    if (Status committed = file->commit(); !committed) {
        return fail(committed.error());
    }
    // The frame count of the result is the number of packets, each of which became one sample.
    return video_encode_result(path, "AV1/MP4 (shareable)", packets.size(), width, height, fps);
}

Result<VideoEncodeResult> encode_lossless(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t frame_count, std::uint32_t fps,
                                          const std::filesystem::path& folder,
                                          const FrameSource& source,
                                          const ProgressFunction& progress) {
    // 4:2:0 coding needs even sides, so a width of 1081 is coded as 1082 and
    // rgb_to_ycbcr420_planes fills the extra column with black.
    const std::uint32_t w2 = (width + 1) / 2 * 2;
    const std::uint32_t h2 = (height + 1) / 2 * 2;
    const std::filesystem::path path = folder / "sonar_waterfall_lossless.mp4";
    Result<BufferedFile> file = BufferedFile::create(path, 8 * 1024 * 1024);
    if (!file) {
        return fail(file.error());
    }
    // Eight pool threads give batches of 16 pictures. At most two batches exist at once, the one
    // being written and the one being coded, which bounds the memory whatever the length of the
    // video.
    const std::size_t batch = 2 * std::max<std::size_t>(worker_pool_threads(), 1);
    // Shared by all threads, which works because encode_picture is const and takes the picture id
    // as an argument, while encode would advance a counter in the object.
    const H264PcmEncoder encoder(w2, h2);
    // Each picture is whole in itself but for its id, which alternates from 0: a batch is
    // converted and coded side by side while the batch before it is written, in order.
    const auto code_batch = [&](std::size_t first) {
        // The last batch may be short. The subtraction cannot wrap, since callers pass a `first`
        // below the frame count.
        const std::size_t count = std::min<std::size_t>(batch, frame_count - first);
        std::vector<Bytes> pictures(count);
        parallel_for_each_index(count, [&](std::size_t k) {
            // The id comes from the absolute frame index, so neighbouring pictures differ across a
            // batch boundary too. Each index fills its own slot, which keeps the order whichever
            // thread finishes first.
            pictures[k] = encoder.encode_picture(rgb_to_ycbcr420_planes(source(first + k), w2, h2),
                                                 static_cast<std::uint32_t>((first + k) % 2));
        });
        return pictures;
    };
    std::optional<AvcMp4Writer> writer;
    std::uint32_t written = 0;
    const auto write_batch = [&](const std::vector<Bytes>& pictures) -> Status {
        for (const Bytes& picture : pictures) {
            // The container is opened when the first picture arrives, so `writer` also tells
            // whether anything was started.
            if (!writer) {
                std::vector<std::uint8_t> sps = encoder.sps();
                if (sps.size() < 4) {
                    return fail("H.264 encode failed: SPS shorter than 4 bytes");
                }
                // Changes a copy and leaves the encoder's own SPS as it was. avc_decoder_config
                // takes the level from this byte and embeds the same SPS, so the two agree.
                sps[3] = 52; // level 5.2
                Result<Bytes> avcc = avc_decoder_config(sps, encoder.pps());
                if (!avcc) {
                    return fail(avcc.error().with_context("H.264 encode failed"));
                }
                Result<AvcMp4Writer> opened = mp4_avc_body(*file, *avcc, w2, h2, fps);
                if (!opened) {
                    return fail(opened.error());
                }
                writer = std::move(*opened);
            }
            // encode_picture answers with an empty vector when the planes are too small. Stored as
            // it is, that would be a sample without a picture.
            if (picture.empty()) {
                return fail("H.264 encode failed: picture smaller than the coded size");
            }
            // Each picture is a single NAL unit and becomes one sample of its own.
            if (Status s = mp4_write_sample(*writer, std::span<const Bytes>(&picture, 1)); !s) {
                return fail(s.error());
            }
            ++written;
            if (progress) {
                progress(written, frame_count);
            }
        }
        return {};
    };
    // The first batch is coded before the loop, because there is nothing yet to write beside it.
    std::vector<Bytes> current = frame_count != 0 ? code_batch(0) : std::vector<Bytes>();
    for (std::size_t first = 0; first < frame_count; first += batch) {
        std::vector<Bytes> next;
        Status wrote;
        // The two tasks share nothing they change: one reads `current` and sets `wrote`, the other
        // fills `next`. Both must have ended before the lines below use their results. For 40
        // frames in batches of 16 the loop writes 16, 16 and 8, and its last pass codes nothing.
        run_beside([&] { wrote = write_batch(current); },
                   [&] {
                       if (first + batch < frame_count) {
                           next = code_batch(first + batch);
                       }
                   });
        if (!wrote) {
            return fail(wrote.error());
        }
        current = std::move(next);
    }
    if (!writer) {
        return fail("no frames encoded");
    }
    // Fills in the media size and appends the moov, so it has to come before the commit.
    if (Status finished = mp4_finish_avc(std::move(*writer)); !finished) {
        return fail(finished.error());
    }
    if (Status committed = file->commit(); !committed) {
        return fail(committed.error());
    }
    return video_encode_result(path, "Lossless H.264/MP4 (scientific)", written, w2, h2, fps);
}

} // namespace

Result<VideoEncodeResult> encode_video_files(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t frame_count,
                                             const std::filesystem::path& folder,
                                             const VideoConfig& config, const FrameSource& source,
                                             const ProgressFunction& progress) {
    // Nothing to encode counts as a skipped export with a message, not as a failure. The check
    // also keeps zero sizes away from both encoders.
    if (width == 0 || height == 0 || frame_count == 0) {
        return skipped_encode("No frames to encode");
    }
    const std::uint32_t fps = config.fps == 0 ? 1 : config.fps;
    // The scientific route takes no memory budget; its use of memory follows from the batch size.
    if (config.scientific) {
        return encode_lossless(width, height, frame_count, fps, folder, source, progress);
    }
    return encode_av1(width, height, frame_count, fps, config.encoder_memory_budget, folder, source,
                      progress);
}

} // namespace kestrune
