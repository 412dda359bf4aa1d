/*
 * Turns raw record bytes into typed values in layers: varints at the bottom, then a walker that
 * checks a field map in full, then FieldMap, then readers that look up one field number and
 * interpret its bytes. A record header is such a map followed by a 4-byte CRC, and the body
 * readers take a map of the same form. Building a map runs clear, optional view_into, reserve,
 * add, seal in that order, because lookups rely on the sorted entries that seal leaves. The sample
 * decoders and the trailer reader work on plain byte ranges and need no map. Malformed input shows
 * up as an empty optional, false or a default value, and the functions share no changing state.
 */
#include "garmin/garmin_rsd_parser/record_format.hpp"

#include <algorithm>
#include <cmath>
#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kestrune {
namespace {

// Sorts real measurements from integers misread as floats. A small integer's bits form a float
// close to zero: the int32 value 25000 reads as about 3.5e-41, which the 0.01 floor rejects. Exact
// zero is let through separately because it is a valid reading.
bool plausible(float v) {
    return std::isfinite(v) && std::fabs(v) <= 95.0F && (std::fabs(v) >= 0.01F || v == 0.0F);
}

} // namespace

// Bytes AC 02 give 0x2C + (2 << 7) = 300, with `end` two bytes after `pos`. A value that reaches
// the limit before its last byte, or whose sixth byte still has the continuation bit set, gives
// none.
std::optional<VarintRead> read_varint(ByteSpan data, std::uint64_t pos, std::uint64_t limit) {
    limit = std::min<std::uint64_t>(limit, data.size());
    std::uint64_t value = 0;
    for (unsigned k = 0; k < 6; ++k) {
        // Testing pos >= limit first keeps the unsigned limit - pos from wrapping round. Comparing
        // k with the remaining room, instead of pos + k with the limit, also avoids overflow for a
        // huge offset.
        if (pos >= limit || k >= limit - pos) {
            return std::nullopt;
        }
        const std::uint8_t b = data[static_cast<std::size_t>(pos + k)];
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if (b < 0x80) {
            return VarintRead{static_cast<std::uint32_t>(value), pos + k + 1};
        }
    }
    return std::nullopt;
}

// Bytes left over after the varint are ignored, and an empty value gives none. The single byte 03
// decodes to -2.
std::optional<std::int32_t> zigzag_value(ByteSpan value) {
    const auto v = read_varint(value, 0, value.size());
    if (!v) {
        return std::nullopt;
    }
    return zigzag_decode(v->value);
}

// A binary search, so it gives right answers only after seal. The span points into the map's own
// bytes or into the viewed data, so changing an owning map can leave it dangling.
std::optional<ByteSpan> FieldMap::find(std::uint32_t number) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), number,
                                     [](const Entry& e, std::uint32_t n) { return e.number < n; });
    if (it == entries_.end() || it->number != number) {
        return std::nullopt;
    }
    return ByteSpan(origin() + it->offset, it->length);
}

// Readers go through this before loading a fixed-width number, so the minimum length is what keeps
// those loads inside the value. Longer values pass, and the extra bytes are the caller's to
// ignore.
std::optional<ByteSpan> FieldMap::find_min(std::uint32_t number, std::size_t min_length) const {
    auto value = find(number);
    if (!value || value->size() < min_length) {
        return std::nullopt;
    }
    return value;
}

// Entries hold offsets instead of pointers, so they stay right when bytes_ grows and moves, or
// when an owning map is copied. In view mode the value must lie inside the span given to
// view_into, since its offset is measured from that start.
void FieldMap::add(std::uint32_t number, ByteSpan value) {
    if (viewed_ != nullptr) {
        entries_.push_back({number, static_cast<std::uint32_t>(value.size()),
                            static_cast<std::uint64_t>(value.data() - viewed_)});
        return;
    }
    entries_.push_back({number, static_cast<std::uint32_t>(value.size()), bytes_.size()});
    bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void FieldMap::clear() {
    entries_.clear();
    bytes_.clear();
    // Back to owning mode. This is why view_into has to come after clear and not before it.
    viewed_ = nullptr;
}

void FieldMap::view_into(ByteSpan data) {
    viewed_ = data.data();
}

void FieldMap::reserve(std::size_t fields, std::size_t value_bytes) {
    entries_.reserve(fields);
    // Must follow view_into: a viewing map stores no value bytes, so there is nothing to reserve
    // for them.
    if (viewed_ == nullptr) {
        bytes_.reserve(value_bytes);
    }
}

void FieldMap::seal() {
    // Stable: among equal numbers the later entry (the one that counts) stays last.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.number < b.number; });
    // Compacts in place by skipping an entry whose successor has the same number. Fields added as
    // 2, 5, 2 sort to 2, 2, 5 and end as the later 2 and the 5. In owning mode the bytes of the
    // dropped value stay in bytes_ unreferenced.
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (i + 1 < entries_.size() && entries_[i + 1].number == entries_[i].number) {
            continue;
        }
        entries_[out++] = entries_[i];
    }
    entries_.resize(out);
}

namespace {

// Walks the map at pos, calling on_field(number, value offset, length) for every field in
// file order; returns the offset after the last value, or none when the map is malformed.
template <class OnField>
std::optional<std::uint64_t> walk_field_map(ByteSpan data, std::uint64_t pos, std::uint64_t limit,
                                            OnField&& on_field) {
    // After this clip, the bounds checks below hold for the data as well as for the caller's
    // limit.
    limit = std::min<std::uint64_t>(limit, data.size());
    const auto count = read_varint(data, pos, limit);
    // A count of zero is a valid empty map that ends right after the count. The cap bounds the
    // work that a garbage count can cause.
    if (!count || count->value > kGarminFieldMapMaxCount) {
        return std::nullopt;
    }
    std::uint64_t at = count->end;
    for (std::uint32_t i = 0; i < count->value; ++i) {
        const auto key = read_varint(data, at, limit);
        if (!key) {
            return std::nullopt;
        }
        at = key->end;
        // The low three bits of the key give the value length and the rest is the field number.
        // Key 0x22 is field 4 with 2 bytes. A length of 7 is an escape: the real length follows as
        // its own varint, so key 0x0F is field 1 with an explicit length.
        std::uint64_t length = key->value & 7U;
        if (length == 7) {
            const auto declared = read_varint(data, at, limit);
            if (!declared) {
                return std::nullopt;
            }
            length = declared->value;
            at = declared->end;
        }
        // Checked before the callback runs, so on_field can slice the data without a test of its
        // own. Fields already reported are not taken back when a later one fails, so callers must
        // discard what they gathered if the walk returns none.
        if (!fits(limit, at, length)) {
            return std::nullopt;
        }
        on_field(key->value >> 3, at, length);
        at += length;
    }
    return at;
}

// Does no range check itself; the offset and length must come from walk_field_map, which has
// already tested them.
ByteSpan value_at(ByteSpan data, std::uint64_t offset, std::uint64_t length) {
    return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

} // namespace

std::optional<std::uint64_t> parse_field_map_into(ByteSpan data, std::uint64_t pos,
                                                  std::uint64_t limit, FieldMap& out,
                                                  FieldStorage storage) {
    // Validate first, copy second: a map that turns out malformed copies nothing.
    std::size_t fields = 0;
    // Cannot exceed the data size, because the values counted here lie one after another within
    // the limit.
    std::uint64_t value_bytes = 0;
    const auto end =
        walk_field_map(data, pos, limit, [&](std::uint32_t, std::uint64_t, std::uint64_t length) {
            ++fields;
            value_bytes += length;
        });
    if (!end) {
        return std::nullopt;
    }
    // From here on the old contents of `out` are gone. The order matters: clear resets the storage
    // mode, view_into sets it, and reserve and add act on it.
    out.clear();
    if (storage == FieldStorage::view) {
        out.view_into(data);
    }
    out.reserve(fields, static_cast<std::size_t>(value_bytes));
    (void)walk_field_map(data, pos, limit,
                         [&](std::uint32_t number, std::uint64_t offset, std::uint64_t length) {
                             out.add(number, value_at(data, offset, length));
                         });
    // Until this runs the entries are in file order and may hold duplicates, so find must not be
    // used earlier.
    out.seal();
    return end;
}

// Uses the default copying storage, so the result does not depend on `data` staying alive.
std::optional<FieldMapRead> parse_field_map(ByteSpan data, std::uint64_t pos, std::uint64_t limit) {
    FieldMapRead result;
    const auto end = parse_field_map_into(data, pos, limit, result.map);
    if (!end) {
        return std::nullopt;
    }
    result.end = *end;
    return result;
}

std::optional<FieldPeek> peek_field(ByteSpan data, std::uint64_t pos, std::uint64_t limit,
                                    std::uint32_t number) {
    FieldPeek peek;
    const auto end = walk_field_map(
        data, pos, limit, [&](std::uint32_t n, std::uint64_t offset, std::uint64_t length) {
            if (n == number) {
                // Overwriting on a repeat keeps the last occurrence, matching what seal would
                // keep. The walk goes on to the end even after a hit, because a later field may
                // repeat the number or prove the map malformed.
                peek.value = value_at(data, offset, length);
            }
        });
    if (!end) {
        return std::nullopt;
    }
    peek.end = *end;
    return peek;
}

namespace {

// The checksum runs over every body byte of a recording, so the carry-less multiply folding
// of the reflected CRC-32 is used where the processor has it (chosen at run time; the build
// targets the baseline x86-64). Folding constants are those of the IEEE polynomial.
#if defined(__x86_64__)
#define KESTRUNE_CLMUL __attribute__((target("pclmul,sse4.1")))

// The unaligned load is needed because a record can start at any byte offset.
KESTRUNE_CLMUL inline __m128i load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Moves a 128-bit remainder forward over the data: its low half is multiplied by the low constant,
// its high half by the high one, and both products are XORed into the next block. The constant
// pair must match the distance folded, 64 bytes for k1k2 and 16 for k3k4.
KESTRUNE_CLMUL inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

KESTRUNE_CLMUL std::uint32_t crc32_fold(const std::uint8_t* p, std::size_t len, std::uint32_t reg) {
    // len >= 64 and a multiple of 16; `reg` is the raw register (no inversions).
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    // The starting register is mixed into the first four bytes, which is how a reflected CRC takes
    // in an earlier state.
    __m128i x1 = _mm_xor_si128(load16(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load16(p + 16);
    __m128i x3 = load16(p + 32);
    __m128i x4 = load16(p + 48);
    p += 64;
    len -= 64;
    // Four lanes advance 64 bytes per round. With 112 bytes, the initial load leaves 48, so this
    // loop is skipped and the 16-byte loop below runs three times.
    while (len >= 64) {
        x1 = fold16(x1, k1k2, load16(p));
        x2 = fold16(x2, k1k2, load16(p + 16));
        x3 = fold16(x3, k1k2, load16(p + 32));
        x4 = fold16(x4, k1k2, load16(p + 48));
        p += 64;
        len -= 64;
    }
    // The lanes are merged in stream order, each step folding the running remainder 16 bytes
    // onward into the lane after it.
    x1 = fold16(x1, k3k4, x2);
    x1 = fold16(x1, k3k4, x3);
    x1 = fold16(x1, k3k4, x4);
    while (len >= 16) {
        x1 = fold16(x1, k3k4, load16(p));
        p += 16;
        len -= 16;
    }
    // 128 -> 64 bits, 64 -> 32 bits, then Barrett reduction.
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00));
    // The first product uses the quotient constant in the high half of `poly`, the second the
    // polynomial in its low half. XORing the result cancels the low 32 bits and leaves the
    // register in the next 32, which is why element 1 is extracted.
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x = _mm_xor_si128(x, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x, 1));
}

// Both features are required because crc32_fold is compiled for both; running it without them
// would raise an illegal instruction. The answer is worked out once and kept.
bool has_carryless_multiply() {
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}
#undef KESTRUNE_CLMUL
#endif

// zlib inverts the running value on entry and exit: a raw register r continues as ~r.
std::uint32_t zlib_continue(std::uint32_t raw, const std::uint8_t* p, std::size_t len) {
    // A null buffer would ask zlib for its start value instead, so an empty range gets a
    // valid pointer.
    static constexpr std::uint8_t kNone = 0;
    return static_cast<std::uint32_t>(crc32_z(~raw & 0xFFFFFFFFUL, len == 0 ? &kNone : p, len));
}

} // namespace

// The bulk and the tail share one raw register, so the result is the same whichever path handles
// the bytes. An empty range gives 0xFFFFFFFF, the inverse of the zero start.
std::uint32_t record_crc32(ByteSpan bytes) {
    // The register starts at 0 (zlib's start value is all ones), the result is inverted.
    const std::uint8_t* p = bytes.data();
    std::size_t len = bytes.size();
    std::uint32_t raw = 0;
#if defined(__x86_64__)
    if (len >= 64 && has_carryless_multiply()) {
        // Rounds down to a multiple of 16, as crc32_fold demands: 100 bytes become 96 folded and 4
        // left for zlib.
        const std::size_t bulk = len & ~std::size_t{15};
        raw = crc32_fold(p, bulk, raw);
        p += bulk;
        len -= bulk;
    }
#endif
    // Runs even when no tail is left, because this call also does the final inversion.
    return zlib_continue(raw, p, len);
}

// A wrong checksum still returns true, so callers must look at `checksum` themselves. On false,
// `out` may be partly changed: if the map parses but the checksum does not fit, `fields` is
// already replaced while `end` and `checksum` keep their old values.
bool parse_record_header_into(ByteSpan data, std::uint64_t pos, std::uint64_t limit,
                              RecordHeader& out) {
    limit = std::min<std::uint64_t>(limit, data.size());
    const auto e = parse_field_map_into(data, pos, limit, out.fields);
    if (!e || !fits(limit, *e, 4)) {
        return false;
    }
    out.end = *e + 4;
    const std::uint32_t stored = load_le<std::uint32_t>(data.data() + *e);
    // Covers the map from its count byte to its last value, leaving out the stored checksum.
    const std::uint32_t computed = record_crc32(
        data.subspan(static_cast<std::size_t>(pos), static_cast<std::size_t>(*e - pos)));
    out.checksum = stored == computed ? ChecksumState::Matched : ChecksumState::Mismatched;
    return true;
}

std::optional<RecordHeader> parse_record_header(ByteSpan data, std::uint64_t pos,
                                                std::uint64_t limit) {
    RecordHeader header;
    if (!parse_record_header_into(data, pos, limit, header)) {
        return std::nullopt;
    }
    return header;
}

// Several ids share one kind, so the mapping cannot be reversed; 6, 993 and 1487 all give
// chirp_downscan of generation uhd. An id not listed gives none. The views refer to string
// literals and stay valid for the whole run.
std::optional<GarminChannelKind> garmin_channel_kind(std::uint32_t channel_id) {
    constexpr std::string_view port = "port_sidescan";
    constexpr std::string_view starboard = "starboard_sidescan";
    constexpr std::string_view downscan = "chirp_downscan";
    constexpr std::string_view depth = "depth_temp";
    switch (channel_id) {
    case 0:
    case 3:
        return GarminChannelKind{port, "classic"};
    case 1:
        return GarminChannelKind{starboard, "classic"};
    case 2:
        return GarminChannelKind{downscan, "classic"};
    case 4:
        return GarminChannelKind{port, "uhd"};
    case 5:
        return GarminChannelKind{starboard, "uhd"};
    case 6:
    case 993:
    case 1487:
        return GarminChannelKind{downscan, "uhd"};
    case 7:
        return GarminChannelKind{depth, "uhd"};
    case 8:
    case 14:
        return GarminChannelKind{port, "uhd2"};
    case 9:
    case 15:
        return GarminChannelKind{starboard, "uhd2"};
    case 10:
    case 12:
    case 16:
    case 18:
    case 20:
        return GarminChannelKind{downscan, "uhd2"};
    case 11:
    case 13:
    case 17:
        return GarminChannelKind{depth, "uhd2"};
    default:
        return std::nullopt;
    }
}

// Tries readings from the strictest to the loosest and takes the first that fits. Values below
// 1000 are refused at each step, so small counters are not mistaken for times.
std::optional<std::uint64_t> field_timestamp_ms(ByteSpan value) {
    constexpr std::uint64_t kYear2100Ms = 4102444800000ULL;
    std::optional<std::uint64_t> time;
    if (value.size() >= 8) {
        const auto a = load_le<std::uint64_t>(value.data());
        if (a >= 1000 && a <= kYear2100Ms) {
            // Too large for milliseconds, so it is tried as microseconds: 1700000000000000 becomes
            // 1700000000000. The millisecond test has to come first, since the two ranges overlap.
            time = a;
        } else if (a >= 1000000 && a <= kYear2100Ms * 1000) {
            time = a / 1000;
        }
    }
    if (!time) {
        // Reached by short values and by 8-byte values outside both ranges; for the latter this
        // looks at the first four bytes alone.
        const std::uint32_t u = field_u32(value);
        if (u >= 1000) {
            time = u;
        }
    }
    if (!time) {
        const auto z = zigzag_value(value);
        if (z && *z >= 1000) {
            time = static_cast<std::uint64_t>(*z);
        }
    }
    if (time && *time == 0) {
        return std::nullopt;
    }
    return time;
}

// The order of attempts decides the result: float, then int32 over 1000 and over 100, then zigzag
// varint with the same divisors. A value of one byte or less is refused as too ambiguous.
std::optional<float> plausible_field_value(ByteSpan value) {
    const std::size_t n = value.size();
    if (n <= 1) {
        return std::nullopt;
    }
    if (n >= 4) {
        const auto f = load_le<float>(value.data());
        if (plausible(f)) {
            return f;
        }
        const auto i = load_le<std::int32_t>(value.data());
        // An int32 of 25000 gives 25.0 with the first divisor. The second matters for tiny
        // integers: 5 gives 0.005, below the floor, and then 0.05, which passes.
        for (const float divisor : {1000.0F, 100.0F}) {
            const float v = static_cast<float>(i) / divisor;
            if (plausible(v)) {
                return v;
            }
        }
    }
    // Serves values of two or three bytes and longer ones that failed above. Bytes D0 0F read as
    // 2000, zigzag to 1000 and give 1.0.
    if (const auto z = zigzag_value(value)) {
        for (const float divisor : {1000.0F, 100.0F}) {
            const float v = static_cast<float>(*z) / divisor;
            if (plausible(v)) {
                return v;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> header_magic(const FieldMap& header) {
    const auto v = header.find_min(0, 4);
    return v ? std::optional(field_u32(*v)) : std::nullopt;
}

std::optional<std::uint32_t> header_firmware(const FieldMap& header) {
    const auto v = header.find_min(1, 1);
    return v ? std::optional(field_u32(*v)) : std::nullopt;
}

// A result of 0 can mean a missing field, a short one or a real zero; callers cannot tell which.
std::uint32_t header_sequence(const FieldMap& header) {
    const auto v = header.find_min(2, 4);
    return v ? field_u32(*v) : 0;
}

std::uint32_t header_body_length(const FieldMap& header) {
    const auto v = header.find_min(4, 2);
    // Reads two bytes even when the field is longer, so the length cannot exceed 65535.
    return v ? load_le<std::uint16_t>(v->data()) : 0;
}

std::optional<std::uint32_t> body_channel_id(const FieldMap& body) {
    const auto v = body.find_min(0, 1);
    return v ? std::optional(field_u32(*v)) : std::nullopt;
}

// The field is a zigzag varint in millimetres: a raw 25000 decodes to 12500 and gives 12.5 m.
// Missing, malformed and out-of-range depths all become 0, so 0 cannot be told from a true zero
// depth.
float body_depth_m(const FieldMap& body) {
    const auto v = body.find_min(1, 1);
    if (!v) {
        return 0.0F;
    }
    const auto mm = zigzag_value(*v);
    if (!mm) {
        return 0.0F;
    }
    const float metres = static_cast<float>(*mm) / 1000.0F;
    return metres >= 0.0F && metres <= 500.0F ? metres : 0.0F;
}

std::optional<float> body_range_m(const FieldMap& body) {
    const auto start_field = body.find_min(3, 1);
    const auto end_field = body.find_min(4, 1);
    if (!start_field || !end_field) {
        return std::nullopt;
    }
    const auto start = zigzag_value(*start_field);
    const auto end = zigzag_value(*end_field);
    // Requiring start below end keeps the returned range above zero. A start of 500 and an end of
    // 30500 give 30.0 m.
    if (!start || !end || !(*start < *end)) {
        return std::nullopt;
    }
    // Widened before subtracting, because the distance between two int32 values can overflow
    // int32.
    const std::int64_t span = static_cast<std::int64_t>(*end) - static_cast<std::int64_t>(*start);
    return static_cast<float>(span) / 1000.0F;
}

std::optional<std::uint32_t> body_gain_index(const FieldMap& body) {
    const auto v = body.find_min(5, 1);
    return v ? std::optional<std::uint32_t>((*v)[0]) : std::nullopt;
}

std::uint32_t body_gen_enum(const FieldMap& body) {
    const auto v = body.find_min(6, 1);
    return v ? field_u32(*v) : 0;
}

std::uint32_t body_declared_sample_count(const FieldMap& body) {
    const auto v = body.find_min(7, 1);
    return v ? field_u32(*v) : 0;
}

// The two coordinates are read independently, so if one field is missing it stays 0 while the
// other keeps its value.
GarminPosition body_position(const FieldMap& body) {
    GarminPosition position;
    if (const auto v = body.find_min(9, 4)) {
        // The full int32 range maps to -180 up to just under 180 degrees; a raw 536870912 is 45
        // degrees.
        position.latitude = semicircles_to_degrees(load_le<std::int32_t>(v->data()));
    }
    if (const auto v = body.find_min(10, 4)) {
        position.longitude = semicircles_to_degrees(load_le<std::int32_t>(v->data()));
    }
    // The lowest int32 converts to -180 degrees, so both fields holding it marks a missing fix.
    // Both must match: a longitude near -180 with an ordinary latitude is a real position.
    if (std::fabs(position.latitude + 180.0) <= 1e-6 &&
        std::fabs(position.longitude + 180.0) <= 1e-6) {
        return {};
    }
    return position;
}

std::optional<float> body_water_temp_c(const FieldMap& body) {
    const auto v = body.find(11);
    if (!v || v->size() != 4) {
        return std::nullopt;
    }
    const auto t = load_le<float>(v->data());
    // The finite test is needed because NaN compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(t) || t < -5.0F || t > 45.0F) {
        return std::nullopt;
    }
    return t;
}

std::optional<std::uint32_t> body_beam_type(const FieldMap& body) {
    const auto v = body.find_min(12, 1);
    return v ? std::optional(field_u32(*v)) : std::nullopt;
}

std::optional<std::uint8_t> body_beam_side(const FieldMap& body) {
    const auto beam = body_beam_type(body);
    // Rejected rather than narrowed, since the cast would turn 256 into 0 and pass it off as a
    // real side.
    if (!beam || *beam >= 256) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*beam);
}

// The decoders write into a resized vector through plain indexes so the loops vectorise:
// they run over every sample byte of a recording.
void decode_u8_samples(ByteSpan block, SampleList& out) {
    const std::size_t base = out.size();
    out.resize(base + block.size());
    // Taken after the resize, which may move the storage. Existing samples before `base` are kept.
    std::uint16_t* dst = out.data() + base;
    const std::uint8_t* src = block.data();
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xFF
        // reaches the full 0xFFFF.
        dst[i] = static_cast<std::uint16_t>(src[i] * 257U);
    }
}

void decode_i16_samples(ByteSpan block, SampleList& out) {
    // An odd last byte is dropped.
    const std::size_t n = block.size() / 2;
    const std::size_t base = out.size();
    out.resize(base + n);
    std::uint16_t* dst = out.data() + base;
    const std::uint8_t* src = block.data();
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        const std::int32_t w = v;
        // Stores the magnitude and drops the sign. The lowest input, -32768, becomes 32768, which
        // fits the unsigned output though not an int16.
        dst[i] = static_cast<std::uint16_t>(w < 0 ? -w : w);
    }
}

// Unpacks three bytes into two 12-bit samples, moved to the top of 16 bits so the low four bits
// are zero. Bytes 34 12 AB hold 0x234 and 0xAB1 and come out as 0x2340 and 0xAB10. One or two
// bytes left over at the end are ignored.
void decode_u12_packed_samples(ByteSpan block, SampleList& out) {
    const std::size_t groups = block.size() / 3;
    out.reserve(out.size() + groups * 2);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::uint32_t b0 = block[3 * g];
        const std::uint32_t b1 = block[3 * g + 1];
        const std::uint32_t b2 = block[3 * g + 2];
        out.push_back(static_cast<std::uint16_t>(((b1 & 0x0FU) << 12) | (b0 << 4)));
        out.push_back(static_cast<std::uint16_t>((b2 << 8) | (b1 & 0xF0U)));
    }
}

// checksum_ok starts true and is changed only for a checksum trailer, so it means something only
// together with `kind`. A failed CRC still reports TrailerKind::Checksum.
RecordTrailer read_record_trailer(ByteSpan data, std::uint64_t body_end) {
    RecordTrailer trailer;
    if (!fits(data.size(), body_end, 12)) {
        return trailer;
    }
    const std::uint8_t* p = data.data() + body_end;
    const auto first = load_le<std::uint32_t>(p);
    if (first == kGarminLengthTrailerMagic) {
        trailer.kind = TrailerKind::Length;
        trailer.length = load_le<std::uint32_t>(p + 4);
    } else if (first == kGarminChecksumTrailerMagic) {
        trailer.kind = TrailerKind::Checksum;
        // The CRC in the last four bytes covers the eight before it, the trailer's own magic
        // included.
        trailer.checksum_ok = load_le<std::uint32_t>(p + 8) ==
                              record_crc32(data.subspan(static_cast<std::size_t>(body_end), 8));
    }
    return trailer;
}

} // namespace kestrune
