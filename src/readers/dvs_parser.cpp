/*
 * Recognises DVS side-scan recordings, turns them into a SonarLog and estimates the bottom height
 * from the echoes. Sniffing and reading share one header check, which also fixes the record size
 * that everything else is computed from. The file and memory readers differ in their byte source
 * alone: both run the same template, which takes the header and then the records strictly in
 * order. The first pass builds the pings and collects one fix and one raw height per record. A
 * second pass fills in position and depth, because interpolation and the running median both need
 * later records.
 */
#include "readers/dvs_parser.hpp"

#include "model/error.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kestrune {
namespace {

constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kRecordPrefix = 24;
constexpr std::size_t kStreamBuffer = 1U << 20;
constexpr float kDegreesPerRadianF = 57.29578F;
constexpr double kMaxSpreadM = 50.0;
constexpr std::size_t kMedianHalfWindow = 12;
constexpr std::size_t kMedianMinPresent = 5;
// Reservation cap, so that a sparse or lying file size cannot ask for memory up front.
constexpr std::uint64_t kMaxReservedRecords = 1U << 20;

// ---- first-return detector ------------------------------------------------------------

// Means over half-open index ranges from one running sum.
class RunningMeans {
  public:
    // sum_[i] is the total of the first i samples, so the vector is one longer than the input and
    // a range sum is a single subtraction. 32 bits are enough for more than 16 million 8-bit
    // samples.
    explicit RunningMeans(std::span<const std::uint8_t> s) : sum_(s.size() + 1, 0) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            sum_[i + 1] = sum_[i] + s[i];
        }
    }
    std::uint32_t sum(std::size_t a, std::size_t b) const { return sum_[b] - sum_[a]; }
    // The range must not be empty (a < b), or this divides zero by zero.
    double mean(std::size_t a, std::size_t b) const {
        return static_cast<double>(sum_[b] - sum_[a]) / static_cast<double>(b - a);
    }
    // The 7-sample mean around k.
    double around(std::size_t k) const {
        // The window is clipped at both ends and divided by its real length: k = 1 averages the
        // five samples 0 to 4.
        const std::size_t n = sum_.size() - 1;
        return mean(k >= 3 ? k - 3 : 0, std::min(n, k + 4));
    }

  private:
    std::vector<std::uint32_t> sum_;
};

// ---- header -------------------------------------------------------------------------------

struct DvsHeader {
    float resolution = 0.0F;
    float interval = 0.0F;
    std::uint32_t samples = 0;
    bool port = false;
    bool starboard = false;

    std::uint64_t channels() const { return (port ? 1U : 0U) + (starboard ? 1U : 0U); }
    // With both sides and 500 samples a record takes 24 + 2 * 500 = 1024 bytes. A header accepted
    // by parse_header has at least one side and 16 samples, so callers can divide by this.
    std::uint64_t record_size() const {
        return kRecordPrefix + std::uint64_t{samples} * channels();
    }
};

bool within(float value, double lo, double hi) {
    // Both bounds are inclusive. 0.001F widens to slightly more than 0.001, so a field holding
    // that float passes.
    const double v = value;
    return v >= lo && v <= hi; // NaN fails both
}

// The range checks tell a DVS header from other data and also bound later work: with at most 65536
// samples on two sides, a record is no larger than 131096 bytes.
std::optional<DvsHeader> parse_header(ByteSpan h) {
    if (h.size() < kHeaderSize) {
        return std::nullopt;
    }
    DvsHeader header;
    const auto version = load_le<std::uint32_t>(h.data());
    header.resolution = load_le<float>(h.data() + 4);
    header.interval = load_le<float>(h.data() + 8);
    header.samples = load_le<std::uint32_t>(h.data() + 12);
    const std::uint8_t left = h[16];
    const std::uint8_t right = h[17];
    if (version != 1 || !within(header.resolution, 0.001, 10.0) ||
        !within(header.interval, 0.001, 60.0) || header.samples < 16 || header.samples > 65536 ||
        left > 1 || right > 1 || (left == 0 && right == 0) || h[18] != 0 || h[19] != 0) {
        return std::nullopt;
    }
    header.port = left == 1;
    header.starboard = right == 1;
    return header;
}

// ---- byte sources -------------------------------------------------------------------------

// Hands out the recording in consecutive pieces. `next` returns a view of exactly n bytes that
// stays valid until the following call, or an error text.
class MemorySource {
  public:
    explicit MemorySource(ByteSpan bytes) : bytes_(bytes) {}
    Result<ByteSpan> next(std::size_t n) {
        // A request that cannot be met in full leaves the position unchanged and returns no
        // partial view.
        if (!fits(bytes_.size(), pos_, n)) {
            return fail("unexpected end of file");
        }
        const ByteSpan out = bytes_.subspan(pos_, n);
        pos_ += n;
        return out;
    }

  private:
    ByteSpan bytes_;
    std::size_t pos_ = 0;
};

// Reads the file in buffer-sized chunks. A piece that lies whole in the buffer is returned as a
// view into it; one that crosses a refill is assembled in piece_. The next call may overwrite
// either, so callers must copy what they keep.
class FileSource {
  public:
    explicit FileSource(InputFile file) : file_(std::move(file)), buffer_(kStreamBuffer) {}

    Result<ByteSpan> next(std::size_t n) {
        if (end_ - begin_ >= n) {
            const ByteSpan out(buffer_.data() + begin_, n);
            begin_ += n;
            return out;
        }
        // Not contiguous in the buffer: gather into the record buffer.
        piece_.resize(n);
        std::size_t have = 0;
        while (have < n) {
            if (begin_ == end_) {
                if (auto filled = refill(); !filled) {
                    return fail(std::move(filled.error()));
                }
                // A refill that delivers no bytes means the end of the file; without this test the
                // loop would never finish.
                if (begin_ == end_) {
                    return fail("unexpected end of file");
                }
            }
            const std::size_t take = std::min(n - have, end_ - begin_);
            std::memcpy(piece_.data() + have, buffer_.data() + begin_, take);
            begin_ += take;
            have += take;
        }
        return ByteSpan(piece_);
    }

  private:
    // Overwrites the buffer from its start, so it may run only once all buffered bytes have been
    // handed out or copied. A short read is fine, since end_ follows the count actually read.
    Status refill() {
        auto got = file_.read_at(offset_, buffer_);
        if (!got) {
            return fail(std::move(got.error()));
        }
        begin_ = 0;
        end_ = *got;
        offset_ += *got;
        return {};
    }

    InputFile file_;
    std::uint64_t offset_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> piece_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

SonarLog dvs_error_log(std::string text) {
    return reader_error_log(std::move(text));
}

// A heading that is not finite becomes 0. fmod keeps the sign of its input, hence the added turn:
// -0.5 rad is about -28.65 degrees and ends as 331.35.
float heading_degrees(float radians) {
    if (!std::isfinite(radians)) {
        return 0.0F;
    }
    float degrees = std::fmod(radians * kDegreesPerRadianF, 360.0F);
    if (degrees < 0.0F) {
        degrees += 360.0F;
    }
    // A tiny negative angle plus 360 rounds up to 360 itself.
    return degrees >= 360.0F ? 0.0F : degrees;
}

// An invalid position becomes 0, 0, the value has_fix treats as no position, so interpolation does
// not draw a line towards it.
GeoFix record_fix(double lat_rad, double lon_rad) {
    const GeoFix fix{lat_rad * kDegreesPerRadian, lon_rad * kDegreesPerRadian};
    return is_valid_position(fix.latitude, fix.longitude) ? fix : GeoFix{};
}

template <class Source> SonarLog read_dvs_from(Source& source, std::uint64_t file_size) {
    // The sizes are unsigned, so a file shorter than the header must give 0 here instead of
    // wrapping to a huge body.
    const std::uint64_t body = file_size >= kHeaderSize ? file_size - kHeaderSize : 0;
    auto header_bytes = source.next(kHeaderSize);
    if (!header_bytes) {
        return dvs_error_log("File too small for a DVS header");
    }
    const auto header = parse_header(*header_bytes);
    if (!header) {
        return dvs_error_log("Not a DeepVision DVS header");
    }
    const std::uint64_t record_size = header->record_size();
    if (body < record_size) {
        return dvs_error_log("DVS file holds no complete ping");
    }
    // Only whole records become pings; the remainder is passed on as a byte count. A body of 2500
    // bytes with 1024-byte records gives 2 records and 452 trailing bytes.
    const std::uint64_t records = body / record_size;
    const std::uint64_t trailing = body % record_size;
    const std::size_t s = header->samples;

    std::vector<std::uint32_t> channel_list;
    if (header->port) {
        channel_list.push_back(0);
    }
    if (header->starboard) {
        channel_list.push_back(1);
    }
    const float range = static_cast<float>(header->samples) * header->resolution;
    const std::string encoding = "dvs/u8/" + fixed_text(range, 0) + "m_range";

    const std::size_t reserve = static_cast<std::size_t>(std::min(records, kMaxReservedRecords));
    std::vector<GeoFix> fixes;
    std::vector<std::optional<double>> bottoms;
    std::vector<SonarPing> pings;
    fixes.reserve(reserve);
    bottoms.reserve(reserve);
    pings.reserve(reserve * channel_list.size());
    // Every record holds the same number of samples: one block for them all (no larger
    // than the file).
    SampleArena arena(std::make_shared<SampleBlock>(reserve * channel_list.size() * s), 0);

    for (std::uint64_t k = 0; k < records; ++k) {
        auto record = source.next(static_cast<std::size_t>(record_size));
        if (!record) {
            // One unreadable record discards the pings gathered so far: the caller gets an error
            // log that names the record's index, not a partial recording.
            return dvs_error_log("DVS ping " + uint_text(k) + ": " + record.error().full_text());
        }
        const std::uint8_t* r = record->data();
        fixes.push_back(record_fix(load_le<double>(r), load_le<double>(r + 8)));
        const float heading = heading_degrees(load_le<float>(r + 20));

        // The side that sees the bottom first sets the height for the whole record. With returns
        // at sample 120 to port and 135 to starboard and a resolution of 0.05, the height is 6 m.
        std::optional<std::size_t> first_return;
        for (std::size_t p = 0; p < channel_list.size(); ++p) {
            const auto index = find_first_return_u8(record->subspan(kRecordPrefix + p * s, s));
            if (index && (!first_return || *index < *first_return)) {
                first_return = index;
            }
        }
        bottoms.push_back(first_return ? std::optional<double>(static_cast<double>(*first_return) *
                                                               header->resolution)
                                       : std::nullopt);

        const std::uint64_t offset = kHeaderSize + k * record_size;
        // Times are derived from the record number and the header's interval, so they start at 0:
        // with an interval of 0.25, record 3 is at 750 ms.
        const double time = static_cast<double>(k) * header->interval * 1000.0;
        for (std::size_t p = 0; p < channel_list.size(); ++p) {
            SonarPing ping;
            ping.encoding = encoding;
            ping.samples = widen_u8_samples(record->subspan(kRecordPrefix + p * s, s), arena);
            ping.heading_deg = heading;
            ping.range_m = range;
            ping.sample_spacing_m = header->resolution;
            ping.record_offset = offset;
            ping.time_ms = saturating_cast<std::uint64_t>(std::floor(time + 0.5));
            ping.sample_count = s;
            // Channel runs follow the record prefix in channel_list order. In the first record of
            // a two-sided file with 500 samples, port begins at byte 20 + 24 = 44 and starboard at
            // 544.
            ping.sample_offset = offset + kRecordPrefix + p * s;
            ping.sample_bytes = s;
            // The second pass uses this number as the index into the per-record positions and
            // heights, so it must stay the record number and not a ping count.
            ping.sequence = static_cast<std::uint32_t>(k);
            ping.channel_id = channel_list[p];
            ping.beam_side = channel_list[p] == 0 ? kBeamSidePort : kBeamSideStarboard;
            pings.push_back(std::move(ping));
        }
    }

    // Both results have one entry per record, in record order, and the pings of both sides in a
    // record share them.
    const std::vector<GeoFix> positions = interpolate_dvs_fixes(fixes);
    const std::vector<std::optional<double>> heights = dvs_smooth_track_median(bottoms);
    for (SonarPing& ping : pings) {
        const std::size_t k = ping.sequence;
        ping.latitude = positions[k].latitude;
        ping.longitude = positions[k].longitude;
        // Where the median found too few heights, the depth and altitude fields keep their
        // defaults.
        if (heights[k]) {
            const auto h = static_cast<float>(*heights[k]);
            ping.depth_m = h;
            ping.depth_ft = h * kFeetPerMetre;
            ping.altitude_m = h;
        }
    }

    std::map<std::uint32_t, std::uint64_t> per_channel;
    for (const std::uint32_t id : channel_list) {
        // Each record adds exactly one ping to every listed channel, so the record count is also
        // the count per channel.
        per_channel[id] = records;
    }
    return reader_result_log(dvs_channel_catalog(channel_list), std::move(pings), trailing,
                             std::move(per_channel));
}

double fix_distance_m(const GeoFix& a, const GeoFix& b) {
    return haversine_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

bool has_fix(const GeoFix& f) {
    return !(f.latitude == 0.0 && f.longitude == 0.0);
}

} // namespace

// Works in four steps: find where the transmit ring-down ends, take the quiet level of the water
// just after it, find the brightest smoothed stretch beyond, and return the first index that rises
// halfway from the one to the other. Each step starts from the ring-down's end, so without one
// there is no result.
std::optional<std::size_t> find_first_return_u8(std::span<const std::uint8_t> s) {
    const std::size_t n = s.size();
    if (n < 64) {
        return std::nullopt;
    }
    const RunningMeans means(s);

    // End of the transmit ring-down: the first place where the signal stops falling.
    std::optional<std::size_t> ring_end;
    // Compares the mean around j with the mean of seven samples centred on j + 10, within about
    // the first eighth of the ping. An early mean of 100 against a later 80 is still falling (80 *
    // 1.15 = 92); against 90 it has ended (103.5).
    for (std::size_t j = 0; j + 2 < n / 8; ++j) {
        const double early = means.mean(j >= 1 ? j - 1 : 0, std::min(n, j + 6));
        const std::size_t c = std::min(n - 1, j + 10);
        const double later = means.mean(c >= 3 ? c - 3 : 0, std::min(n, c + 4));
        if (later * 1.15 >= early) {
            ring_end = j;
            break;
        }
    }
    if (!ring_end) {
        return std::nullopt;
    }
    const std::size_t j = *ring_end;

    // Water-column level: the lower quartile of the smoothed samples just after the ring-down.
    std::vector<double> column;
    // The stretch holds n / 10 smoothed values: with n = 500 and j = 10 it runs from 14 to 63, and
    // the quartile is the element at index 12 of 50. A low quartile keeps the level down even if
    // part of a bright return falls inside.
    const std::size_t column_end = std::min(n, j + n / 10 + 4);
    for (std::size_t k = j + 4; k < column_end; ++k) {
        column.push_back(means.around(k));
    }
    if (column.empty()) {
        return std::nullopt;
    }
    const auto quartile = column.begin() + static_cast<std::ptrdiff_t>(column.size() / 4);
    std::nth_element(column.begin(), quartile, column.end());
    const double level = *quartile;

    // Brightest window of up to 7 samples starting after the ring-down. Whole windows share
    // one divisor, so their largest sum gives their largest mean; the last three are shorter.
    std::uint32_t widest = 0;
    // The window [m - 7, m) is the one around(m - 4) averages, so the peak is measured on the same
    // values as the final scan.
    for (std::size_t m = j + 8; m <= n; ++m) {
        widest = std::max(widest, means.sum(m - 7, m));
    }
    // -1 marks that no whole window fits, so that any clipped window replaces it.
    double peak = j + 8 <= n ? static_cast<double>(widest) / 7.0 : -1.0;
    for (std::size_t m = std::max(j + 8, n + 1); m <= n + 3; ++m) {
        peak = std::max(peak, means.mean(m - 7, n));
    }
    // The return must stand out both in proportion and by a fixed amount: a level of 20 needs a
    // peak of 34, and a level of 0 still needs 6.
    if (peak < 1.4 * level + 6.0) {
        return std::nullopt;
    }
    // Halfway up marks the leading edge and not the brightest point: level 20 and peak 100 give a
    // threshold of 60.
    const double threshold = level + (peak - level) * 0.5;
    for (std::size_t k = j + 4; k < n; ++k) {
        if (means.around(k) >= threshold) {
            return k;
        }
    }
    return std::nullopt;
}

bool sniff_dvs(ByteSpan first_bytes, std::uint64_t file_size) {
    const auto header = parse_header(first_bytes);
    if (!header || file_size < kHeaderSize + 1) {
        return false;
    }
    // Stricter than the reader: a recording cut off inside its last record is not recognised here,
    // though the reader accepts it and counts the trailing bytes.
    return (file_size - kHeaderSize) % header->record_size() == 0;
}

std::vector<GeoFix> interpolate_dvs_fixes(std::span<const GeoFix> fixes) {
    std::vector<GeoFix> out(fixes.begin(), fixes.end());
    // Holds the index at which each run of identical fixes begins. The last run has no successor,
    // so its records keep their repeated position.
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        if (i == 0 || !(fixes[i] == fixes[i - 1])) {
            changes.push_back(i);
        }
    }
    for (std::size_t c = 0; c + 1 < changes.size(); ++c) {
        const std::size_t a = changes[c];
        const std::size_t b = changes[c + 1];
        const GeoFix& from = fixes[a];
        const GeoFix& to = fixes[b];
        // A run of one record has nothing to fill. The distance test is negated so that a NaN
        // distance is skipped as well.
        if (b - a < 2 || !has_fix(from) || !has_fix(to) ||
            !(fix_distance_m(from, to) <= kMaxSpreadM)) {
            continue;
        }
        const auto span = static_cast<double>(b - a);
        // If a position first appears at record 0 and the next at record 4, records 1, 2 and 3
        // move 1/4, 2/4 and 3/4 of the way. Reading from `fixes` and writing to `out` keeps
        // filled-in values out of later steps.
        for (std::size_t i = a + 1; i < b; ++i) {
            const double t = static_cast<double>(i - a) / span;
            out[i].latitude = from.latitude + (to.latitude - from.latitude) * t;
            out[i].longitude = from.longitude + (to.longitude - from.longitude) * t;
        }
    }
    return out;
}

// The window is clipped at the ends: record 5 of a long track uses records 0 to 17. A record
// without a height of its own still gets one if enough neighbours have theirs. With an even number
// of values the upper middle one is taken, so six values give the fourth smallest.
std::vector<std::optional<double>>
dvs_smooth_track_median(std::span<const std::optional<double>> values) {
    std::vector<std::optional<double>> out(values.size());
    std::vector<double> window;
    window.reserve(2 * kMedianHalfWindow + 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        window.clear();
        const std::size_t lo = i >= kMedianHalfWindow ? i - kMedianHalfWindow : 0;
        const std::size_t hi = std::min(values.size() - 1, i + kMedianHalfWindow);
        for (std::size_t k = lo; k <= hi; ++k) {
            // Only finite values are ordered; anything else counts as absent.
            if (values[k] && std::isfinite(*values[k])) {
                window.push_back(*values[k]);
            }
        }
        if (window.size() < kMedianMinPresent) {
            continue;
        }
        const auto middle = window.begin() + static_cast<std::ptrdiff_t>(window.size() / 2);
        std::nth_element(window.begin(), middle, window.end());
        out[i] = *middle;
    }
    return out;
}

SonarLog read_dvs(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return dvs_error_log("Cannot read DVS file: " + file.error().full_text());
    }
    // Handled apart from the header check so that an empty file gets its own message and not the
    // one for a file too small.
    if (file->size() == 0) {
        return dvs_error_log("Cannot read DVS file: " + std::string(kFileIsEmpty));
    }
    // The size must be taken before the file is moved into the source.
    const std::uint64_t size = file->size();
    FileSource source(std::move(*file));
    return read_dvs_from(source, size);
}

SonarLog read_dvs_bytes(ByteSpan bytes) {
    MemorySource source(bytes);
    return read_dvs_from(source, bytes.size());
}

bool sniff_dvs(const FileHead& head) {
    return sniff_dvs(head.first(32), head.file_size);
}

std::vector<ChannelInfo> dvs_channel_catalog(std::span<const std::uint32_t> ids) {
    return channel_catalogue(ids, "dvs",
                             [](std::uint32_t id) { return port_or_starboard("DeepVision", id); });
}

} // namespace kestrune
