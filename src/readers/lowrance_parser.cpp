#include "readers/lowrance_parser.hpp"

#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "nav/track_heading.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <tbb/enumerable_thread_specific.h>

namespace kestrune {
namespace {

constexpr double kEarthRadiusM = 6356752.3142;
constexpr float kMetresPerFoot = 0.3048F;
constexpr std::uint32_t kCompositeStarboardChannel = 1005;
constexpr std::uint64_t kFileHeaderBytes = 8;

// Field offsets of one layout.
struct Layout {
    std::uint64_t frame_size, channel_type, sample_count, frame_index, upper_limit, lower_limit,
        depth_ft, water_temp, easting, northing, heading, time_offset;
    std::uint64_t gps_speed;  // f32, knots: the GPS receiver's speed over ground
    std::uint64_t fields_end; // header bytes that must lie inside the file
};

// From the water depth on, an SL3 field sits 16 bytes before its SL2 place, the GPS speed too.
constexpr Layout kSl2{28, 32, 34, 36, 40, 44, 64, 104, 108, 112, 128, 140, 100, 144};
constexpr Layout kSl3{8, 12, 44, 16, 20, 24, 48, 88, 92, 96, 112, 124, 84, 128};

std::uint64_t header_length(bool sl3, std::uint16_t channel_type) {
    if (!sl3) {
        return 144;
    }
    return channel_type <= 5 ? 168 : 128;
}

template <class T> T field(const std::uint8_t* frame, std::uint64_t offset) {
    return load_le<T>(frame + offset);
}

LowranceFrame decode_frame(const std::uint8_t* p, const Layout& at) {
    LowranceFrame frame;
    frame.channel_type = field<std::uint16_t>(p, at.channel_type);
    frame.frame_index = field<std::uint32_t>(p, at.frame_index);
    frame.time_offset_ms = field<std::uint32_t>(p, at.time_offset);

    const auto x = field<std::int32_t>(p, at.easting);
    const auto y = field<std::int32_t>(p, at.northing);
    if (x != 0 || y != 0) {
        const double longitude = x / kEarthRadiusM * kDegreesPerRadian;
        const double latitude =
            (2.0 * std::atan(std::exp(y / kEarthRadiusM)) - 1.5707963267948966) * kDegreesPerRadian;
        // The position is a spherical Mercator point: a northing past the edge of the Mercator
        // square (the pole, once exp() saturates) only comes from a damaged frame.
        if (is_valid_position(latitude, longitude) &&
            std::fabs(latitude) <= kWebMercatorLatitudeLimit) {
            frame.latitude = latitude;
            frame.longitude = longitude;
            // The speed comes from the same receiver: without its fix it is none either.
            frame.speed_ms = recorded_speed_from_knots(field<float>(p, at.gps_speed));
        }
    }

    const float depth_ft = field<float>(p, at.depth_ft);
    frame.depth_ft = std::isfinite(depth_ft) ? depth_ft : 0.0F;
    frame.depth_m = frame.depth_ft * kMetresPerFoot;

    const float heading = field<float>(p, at.heading);
    if (std::isfinite(heading)) {
        double degrees = std::fmod(static_cast<double>(heading) * kDegreesPerRadian, 360.0);
        if (degrees < 0.0) {
            degrees += 360.0;
        }
        const float stored = static_cast<float>(degrees);
        // A tiny negative angle rounds up to 360 in single precision.
        frame.heading_deg = stored >= 360.0F ? 0.0F : stored;
    }

    const float temperature = field<float>(p, at.water_temp);
    if (std::isfinite(temperature)) {
        frame.water_temp = temperature;
    }

    const float range =
        std::fabs(field<float>(p, at.lower_limit) - field<float>(p, at.upper_limit)) *
        kMetresPerFoot;
    if (std::isfinite(range) && range >= 1.0F && range <= 2000.0F) {
        frame.range_m = range;
    }
    return frame;
}

// A logger whose clock starts a little after its first frames records their time as a count
// just below 2^32: a small negative time, not one 49.7 days on. The times of such a log move up
// by the largest of those lags, so the earliest frame is at 0 and every interval stays as
// recorded. A count within an hour of 2^32 is such a lag: no log runs for 49 days.
constexpr std::uint64_t kTimeWrap = std::uint64_t{1} << 32;
constexpr std::uint64_t kLongestTimeLagMs = 3'600'000;

template <class Item>
std::uint32_t wrapped_time_lead(const std::vector<Item>& items, std::uint64_t Item::*time) {
    std::uint64_t lead = 0;
    for (const Item& item : items) {
        const std::uint64_t t = item.*time;
        if (t < kTimeWrap && t >= kTimeWrap - kLongestTimeLagMs) {
            lead = std::max(lead, kTimeWrap - t);
        }
    }
    return static_cast<std::uint32_t>(lead);
}

// A time of the walk (a 32-bit count) moved up by the lead, the lagging ones through the wrap.
std::uint64_t shifted_time(std::uint64_t t, std::uint32_t lead) {
    return (t + lead) % kTimeWrap;
}

// Channel id, beam side and display entry of a channel type (0 to 5).
struct ChannelRole {
    const char* name;
    const char* key;
};

constexpr ChannelRole kRoles[] = {
    {"Primary 2D", "sonar_2d"},
    {"Secondary 2D", "sonar_2d"},
    {"DownScan", "chirp_downscan"},
    {"SideScan left", "port_sidescan"},
    {"SideScan right", "starboard_sidescan"},
    {"SideScan composite (port half)", "port_sidescan"},
};

ChannelInfo channel_info(const char* name, const char* key, std::uint32_t id) {
    ChannelInfo info;
    info.name = name;
    info.key = key;
    info.channel_id = id;
    info.kind = 1;
    return info;
}

// The bytes zero-extended to 16 bits into `to`, which has room for them. Sixteen at a time
// through a local block, which the compiler turns into vector unpacks: a plain element loop
// stays scalar at -O2, and this is the reader's hottest loop.
void zero_extend(ByteSpan bytes, std::uint16_t* to) {
    const std::uint8_t* in = bytes.data();
    constexpr std::size_t kBlock = 16;
    std::size_t i = 0;
    for (; i + kBlock <= bytes.size(); i += kBlock) {
        std::uint8_t narrow[kBlock];
        std::memcpy(narrow, in + i, kBlock);
        std::uint16_t wide[kBlock];
        for (std::size_t j = 0; j < kBlock; ++j) {
            wide[j] = narrow[j];
        }
        std::memcpy(to + i, wide, sizeof(wide));
    }
    for (; i < bytes.size(); ++i) {
        to[i] = in[i];
    }
}

void set_ping(SonarPing& ping, const LowranceFrame& frame, std::uint32_t channel_id,
              std::optional<std::uint8_t> beam_side, ByteSpan samples, std::optional<float> range_m,
              SampleArena& room) {
    ping.encoding = "u8";
    ping.samples = room.take(samples.size());
    zero_extend(samples, ping.samples.data());
    ping.water_temp_c = frame.water_temp;
    ping.heading_deg = frame.heading_deg;
    ping.range_m = range_m;
    ping.record_offset = frame.file_offset;
    ping.time_ms = frame.time_offset_ms;
    ping.latitude = frame.latitude;
    ping.longitude = frame.longitude;
    ping.sample_count = samples.size();
    ping.sample_bytes = samples.size();
    ping.sequence = frame.frame_index;
    ping.depth_m = frame.depth_m;
    ping.depth_ft = frame.depth_ft;
    ping.channel_id = channel_id;
    ping.beam_side = beam_side;
    ping.speed_ms = frame.speed_ms;
}

std::size_t pings_of_frame(std::uint16_t channel_type) {
    return channel_type == 5 ? 2 : 1;
}

// Sets the ping(s) of one frame in the first places of `out`, which has room for them;
// returns how many.
std::size_t set_frame_pings(const LowranceFrame& frame, ByteSpan samples, std::span<SonarPing> out,
                            SampleArena& room) {
    switch (frame.channel_type) {
    case 3:
        set_ping(out[0], frame, 3, kBeamSidePort, samples, frame.range_m, room);
        return 1;
    case 4:
        set_ping(out[0], frame, 4, kBeamSideStarboard, samples, frame.range_m, room);
        return 1;
    case 5: {
        const std::size_t half = samples.size() / 2;
        std::optional<float> range;
        if (frame.range_m) {
            range = *frame.range_m * 0.5F;
        }
        SonarPing& port = out[0];
        set_ping(port, frame, 5, kBeamSidePort, samples.first(half), range, room);
        // The port half is recorded outward from the middle.
        std::reverse(port.samples.begin(), port.samples.end());
        set_ping(out[1], frame, kCompositeStarboardChannel, kBeamSideStarboard,
                 samples.subspan(half), range, room);
        return 2;
    }
    case 0:
    case 1:
    case 2:
        // The down-looking channels record their display range in the same limit fields.
        set_ping(out[0], frame, frame.channel_type, std::nullopt, samples, frame.range_m, room);
        return 1;
    default:
        set_ping(out[0], frame, frame.channel_type, std::nullopt, samples, std::nullopt, room);
        return 1;
    }
}

// Appends the ping(s) of one frame, each built where it stays.
void append_frame_pings(const LowranceFrame& frame, ByteSpan samples, std::vector<SonarPing>& out,
                        SampleArena& arena) {
    const std::size_t count = pings_of_frame(frame.channel_type);
    out.resize(out.size() + count);
    set_frame_pings(frame, samples, std::span<SonarPing>(out).last(count), arena);
}

// A channel whose recorded heading is 0 on at least 95 % of its pings has no compass: its
// headings are dropped so that the track heading takes their place.
void drop_constant_zero_headings(std::vector<SonarPing>& pings) {
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> counts; // zero, total
    for (const SonarPing& p : pings) {
        auto& [zero, total] = counts[p.channel_id];
        ++total;
        if (p.heading_deg &&
            (std::fabs(*p.heading_deg) < 0.001F || std::fabs(*p.heading_deg - 360.0F) < 0.001F)) {
            ++zero;
        }
    }
    for (const auto& [channel, count] : counts) {
        const auto [zero, total] = count;
        if (zero * 100 < total * 95) {
            continue;
        }
        diagnostic_note(
            fmt::format("[track] ch{}: recorded heading is 0.0 on {} of {} frames, using the "
                        "GPS track",
                        channel, zero, total));
        for (SonarPing& p : pings) {
            if (p.channel_id == channel) {
                p.heading_deg.reset();
            }
        }
    }
}

// Bytes already in memory, for the walk.
class SpanFrames {
  public:
    explicit SpanFrames(ByteSpan bytes) : bytes_(bytes) {}
    std::uint64_t size() const { return bytes_.size(); }
    // The bytes from `offset` on; the walk asks only for bytes inside size().
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t) const {
        return bytes_.data() + offset;
    }

  private:
    ByteSpan bytes_;
};

// A file read through one window that is refilled wherever a frame does not lie inside it.
// Reading beats mapping here: a mapping faults in every page of the file and keeps it
// resident beside the widened samples, while the window stays in the cache. A frame is at
// most 65,535 bytes, so the window always holds the whole of the next one.
class StreamedFrames {
  public:
    // A window of at least 65,535 bytes.
    explicit StreamedFrames(const InputFile& file, std::uint64_t window_bytes = 1U << 20)
        : file_(file), size_(file.size()),
          window_(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), window_bytes))) {}

    // Shrinks to where the file ended when a read comes up short.
    std::uint64_t size() const { return size_; }
    const std::optional<Error>& error() const { return error_; }

    // The `length` bytes from `offset` on, both inside size(); none when the read failed (the
    // size is cut to the offset) or the file has shrunk (the size is cut to where it ends).
    const std::uint8_t* at(std::uint64_t offset, std::uint64_t length) {
        if (offset < start_ || offset + length > start_ + filled_) {
            const auto got = file_.read_at(offset, window_);
            if (!got) {
                error_ = got.error();
                size_ = offset;
                return nullptr;
            }
            start_ = offset;
            filled_ = *got;
            if (filled_ < length) {
                size_ = offset + filled_;
                return nullptr;
            }
        }
        return window_.data() + (offset - start_);
    }

  private:
    const InputFile& file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;
    std::uint64_t filled_ = 0;
    std::optional<Error> error_;
};

// A last frame that runs past the end of the file: decoded with the bytes that are there.
struct CutFrame {
    std::uint64_t offset = 0;
    std::uint64_t declared_bytes = 0;
    std::uint64_t present_bytes = 0;
};

// Where a walk over the frames stopped.
struct WalkEnd {
    std::uint64_t frames = 0;
    std::uint64_t trailing_bytes = 0;
    std::uint64_t next_frame = 0; // offset of the frame after the last one visited
    std::optional<CutFrame> cut;
    // Damaged stretches passed over to the next whole frame.
    std::uint64_t resyncs = 0;
    std::uint64_t skipped_bytes = 0;
    std::uint64_t first_skip = 0; // where the first of them began
};

// Every frame begins with its own file offset (the low 32 bits of it), a field the walk does
// not need but which marks a frame start far better than any plausible-looking header: the
// search after a damaged stretch takes the first offset after `p` that holds its own value
// there, with a frame size no shorter than its header and a sample count inside that size.
// None when no such offset remains before `stop`.
template <class Source>
std::optional<std::uint64_t> next_frame_start(Source& source, std::uint64_t p, const Layout& at,
                                              bool sl3, std::uint64_t stop) {
    for (std::uint64_t q = p + 1; q < stop && fits(source.size(), q, at.fields_end); ++q) {
        const std::uint8_t* head = source.at(q, at.fields_end);
        if (head == nullptr) {
            continue; // the source has shrunk: the loop's test sees where it ends now
        }
        if (load_le<std::uint32_t>(head) != static_cast<std::uint32_t>(q)) {
            continue;
        }
        const std::uint64_t size = field<std::uint16_t>(head, at.frame_size);
        const std::uint64_t header =
            header_length(sl3, field<std::uint16_t>(head, at.channel_type));
        if (size >= header && field<std::uint16_t>(head, at.sample_count) <= size - header) {
            return q;
        }
    }
    return std::nullopt;
}

// Calls visit(frame bytes, layout, file offset, sample bytes) for every frame that fits, in
// file order, reading the frames where the source holds them; the walk ends early at the
// first frame that starts at `stop` or beyond.
template <class Source, class Visit>
WalkEnd walk_frames(Source& source, Visit&& visit,
                    std::uint64_t stop = std::numeric_limits<std::uint64_t>::max()) {
    WalkEnd walked;
    if (source.size() < 2) {
        return walked;
    }
    const std::uint8_t* start = source.at(0, 2);
    if (start == nullptr) {
        return walked;
    }
    const std::uint16_t version = load_le<std::uint16_t>(start);
    if (version != 2 && version != 3) {
        return walked;
    }
    const bool sl3 = version == 3;
    const Layout& at = sl3 ? kSl3 : kSl2;
    std::uint64_t p = kFileHeaderBytes;
    while (p < source.size() && p < stop) {
        const std::uint64_t n = source.size();
        if (!fits(n, p, sl3 ? 14 : at.fields_end) || !fits(n, p, at.fields_end)) {
            walked.trailing_bytes = n - p;
            break;
        }
        const std::uint8_t* head = source.at(p, at.fields_end);
        if (head == nullptr) {
            continue; // the source has shrunk: look again at what is left
        }
        const std::uint64_t size = field<std::uint16_t>(head, at.frame_size);
        const std::uint64_t header =
            header_length(sl3, field<std::uint16_t>(head, at.channel_type));
        if (size < header) {
            // A damaged stretch: go on at the next whole frame after it.
            const auto next = next_frame_start(source, p, at, sl3, stop);
            if (!next) {
                walked.trailing_bytes = source.size() > p ? source.size() - p : 0;
                break;
            }
            if (walked.resyncs == 0) {
                walked.first_skip = p;
            }
            ++walked.resyncs;
            walked.skipped_bytes += *next - p;
            p = *next;
            continue;
        }
        const std::uint64_t length = std::min(size, n - p);
        const std::uint8_t* frame = source.at(p, length);
        if (frame == nullptr) {
            continue;
        }
        if (length < size) {
            walked.cut = CutFrame{p, size, length};
        }
        const std::uint64_t sample_start = std::min(length, header);
        const std::uint64_t sample_end =
            std::min(length, sample_start + field<std::uint16_t>(frame, at.sample_count));
        visit(frame, at, p,
              ByteSpan(frame + sample_start, static_cast<std::size_t>(sample_end - sample_start)));
        ++walked.frames;
        p += size;
        walked.next_frame = p;
    }
    return walked;
}

// Room for the pings of the whole source, from those of its first mebibyte and a quarter
// more: counting them all would read the file twice, and room never written costs only
// address space. Never more than two pings per shortest frame.
template <class Source> std::size_t expected_pings(Source& source) {
    constexpr std::uint64_t kSampledBytes = 1U << 20;
    constexpr std::uint64_t kShortestFrame = 128;
    std::uint64_t sampled = 0;
    const WalkEnd walked = walk_frames(
        source,
        [&](const std::uint8_t* frame, const Layout& at, std::uint64_t, ByteSpan) {
            sampled += pings_of_frame(field<std::uint16_t>(frame, at.channel_type));
        },
        kSampledBytes);
    if (walked.frames == 0) {
        return 0;
    }
    const double covered = static_cast<double>(walked.next_frame - kFileHeaderBytes);
    const double whole = static_cast<double>(source.size() - kFileHeaderBytes);
    const double estimate = static_cast<double>(sampled) * whole / covered * 1.25 + 1.0;
    const double most = 2.0 * whole / static_cast<double>(kShortestFrame) + 1.0;
    return saturating_cast<std::size_t>(std::min(estimate, most));
}

std::optional<std::string> skipped_stretch_note(const WalkEnd& walked) {
    if (walked.resyncs == 0) {
        return std::nullopt;
    }
    return fmt::format("lowrance: skipped {} byte(s) that held no whole frame, in {} damaged "
                       "stretch(es) from byte {} on; reading went on at the next whole frame",
                       walked.skipped_bytes, walked.resyncs, walked.first_skip);
}

// A file that ends before its last frame does: a logger cut off while it wrote.
std::optional<std::string> cut_frame_note(const WalkEnd& walked) {
    if (walked.cut) {
        return fmt::format("lowrance: the file ends inside the frame at byte {} ({} of its {} "
                           "bytes are there); its ping keeps the samples written before the end",
                           walked.cut->offset, walked.cut->present_bytes,
                           walked.cut->declared_bytes);
    }
    if (walked.trailing_bytes > 0) {
        return fmt::format("lowrance: the last {} byte(s) do not make a whole frame and were not "
                           "read",
                           walked.trailing_bytes);
    }
    return std::nullopt;
}

void count_and_finish(SonarLog& log, const WalkEnd& walked) {
    if (const std::uint32_t lead = wrapped_time_lead(log.pings, &SonarPing::time_ms)) {
        for (SonarPing& p : log.pings) {
            p.time_ms = shifted_time(p.time_ms, lead);
        }
    }
    for (const SonarPing& p : log.pings) {
        ++log.pings_per_channel[p.channel_id];
    }
    log.channels = lowrance_channel_catalog(channel_ids_of(log.pings_per_channel));
    drop_constant_zero_headings(log.pings);
    // Before the heading is taken from the track, which a stray fix would turn.
    if (auto note = stray_fix_note("lowrance", clear_stray_fixes(log.pings))) {
        log.notes.push_back(std::move(*note));
    }
    print_track_heading_line(fill_heading_from_track(log.pings));
    if (auto note = skipped_stretch_note(walked)) {
        log.notes.push_back(std::move(*note));
    }
    if (auto note = cut_frame_note(walked)) {
        log.notes.push_back(std::move(*note));
    }
    log.records_parsed = walked.frames;
    log.resync_count = walked.resyncs;
    log.skipped_bytes = walked.skipped_bytes + walked.trailing_bytes;
}

// The pings straight from the source's bytes in one pass, each frame decoded where it lies,
// so no frame's samples are copied before they are widened.
template <class Source> SonarLog lowrance_log(Source& source) {
    SonarLog log;
    log.pings.reserve(expected_pings(source));
    SampleArena arena;
    const WalkEnd walked = walk_frames(source, [&](const std::uint8_t* frame, const Layout& at,
                                                   std::uint64_t offset, ByteSpan samples) {
        LowranceFrame decoded = decode_frame(frame, at);
        decoded.file_offset = offset;
        append_frame_pings(decoded, samples, log.pings, arena);
    });
    count_and_finish(log, walked);
    return log;
}

// Where a frame lies, from the first walk: enough to decode it later without walking again.
struct FrameRef {
    std::uint64_t offset = 0;
    std::uint16_t sample_start = 0; // from the frame's first byte
    std::uint16_t sample_bytes = 0;
    std::uint16_t channel_type = 0;

    // The frame's bytes that the decode reads: the header and the samples inside the file.
    std::uint64_t length() const { return std::uint64_t{sample_start} + sample_bytes; }
};

struct FrameIndex {
    std::vector<FrameRef> frames;
    const Layout* layout = nullptr;
    WalkEnd walked;
};

template <class Source> FrameIndex index_frames(Source& source) {
    FrameIndex index;
    index.walked = walk_frames(source, [&](const std::uint8_t* frame, const Layout& at,
                                           std::uint64_t offset, ByteSpan samples) {
        index.layout = &at;
        FrameRef& ref = index.frames.emplace_back();
        ref.offset = offset;
        // A header is at most 168 bytes and a frame at most 65,535.
        ref.sample_start = static_cast<std::uint16_t>(samples.data() - frame);
        ref.sample_bytes = static_cast<std::uint16_t>(samples.size());
        ref.channel_type = field<std::uint16_t>(frame, at.channel_type);
    });
    return index;
}

// Sizes `pings` to `count`, the pages of its storage faulted in over the pool first: one
// thread taking a fault per page costs more than building the pings.
void resize_prefaulted(std::vector<SonarPing>& pings, std::size_t count) {
    pings.reserve(count);
    prefault_for_writing(pings.data(), count * sizeof(SonarPing));
    pings.resize(count);
}

// Frames per block of the decode: a few hundred kilobytes of samples, so that the blocks
// spread evenly over the pool while each window read serves many frames.
constexpr std::size_t kFramesPerBlock = 256;

// Decodes the indexed frames into pings sized once, in blocks over the pool, each ping in the
// place the one-pass walk would give it. `local_source()` gives the calling thread's reader of
// frame bytes. False when a frame's bytes could no longer be read where the walk found them.
template <class LocalSource>
bool decode_indexed(const FrameIndex& index, std::vector<SonarPing>& pings,
                    LocalSource&& local_source) {
    const std::size_t blocks = (index.frames.size() + kFramesPerBlock - 1) / kFramesPerBlock;
    std::vector<std::size_t> first_ping(blocks + 1, 0);
    std::vector<std::size_t> first_sample(blocks + 1, 0);
    for (std::size_t i = 0; i < index.frames.size(); ++i) {
        first_ping[i / kFramesPerBlock + 1] += pings_of_frame(index.frames[i].channel_type);
        first_sample[i / kFramesPerBlock + 1] += index.frames[i].sample_bytes;
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        first_ping[b + 1] += first_ping[b];
        first_sample[b + 1] += first_sample[b];
    }
    resize_prefaulted(pings, first_ping[blocks]);
    // Every ping's samples in one block, in file order: one allocation instead of one a ping.
    const auto samples = std::make_shared<SampleBlock>(first_sample[blocks]);
    std::atomic<bool> complete = true;
    parallel_for_blocks(
        index.frames.size(), kFramesPerBlock, [&](std::size_t begin, std::size_t end) {
            auto& source = local_source();
            std::size_t k = first_ping[begin / kFramesPerBlock];
            SampleArena room(samples, first_sample[begin / kFramesPerBlock]);
            for (std::size_t i = begin; i < end; ++i) {
                const FrameRef& ref = index.frames[i];
                const std::uint8_t* frame = source.at(ref.offset, ref.length());
                if (frame == nullptr) {
                    complete = false;
                    return;
                }
                LowranceFrame decoded = decode_frame(frame, *index.layout);
                // Bytes rewritten since the walk could ask for more pings than it gave room
                // for: such a file is read again in one pass instead.
                if (pings_of_frame(decoded.channel_type) != pings_of_frame(ref.channel_type)) {
                    complete = false;
                    return;
                }
                decoded.file_offset = ref.offset;
                k += set_frame_pings(decoded, ByteSpan(frame + ref.sample_start, ref.sample_bytes),
                                     std::span<SonarPing>(pings).subspan(k), room);
            }
        });
    return complete;
}

template <class Source> LowranceFile lowrance_file(Source& source) {
    LowranceFile file;
    const WalkEnd walked = walk_frames(source, [&](const std::uint8_t* frame, const Layout& at,
                                                   std::uint64_t offset, ByteSpan samples) {
        LowranceFrame decoded = decode_frame(frame, at);
        decoded.file_offset = offset;
        decoded.samples.assign(samples.begin(), samples.end());
        file.frames.push_back(std::move(decoded));
    });
    if (const std::uint32_t lead = wrapped_time_lead(file.frames, &LowranceFrame::time_offset_ms)) {
        for (LowranceFrame& f : file.frames) {
            f.time_offset_ms = shifted_time(f.time_offset_ms, lead);
        }
    }
    file.frames_decoded = walked.frames;
    file.trailing_bytes = walked.trailing_bytes;
    file.resync_count = walked.resyncs;
    file.skipped_bytes = walked.skipped_bytes;
    return file;
}

std::string read_error_text(std::string_view cause) {
    return "Cannot read Lowrance file: " + std::string(cause);
}

} // namespace

LowranceFile walk_lowrance_frames(ByteSpan bytes) {
    SpanFrames source(bytes);
    return lowrance_file(source);
}

LowranceFile read_lowrance_file(const std::filesystem::path& path) {
    const auto file = InputFile::open(path);
    if (!file) {
        return LowranceFile{};
    }
    StreamedFrames source(*file);
    LowranceFile walked = lowrance_file(source);
    return source.error() ? LowranceFile{} : walked;
}

SonarPing lowrance_frame_to_ping(const LowranceFrame& frame, std::uint32_t channel_id,
                                 std::optional<std::uint8_t> beam_side,
                                 std::span<const std::uint8_t> samples,
                                 std::optional<float> range_m) {
    SonarPing ping;
    SampleArena own;
    set_ping(ping, frame, channel_id, beam_side, samples, range_m, own);
    return ping;
}

std::vector<SonarPing> lowrance_frames_to_pings(std::span<const LowranceFrame> frames) {
    std::vector<SonarPing> pings;
    SampleArena arena;
    for (const LowranceFrame& frame : frames) {
        append_frame_pings(frame, frame.samples, pings, arena);
    }
    return pings;
}

SonarLog read_lowrance(ByteSpan bytes) {
    SpanFrames source(bytes);
    return lowrance_log(source);
}

SonarLog read_lowrance_sl(const std::filesystem::path& path) {
    // Without the cause the caller could only say that no pings were parsed.
    const auto file = InputFile::open(path);
    if (!file) {
        return reader_error_log(read_error_text(file.error().full_text()));
    }
    if (file->size() == 0) {
        return reader_error_log(read_error_text(kFileIsEmpty));
    }
    SonarLog log;
    WalkEnd walked;
    bool decoded = false;
    {
        FrameIndex index;
        {
            StreamedFrames walk(*file);
            index = index_frames(walk);
            if (walk.error()) {
                return reader_error_log(read_error_text(walk.error()->full_text()));
            }
        }
        walked = index.walked;
        // Each block's frames lie side by side: a smaller window per thread serves them as
        // well and keeps the pool's windows from raising the peak.
        constexpr std::uint64_t kBlockWindowBytes = 128U << 10;
        tbb::enumerable_thread_specific<StreamedFrames> windows(std::cref(*file),
                                                                kBlockWindowBytes);
        decoded =
            decode_indexed(index, log.pings, [&]() -> StreamedFrames& { return windows.local(); });
    } // the index and the windows go before the heading fill takes its room
    if (decoded) {
        count_and_finish(log, walked);
        return log;
    }
    // The file changed under the read: read it again in one pass, as it is now.
    log = SonarLog{}; // the pings built so far go before the new ones come
    StreamedFrames source(*file);
    log = lowrance_log(source);
    if (source.error()) {
        return reader_error_log(read_error_text(source.error()->full_text()));
    }
    return log;
}

std::vector<ChannelInfo> lowrance_channel_catalog(std::span<const std::uint32_t> ids) {
    std::vector<ChannelInfo> channels;
    for (const std::uint32_t id : ids) {
        if (id <= 5) {
            channels.push_back(channel_info(kRoles[id].name, kRoles[id].key, id));
        } else if (id == kCompositeStarboardChannel) {
            channels.push_back(channel_info("SideScan composite (starboard half)",
                                            "starboard_sidescan", kCompositeStarboardChannel));
        }
    }
    return channels;
}

bool sniff_lowrance_sl2(const FileHead& head) {
    return head.bytes.size() >= 8 && read_le<std::uint16_t>(head.bytes, 0) == 2;
}

bool sniff_lowrance_sl3(const FileHead& head) {
    return head.bytes.size() >= 8 && read_le<std::uint16_t>(head.bytes, 0) == 3;
}

} // namespace kestrune
