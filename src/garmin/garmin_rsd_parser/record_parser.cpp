/*
 * Turns the bytes around one magic into a ParsedRecord. parse_garmin_record locates the record
 * start, reads the header and body field maps into per-thread scratch storage, and takes what lies
 * between the end of the body map and the end of the body as the sample block. The declared block
 * size and a sample count then settle the sample width, which drives decoding and a search for two
 * long quiet runs that marks multiplexed pings. Checksum failures are counted and do not reject a
 * record; a missing start, an undecodable map or a body that does not fit does.
 */
#include "garmin/garmin_rsd_parser/record_parser.hpp"

#include "garmin/garmin_rsd_parser/diagnostics.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {
namespace {

// Body numbers stop at 99 so that they never meet the shifted header numbers, which begin at 100.
constexpr std::uint32_t kMaxRawFieldNumber = 99;
constexpr std::uint32_t kHeaderRawFieldOffset = 100;
// The quiet-run test needs more samples than this, so 64 is the smallest count it looks at.
constexpr std::size_t kMultiplexMinSamples = 63;

// Per-thread storage for the two maps of a record, reused from record to record. Both are
// views into the recording: nothing is copied for a magic that turns out to have no record.
struct RecordScratch {
    FieldMap header;
    FieldMap body;
};

// Each thread gets its own pair of maps, so threads parsing at once do not share them. The next
// record on the same thread overwrites both, so nothing that outlives the parse may refer to them
// or to their values.
RecordScratch& record_scratch() {
    thread_local RecordScratch scratch;
    return scratch;
}

// An absent field and a stored zero give the same result, so this suits only callers that treat
// the two alike.
std::uint32_t field_or_zero(const FieldMap& map, std::uint32_t number) {
    const auto v = map.find(number);
    return v ? field_u32(*v) : 0;
}

// Tries the sources in a fixed order and returns the first usable one: the file's start time plus
// header field 5, then timestamps in header fields, then in body fields, then an estimate from the
// sequence number.
std::optional<std::uint64_t> record_time_ms(const FieldMap& header, const FieldMap& body,
                                            const GarminFileHeader* file_header,
                                            std::uint32_t sequence) {
    if (file_header != nullptr && file_header->start) {
        const auto f5 = header.find(5);
        if (f5 && f5->size() == 4) {
            // The start time is in seconds and field 5 adds milliseconds: a start of 1000 s with a
            // field value of 250 gives 1000250. A sum of zero counts as no time and falls through
            // to the other sources.
            const std::uint64_t t =
                file_header->start->start_time_s * 1000 + load_le<std::uint32_t>(f5->data());
            if (t != 0) {
                return t;
            }
        }
    }
    for (const std::uint32_t number : {5U, 6U, 3U, 1U, 8U}) {
        if (const auto v = header.find(number)) {
            if (const auto t = field_timestamp_ms(*v)) {
                return t;
            }
        }
    }
    for (const std::uint32_t number : {5U, 6U, 15U, 16U}) {
        if (const auto v = body.find(number)) {
            if (const auto t = field_timestamp_ms(*v)) {
                return t;
            }
        }
    }
    // The last resort spaces records 40 ms apart, so sequence 25 gives 1000. Sequence 0 gives no
    // time at all, which the caller stores as 0.
    const std::uint64_t fallback = static_cast<std::uint64_t>(sequence) * 40;
    return fallback != 0 ? std::optional(fallback) : std::nullopt;
}

// Picks a channel from body fields 12 (b) and 6 (g) when the body names none. The specific pairs
// are tested before the general case: b=2 with g=2 gives 4, while b=2 with any other g takes the
// first preamble id, or 8 when there are no ids. A b outside 1 to 4 leaves channel 0. Each call
// writes a diagnostic, whichever case was taken.
std::uint32_t derive_channel(const FieldMap& body, std::span<const std::uint32_t> preamble_ids,
                             std::uint32_t sequence, std::uint64_t record_start) {
    const std::uint32_t b = field_or_zero(body, 12);
    const std::uint32_t g = field_or_zero(body, 6);
    std::uint32_t channel = 0;
    if (b == 1) {
        channel = 1;
    } else if (b == 2 && g == 2) {
        channel = 4;
    } else if (b == 3 && g == 2) {
        channel = 5;
    } else if (b == 2 || b == 3 || b == 4) {
        channel = preamble_ids.empty() ? 8 : preamble_ids.front();
    }
    write_garmin_diagnostic(
        fmt::format("[parser] Body field 0 absent at seq{} @ 0x{:X} — recovered channel {} from "
                    "beam_type={} gen_enum={}",
                    sequence, record_start, channel, b, g));
    return channel;
}

// Chooses the number that is compared with the block size d to find the sample width: either the
// declared count f7 or d itself. The result is 0 when the chosen source is 0, which later steps
// take as "no count known".
std::uint64_t expected_count_source(GarminGeneration generation, std::uint64_t f7,
                                    std::uint64_t d) {
    switch (generation) {
    case GarminGeneration::gen1:
        // Returning the byte count makes ratio_guess see a ratio of 1, so a block of 13 bytes or
        // more is read as 8-bit.
        return d;
    case GarminGeneration::unknown: {
        if (f7 != 0 && d != 0) {
            const double r = static_cast<double>(d) / static_cast<double>(f7);
            // Field 7 is believed when it fits one or two bytes per sample, or when either number
            // is in a range that makes it plausible. With f7=100 and d=5000 the ratio is 50, f7 is
            // below 256 and d is above 256, so d is used; with f7=300 and the same d, f7 is used.
            const bool sample_count =
                std::fabs(r - 1.0) < 0.15 || std::fabs(r - 2.0) < 0.15 || f7 >= 256 || d < 257;
            return sample_count ? f7 : d;
        }
        return f7 != 0 ? f7 : d;
    }
    case GarminGeneration::uhd:
    case GarminGeneration::uhd2:
        break;
    }
    return f7;
}

// by_ratio means the width is still undecided, and decode_samples then settles it from the bytes
// present.
enum class SampleWidth { eight, sixteen, by_ratio };

// Compares the block size d with the count c, by ratio and by absolute difference. The absolute
// test lets short blocks carry a few extra bytes: d=30 and c=20 has ratio 1.5, but is only 10
// bytes from 40 and so counts as sixteen. No answer comes back when either number is zero or
// neither width fits.
std::optional<SampleWidth> ratio_guess(std::uint64_t d, std::uint64_t c) {
    if (c == 0 || d == 0) {
        return std::nullopt;
    }
    const double x = static_cast<double>(d) / static_cast<double>(c);
    // The differences below can be negative, so they are taken in signed arithmetic; unsigned
    // values would wrap round.
    const auto di = static_cast<std::int64_t>(d);
    const auto ci = static_cast<std::int64_t>(c);
    // The two-byte test comes first and wins where both fit: d=20 and c=16 is 12 from 32 and 4
    // from 16, and gives sixteen.
    if (std::fabs(x - 2.0) <= 0.25 || std::llabs(di - 2 * ci) < 13) {
        return SampleWidth::sixteen;
    }
    if (std::fabs(x - 1.0) <= 0.25 || std::llabs(di - ci) <= 12) {
        return SampleWidth::eight;
    }
    return std::nullopt;
}

// The sizes of this record outrank what is known about its channel. The channel kind is consulted
// only when the sizes are inconclusive, and an unknown channel leaves the choice to
// decode_samples.
SampleWidth sample_width(std::uint32_t channel, std::uint64_t d, std::uint64_t c) {
    if (const auto guess = ratio_guess(d, c)) {
        return *guess;
    }
    const auto kind = garmin_channel_kind(channel);
    if (!kind) {
        return SampleWidth::by_ratio;
    }
    return kind->generation == "classic" ? SampleWidth::eight : SampleWidth::sixteen;
}

// Reconciles a, the usable bytes, with the count c. The count is kept while it agrees with the
// bytes to within 16; otherwise the bytes decide. For sixteen, a=2000 with c=1000 gives 1000, and
// a=2000 with c=900 is 200 bytes off, so it also gives 1000, from a / 2.
std::uint64_t expected_sample_count(SampleWidth width, std::uint64_t a, std::uint64_t c) {
    if (a == 0) {
        return 0;
    }
    const auto ai = static_cast<std::int64_t>(a);
    const auto ci = static_cast<std::int64_t>(c);
    switch (width) {
    case SampleWidth::eight:
        return c != 0 && std::llabs(ai - ci) < 17 ? c : a;
    case SampleWidth::sixteen:
        // A single leftover byte still counts as one sample, so a non-empty block never reports
        // zero.
        return c != 0 && std::llabs(2 * ci - ai) < 17 ? c : std::max<std::uint64_t>(a / 2, 1);
    case SampleWidth::by_ratio:
        break;
    }
    // With no width known the smaller number is taken, so the count cannot exceed the bytes that
    // are there.
    return c != 0 ? std::min(a, c) : a;
}

// Decodes the block into `samples` and returns the encoding label.
std::string decode_samples(SampleWidth width, ByteSpan block, std::uint64_t expected,
                           SampleList& samples) {
    const std::size_t present = block.size();
    if (present == 0) {
        return "none";
    }
    switch (width) {
    case SampleWidth::eight:
        decode_u8_samples(block, samples);
        return "u8";
    case SampleWidth::sixteen:
        decode_i16_samples(block, samples);
        return "i16";
    case SampleWidth::by_ratio:
        break;
    }
    // The width is undecided here, so bytes per sample decide. A block of 1500 bytes for 1000
    // samples gives 1.5 and is unpacked as 12-bit. The three bands do not overlap, so their order
    // does not affect the result.
    if (expected != 0) {
        const double q = static_cast<double>(present) / static_cast<double>(expected);
        if (q >= 1.45 && q <= 1.6 && present >= 3) {
            decode_u12_packed_samples(block, samples);
            return "u12-packed";
        }
        if (q >= 1.8 && q <= 2.2 && present != 1) {
            decode_i16_samples(block, samples);
            return "i16-by-ratio";
        }
        if (q >= 0.85 && q <= 1.15) {
            decode_u8_samples(block, samples);
            return "u8-by-ratio";
        }
    }
    // An odd length cannot be made of whole 16-bit samples, so it is read as bytes; an even one is
    // read as 16-bit.
    if (present % 2 == 1) {
        decode_u8_samples(block, samples);
        return "u8-fallback-full";
    }
    decode_i16_samples(block, samples);
    return "i16-fallback-full";
}

// Works backwards from the label to the bytes that n decoded samples should have taken. It looks
// only at the start of the label, so suffixes such as "-by-ratio" or "+mux2" do not matter.
std::uint64_t implied_payload_bytes(std::string_view label, std::uint64_t n) {
    if (label.starts_with("u12")) {
        // One and a half bytes per sample, rounded up without floating point: n=5 gives 15 - 7 =
        // 8.
        return n * 3 - (n * 3) / 2;
    }
    if (label.starts_with("i16")) {
        return 2 * n;
    }
    return n;
}

// Body fields go in before header fields, and header numbers are raised by 100, so body field 3 is
// stored under 3 and header field 3 under 103. Fields with empty values are left out.
GarminRawFields collect_raw_fields(const FieldMap& header, const FieldMap& body) {
    GarminRawFields raw;
    raw.reserve(body.size() + header.size());
    body.for_each([&](std::uint32_t number, ByteSpan value) {
        if (number <= kMaxRawFieldNumber && !value.empty()) {
            raw.emplace_back(number, field_u32(value));
        }
    });
    header.for_each([&](std::uint32_t number, ByteSpan value) {
        if (number <= kMaxRawFieldNumber && number != 0 && number != 2 && number != 4 &&
            number != 5 && !value.empty()) {
            raw.emplace_back(number + kHeaderRawFieldOffset, field_u32(value));
        }
    });
    return raw;
}

// Fields 11, 12 and 16 are tried first, in that order. Failing those, the first plausible value
// among the fields not listed in the switch is used, and 0 when there is none.
float aux_value(const FieldMap& body) {
    if (body.empty()) {
        return 0.0F;
    }
    for (const std::uint32_t number : {11U, 12U, 16U}) {
        if (const auto v = body.find(number)) {
            if (const auto value = plausible_field_value(*v)) {
                return *value;
            }
        }
    }
    std::optional<float> found;
    body.for_each([&](std::uint32_t number, ByteSpan value) {
        // for_each visits the remaining fields even after a hit, so this check keeps the first
        // value from being replaced.
        if (found) {
            return;
        }
        switch (number) {
        case 0:
        case 1:
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
        case 14:
        case 16:
            return;
        default:
            found = plausible_field_value(value);
        }
    });
    return found.value_or(0.0F);
}

// The first descriptor with the ping's channel id decides alone: if the index lies past its table
// the result is none, and later descriptors are not tried.
std::optional<float> gain_value(const GarminFileHeader* file_header, std::uint32_t channel,
                                std::optional<std::uint32_t> gain_index) {
    if (file_header == nullptr || !gain_index) {
        return std::nullopt;
    }
    for (const GarminHeaderChannel& descriptor : file_header->channels) {
        if (descriptor.channel_id != channel) {
            continue;
        }
        if (*gain_index >= descriptor.value_table.size()) {
            return std::nullopt;
        }
        // Entries are read as signed thousandths, so 12500 becomes 12.5 and negative gains remain
        // possible.
        const auto entry = static_cast<std::int32_t>(descriptor.value_table[*gain_index]);
        return static_cast<float>(entry) / 1000.0F;
    }
    return std::nullopt;
}

// The rank of the quiet threshold among n > 0 samples.
std::size_t quiet_rank(std::size_t n) {
    // For 64 samples this is rank 6. An n of zero would wrap n - 1 to a huge number, which is why
    // callers check the size first.
    return std::min(n - 1, n / 10);
}

} // namespace

// The k-th smallest value by a binary search over the value range, each step one counting
// pass: with 16 (or 8) compares an instruction this beats a histogram, whose counter updates
// stall on the long runs of equal values that echo data is made of. It runs on every ping.
namespace {

std::size_t count_at_most(std::span<const std::uint8_t> values, std::uint8_t v) {
    std::size_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // SSE2 compares bytes only as signed. Flipping the top bit of both sides maps unsigned order
    // onto signed order, so 0x00 becomes the lowest value and 0xFF the highest.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(v ^ 0x80U));
    const __m128i ones = _mm_set1_epi8(-1);
    const std::size_t n = values.size();
    while (i + 16 <= n) {
        // Byte counters, added up before they can overflow.
        __m128i counts = _mm_setzero_si128();
        // Each lane gains at most 1 per step, so 255 steps are the most an 8-bit counter can hold
        // before it must be emptied.
        const std::size_t stop = std::min(n, i + 16 * 255);
        for (; i + 16 <= stop; i += 16) {
            const __m128i x = _mm_xor_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.data() + i)), bias);
            // The inverted comparison is all ones, that is -1, where the value is at or below the
            // limit; subtracting it adds 1 to the lane.
            counts = _mm_sub_epi8(counts, _mm_andnot_si128(_mm_cmpgt_epi8(x, limit), ones));
        }
        // This sums each group of eight counters into its own 64-bit half. A half holds at most 8
        // * 255 = 2040, so reading the low 16 bits of the upper one loses nothing.
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    // Finishes the tail that does not fill a vector, or does the whole count when SSE2 is not
    // available.
    for (; i < values.size(); ++i) {
        total += values[i] <= v ? 1 : 0;
    }
    return total;
}

std::size_t count_at_most(std::span<const std::uint16_t> values, std::uint16_t v) {
    std::size_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i limit = _mm_set1_epi16(static_cast<short>(v ^ 0x8000U));
    const __m128i ones = _mm_set1_epi16(-1);
    const __m128i pair_ones = _mm_set1_epi16(1);
    const std::size_t n = values.size();
    while (i + 8 <= n) {
        __m128i counts = _mm_setzero_si128();
        // The limit is 32767 and not 65535 because _mm_madd_epi16 reads the counters as signed; a
        // larger count would be summed as a negative number.
        const std::size_t stop = std::min(n, i + 8 * 32767);
        for (; i + 8 <= stop; i += 8) {
            const __m128i x = _mm_xor_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.data() + i)), bias);
            counts = _mm_sub_epi16(counts, _mm_andnot_si128(_mm_cmpgt_epi16(x, limit), ones));
        }
        alignas(16) std::int32_t sums[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(counts, pair_ones));
        total += static_cast<std::size_t>(sums[0]) + static_cast<std::size_t>(sums[1]) +
                 static_cast<std::size_t>(sums[2]) + static_cast<std::size_t>(sums[3]);
    }
#endif
    for (; i < values.size(); ++i) {
        total += values[i] <= v ? 1 : 0;
    }
    return total;
}

// The smallest v with more than k values at or below it.
template <class Value> Value kth_by_counting(std::span<const Value> values, std::size_t k) {
    // The bounds are wider than Value so that the arithmetic on them cannot wrap at the top of the
    // range.
    std::uint32_t low = 0;
    std::uint32_t high = std::numeric_limits<Value>::max();
    while (low < high) {
        const std::uint32_t mid = low + (high - low) / 2;
        if (count_at_most(values, static_cast<Value>(mid)) > k) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return static_cast<Value>(low);
}

} // namespace

std::uint8_t kth_smallest_byte(ByteSpan bytes, std::size_t k) {
    return kth_by_counting(bytes, k);
}

std::uint16_t kth_smallest_sample(std::span<const std::uint16_t> samples, std::size_t k) {
    return kth_by_counting(samples, k);
}

namespace {

// Over 16-bit samples, or over the bytes of an 8-bit block (whose widened samples keep the
// bytes' order), 16 at a time.
template <class Sample> bool quiet_runs(std::span<const Sample> samples, Sample threshold) {
    // A maximal run of quiet samples reaches length 8 exactly where the last 8 samples are
    // quiet and the one before them is not: counting those places counts the long runs.
    // Done on byte masks in blocks (the previous block's last 8 masks carried over), with the
    // 8-wide "all quiet" built by doubling, so every loop vectorises.
    constexpr std::size_t kBlock = 256;
    // Eight masks are needed because the test at the first sample of a block looks back as far as
    // j - 8.
    constexpr std::size_t kCarry = 8;
    const std::size_t n = samples.size();
    // The carried masks start as zero, meaning "not quiet", so a run that begins at the very first
    // sample is still counted.
    std::array<std::uint8_t, kCarry + kBlock> quiet{};
    std::array<std::uint8_t, kCarry + kBlock> pairs{};
    std::array<std::uint8_t, kCarry + kBlock> fours{};
    std::size_t long_runs = 0;
    for (std::size_t begin = 0; begin < n; begin += kBlock) {
        const std::size_t len = std::min(kBlock, n - begin);
        const std::size_t end = kCarry + len;
        for (std::size_t j = 0; j < len; ++j) {
            quiet[kCarry + j] = samples[begin + j] <= threshold ? 1 : 0;
        }
        // pairs[j] covers samples j-1 and j, and fours[j] covers j-3 to j. Two fours, 4 apart,
        // then cover eight samples. Both arrays are rebuilt from the carried masks, so only quiet
        // has to be carried over.
        for (std::size_t j = 2; j < end; ++j) {
            pairs[j] = quiet[j] & quiet[j - 1];
        }
        for (std::size_t j = 4; j < end; ++j) {
            fours[j] = pairs[j] & pairs[j - 2];
        }
        unsigned found = 0;
        for (std::size_t j = kCarry; j < end; ++j) {
            // The last factor requires the sample before the eight to be loud, so a run of 20 adds
            // 1 at its eighth sample and nothing at the twelve after it.
            found += (fours[j] & fours[j - 4]) & (quiet[j - 8] ^ 1U);
        }
        long_runs += found;
        if (long_runs >= 2) {
            return true;
        }
        // The last eight masks in use start at index len, since the block's own masks start at
        // kCarry.
        std::copy_n(quiet.begin() + static_cast<std::ptrdiff_t>(len), kCarry, quiet.begin());
    }
    return false;
}

} // namespace

bool two_long_quiet_runs(std::span<const std::uint16_t> samples, std::uint16_t threshold) {
    return quiet_runs(samples, threshold);
}

bool looks_multiplexed(std::span<const std::uint16_t> samples) {
    const std::size_t n = samples.size();
    // The size test comes first because quiet_rank needs at least one sample.
    return n > kMultiplexMinSamples &&
           two_long_quiet_runs(samples, kth_smallest_sample(samples, quiet_rank(n)));
}

std::optional<ParsedRecord> parse_garmin_record(ByteSpan data, std::uint64_t magic_pos,
                                                const GarminRecordContext& context) {
    // The record start lies before the magic: the header map's count and key come first.
    const auto start = find_header_start(data, magic_pos, [&](std::uint32_t magic) {
        return std::find(context.magics.begin(), context.magics.end(), magic) !=
               context.magics.end();
    });
    if (!start) {
        return std::nullopt;
    }
    RecordScratch& scratch = record_scratch();
    const std::uint64_t size = data.size();
    const std::uint64_t record_start = *start;
    // Both maps hold views into data, so data must stay in place until the record has been built.
    const auto header_map_end =
        parse_field_map_into(data, record_start, size, scratch.header, FieldStorage::view);
    if (!header_map_end) {
        return std::nullopt;
    }
    const FieldMap& header = scratch.header;
    const std::uint64_t header_end = *header_map_end + 4; // after the header checksum
    const std::uint32_t sequence = header_sequence(header);
    const std::uint64_t body_length = header_body_length(header);
    // This check comes before the stored checksum is loaded and before the body is hashed, because
    // both read bytes up to the end of the body.
    if (!fits(size, header_end, body_length)) {
        return std::nullopt;
    }
    const auto body_end_offset =
        parse_field_map_into(data, header_end, size, scratch.body, FieldStorage::view);
    if (!body_end_offset || *body_end_offset >= size) {
        return std::nullopt;
    }
    const bool header_mismatch =
        load_le<std::uint32_t>(data.data() + *header_map_end) !=
        record_crc32(data.subspan(static_cast<std::size_t>(record_start),
                                  static_cast<std::size_t>(*header_map_end - record_start)));
    const FieldMap& body = scratch.body;
    const std::uint64_t body_end = header_end + body_length;

    bool body_mismatch = false;
    // The header's field 3 holds the checksum over the whole body, map and samples together.
    // Without that field nothing is counted as wrong; a field shorter than 4 bytes counts as a
    // mismatch.
    if (body_length != 0) {
        if (const auto stored = header.find(3)) {
            body_mismatch = stored->size() < 4 ||
                            field_u32(*stored) !=
                                record_crc32(data.subspan(static_cast<std::size_t>(header_end),
                                                          static_cast<std::size_t>(body_length)));
        }
    }

    const std::uint64_t block_start = *body_end_offset;
    const std::uint64_t map_length = block_start - header_end;
    // What the map leaves of the body is the sample block: a body of 1200 bytes with a map of 180
    // declares 1020. A map that runs past the body length gives 0 where the subtraction would
    // wrap.
    const std::uint64_t declared = body_length > map_length ? body_length - map_length : 0;
    // A recording cut off inside the block yields fewer bytes than declared, and the ones present
    // are still decoded.
    const ByteSpan block = clipped_subspan(data, block_start, declared);
    const std::uint64_t present = block.size();

    ParsedRecord record;
    SonarPing& ping = record.ping;
    ping.record_offset = record_start;
    ping.sequence = sequence;
    ping.sample_offset = block_start;
    ping.sample_bytes = declared;
    if (const auto channel = body_channel_id(body)) {
        ping.channel_id = *channel;
    } else {
        ping.channel_id = derive_channel(body, context.preamble_ids, sequence, record_start);
    }
    ping.time_ms = record_time_ms(header, body, context.file_header, sequence).value_or(0);

    const std::uint64_t c =
        expected_count_source(context.generation, body_declared_sample_count(body), declared);
    // The width is judged from the declared size, so a truncated block keeps its true width; the
    // count on the next line uses only the bytes present.
    const SampleWidth width = sample_width(ping.channel_id, declared, c);
    ping.sample_count = expected_sample_count(width, std::min(present, declared), c);
    ping.encoding = decode_samples(width, block, ping.sample_count, ping.samples);
    if (ping.samples.size() > kMultiplexMinSamples) {
        // 8-bit blocks were widened byte by byte: their order statistics are the bytes'.
        const std::size_t k = quiet_rank(ping.samples.size());
        // For 8-bit encodings the raw block is searched in place of the widened samples, which
        // handles 16 values per vector where the samples allow 8.
        const bool multiplexed = ping.encoding.starts_with("u8")
                                     ? quiet_runs(block, kth_smallest_byte(block, k))
                                     : quiet_runs(std::span<const std::uint16_t>(ping.samples),
                                                  kth_smallest_sample(ping.samples, k));
        if (multiplexed) {
            // The mark goes at the end because later checks identify the encoding by how the label
            // begins.
            ping.encoding += "+mux2";
        }
    }

    const std::uint64_t n = ping.samples.size();
    const std::uint64_t implied = implied_payload_bytes(ping.encoding, n);
    if (n > 0 && implied > 0 && declared > 0) {
        const std::uint64_t delta = implied > declared ? implied - declared : declared - implied;
        // Differences of up to 8 bytes are tolerated without a warning. The ping is kept either
        // way.
        if (delta > 8) {
            write_garmin_diagnostic(fmt::format(
                "[parser] Warning: sample mismatch ch{} seq{} @ 0x{:X}: sonar_size={} bytes, "
                "decoded {} samples (fmt={}, expected_payload={} bytes). delta={} — possible "
                "alignment/padding skip error (ghosting risk).",
                ping.channel_id, sequence, record_start, declared, n, ping.encoding, implied,
                delta));
        }
    }

    record.raw_fields = collect_raw_fields(header, body);

    record.end_offset = block_start + present;
    const RecordTrailer trailer = read_record_trailer(data, body_end);
    if (trailer.kind == TrailerKind::Length && trailer.length != 0) {
        // A length trailer replaces the end worked out from the block. It counts from the record
        // start and is capped at the end of the data.
        record.end_offset = std::min(size, record_start + trailer.length);
    }
    const bool trailer_mismatch = trailer.kind == TrailerKind::Checksum && !trailer.checksum_ok;

    ping.depth_m = body_depth_m(body);
    ping.depth_ft = ping.depth_m * kFeetPerMetre;
    ping.range_m = body_range_m(body);
    ping.water_temp_c = body_water_temp_c(body);
    const GarminPosition position = body_position(body);
    ping.latitude = position.latitude;
    ping.longitude = position.longitude;
    ping.beam_side = body_beam_side(body);
    ping.gain_index = body_gain_index(body);
    // Needs channel_id and gain_index, so both must be set before this line.
    ping.gain_db = gain_value(context.file_header, ping.channel_id, ping.gain_index);
    ping.aux_value = aux_value(body);

    record.checksum_mismatches =
        (header_mismatch ? 1U : 0U) + (body_mismatch ? 1U : 0U) + (trailer_mismatch ? 1U : 0U);
    return record;
}

} // namespace kestrune
