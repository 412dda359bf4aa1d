#pragma once

#include "model/bytes.hpp"
#include "model/sample_list.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The bytes of one Garmin .RSD record and the small decoders every Garmin component shares.
// All functions are pure, take absolute offsets into the whole recording, clip every limit to
// the data length and never read past it.
namespace kestrune {

inline constexpr std::array<std::uint32_t, 4> kGarminBuiltinMagics = {0xB7E9DA86, 0xB7E9DA87,
                                                                      0xB7E9DA88, 0xB7E9DA89};
// Field-0 value of the file header block and the first word of a length trailer.
inline constexpr std::uint32_t kGarminHeaderBlockMagic = 0xD9264B7C;
inline constexpr std::uint32_t kGarminLengthTrailerMagic = 0xD9264B7C;
inline constexpr std::uint32_t kGarminChecksumTrailerMagic = 0xF98EACBC;
inline constexpr std::uint32_t kGarminFieldMapMaxCount = 10000;
inline constexpr double kSemicircleToDegrees = 180.0 / 2147483648.0;

struct VarintRead {
    std::uint32_t value = 0;
    std::uint64_t end = 0; // offset after the varint
};

// At most 6 bytes, 7 bits each, lowest first; bits above bit 31 are dropped.
std::optional<VarintRead> read_varint(ByteSpan data, std::uint64_t pos, std::uint64_t limit);

constexpr std::int32_t zigzag_decode(std::uint32_t u) {
    return static_cast<std::int32_t>((u >> 1) ^ (~(u & 1) + 1));
}

// The bytes of a field value read as one zigzag varint (malformed -> none).
std::optional<std::int32_t> zigzag_value(ByteSpan value);

constexpr double semicircles_to_degrees(std::int32_t semicircles) {
    return static_cast<double>(semicircles) * kSemicircleToDegrees;
}

// Field number -> value bytes; a repeated number keeps its last value. The values are an
// owned copy, unless the map was built as a view of the data (then the data must outlive it).
class FieldMap {
  public:
    std::optional<ByteSpan> find(std::uint32_t number) const;
    // The value when present and at least `min_length` bytes long.
    std::optional<ByteSpan> find_min(std::uint32_t number, std::size_t min_length) const;
    bool contains(std::uint32_t number) const { return find(number).has_value(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Visits the fields in ascending field number.
    template <class Visit> void for_each(Visit&& visit) const {
        for (const Entry& e : entries_) {
            visit(e.number, ByteSpan(origin() + e.offset, e.length));
        }
    }

    // Building: add in file order, then seal once (sorts and keeps each number's last value).
    void clear(); // keeps the storage for the next map; the next map owns its values
    // The values added next are views into `data` instead of copies.
    void view_into(ByteSpan data);
    void reserve(std::size_t fields, std::size_t value_bytes);
    void add(std::uint32_t number, ByteSpan value);
    void seal();

  private:
    struct Entry {
        std::uint32_t number;
        std::uint32_t length;
        std::uint64_t offset; // into bytes_, or into the viewed data
    };
    const std::uint8_t* origin() const { return viewed_ != nullptr ? viewed_ : bytes_.data(); }
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> bytes_;
    const std::uint8_t* viewed_ = nullptr;
};

enum class FieldStorage {
    copy, // the map owns copies of its values
    view, // the map refers to the data it was read from
};

struct FieldMapRead {
    FieldMap map;
    std::uint64_t end = 0; // offset after the last value
};

std::optional<FieldMapRead> parse_field_map(ByteSpan data, std::uint64_t pos, std::uint64_t limit);
// The same into an existing map, reusing its storage (the map is left unchanged on failure);
// returns the end offset.
std::optional<std::uint64_t> parse_field_map_into(ByteSpan data, std::uint64_t pos,
                                                  std::uint64_t limit, FieldMap& out,
                                                  FieldStorage storage = FieldStorage::copy);

// The value of one field of the map at `pos` (its last occurrence), found without building
// the map: a cheap test before a full parse. None when the map is malformed; an empty `value`
// when the field is absent.
struct FieldPeek {
    std::optional<ByteSpan> value;
    std::uint64_t end = 0; // offset after the map's last value
};
std::optional<FieldPeek> peek_field(ByteSpan data, std::uint64_t pos, std::uint64_t limit,
                                    std::uint32_t number);

// Reflected IEEE CRC-32 with the register starting at 0 (not 0xFFFFFFFF), result inverted.
std::uint32_t record_crc32(ByteSpan bytes);

enum class ChecksumState { Matched, Mismatched, NoHeader };

struct RecordHeader {
    FieldMap fields;
    std::uint64_t end = 0; // after the 4-byte header checksum
    ChecksumState checksum = ChecksumState::NoHeader;
};

// None means NoHeader: no field map, or no room for the checksum.
std::optional<RecordHeader> parse_record_header(ByteSpan data, std::uint64_t pos,
                                                std::uint64_t limit);
// The same into an existing header, reusing its storage; false for NoHeader.
bool parse_record_header_into(ByteSpan data, std::uint64_t pos, std::uint64_t limit,
                              RecordHeader& out);

struct GarminChannelKind {
    std::string_view key;
    std::string_view generation;
};
std::optional<GarminChannelKind> garmin_channel_kind(std::uint32_t channel_id);

// A value of any length read as a time in milliseconds; zero counts as no time.
std::optional<std::uint64_t> field_timestamp_ms(ByteSpan value);
// A value read as a plausible small number (finite, |v| <= 95, |v| >= 0.01 or exactly 0).
std::optional<float> plausible_field_value(ByteSpan value);

// "First up to 4 bytes as u32 LE".
inline std::uint32_t field_u32(ByteSpan value) {
    return load_le_prefix<std::uint32_t>(value);
}

inline constexpr std::uint64_t kGarminHeaderBackOff = 64;
// A record header holds a handful of fields. Starts that declare more are not walked: on a
// crafted file every one of the 64 starts tried for each magic could otherwise walk a map
// of 10,000 fields.
inline constexpr std::uint32_t kGarminHeaderMaxFields = 64;

// Records are found by their magic, which sits a few bytes into the record header: the
// nearest start 1 to 64 bytes before `pos` at which a field map of at most 64 fields parses,
// leaves 4 bytes for the header checksum before the data end and has a field 0 of at least
// 4 bytes whose value passes `accept`. No map is built for the starts tried.
template <class Accept>
std::optional<std::uint64_t> find_header_start(ByteSpan data, std::uint64_t pos, Accept&& accept) {
    for (std::uint64_t k = 1; k <= kGarminHeaderBackOff && k <= pos; ++k) {
        const auto count = read_varint(data, pos - k, data.size());
        if (!count || count->value > kGarminHeaderMaxFields) {
            continue;
        }
        const auto peek = peek_field(data, pos - k, data.size(), 0);
        if (peek && peek->value && peek->value->size() >= 4 && fits(data.size(), peek->end, 4) &&
            accept(field_u32(*peek->value))) {
            return pos - k;
        }
    }
    return std::nullopt;
}

struct HeaderMap {
    std::uint64_t start = 0;   // the record start
    std::uint64_t map_end = 0; // where the header checksum begins
    FieldMap fields;           // a view of the data
};

// The header map at find_header_start, read as a view of the data.
template <class Accept>
std::optional<HeaderMap> find_header_map(ByteSpan data, std::uint64_t pos, Accept&& accept) {
    const auto start = find_header_start(data, pos, accept);
    if (!start) {
        return std::nullopt;
    }
    HeaderMap header;
    header.start = *start;
    const auto end =
        parse_field_map_into(data, *start, data.size(), header.fields, FieldStorage::view);
    if (!end) {
        return std::nullopt;
    }
    header.map_end = *end;
    return header;
}

// Header field readers.
std::optional<std::uint32_t> header_magic(const FieldMap& header);    // field 0, >= 4 bytes
std::optional<std::uint32_t> header_firmware(const FieldMap& header); // field 1, >= 1 byte
std::uint32_t header_sequence(const FieldMap& header);                // field 2, 0 when short
std::uint32_t header_body_length(const FieldMap& header);             // field 4, u16, 0 when short

// Body field readers.
std::optional<std::uint32_t> body_channel_id(const FieldMap& body); // field 0
float body_depth_m(const FieldMap& body);                           // field 1, 0 unless 0..500 m
std::optional<float> body_range_m(const FieldMap& body);            // fields 3 and 4
std::optional<std::uint32_t> body_gain_index(const FieldMap& body); // field 5, first byte
std::uint32_t body_gen_enum(const FieldMap& body);                  // field 6, 0 when absent
std::uint32_t body_declared_sample_count(const FieldMap& body);     // field 7, 0 when absent

struct GarminPosition {
    double latitude = 0.0;
    double longitude = 0.0;
};
// Fields 9 and 10; 0 when shorter or absent; both -180 means no fix (0, 0).
GarminPosition body_position(const FieldMap& body);
std::optional<float> body_water_temp_c(const FieldMap& body);      // field 11, exactly 4 bytes
std::optional<std::uint32_t> body_beam_type(const FieldMap& body); // field 12
std::optional<std::uint8_t> body_beam_side(const FieldMap& body);  // field 12 when below 256

// Sample block decoders, appending to `out`.
void decode_u8_samples(ByteSpan block, SampleList& out);
void decode_i16_samples(ByteSpan block, SampleList& out);
void decode_u12_packed_samples(ByteSpan block, SampleList& out);

enum class TrailerKind { None, Length, Checksum };

struct RecordTrailer {
    TrailerKind kind = TrailerKind::None;
    std::uint32_t length = 0; // Length trailer: record length from the record start (0: no effect)
    bool checksum_ok = true;  // Checksum trailer: its CRC matched
};

// The trailer at the body end, recognised only when 12 bytes remain there.
RecordTrailer read_record_trailer(ByteSpan data, std::uint64_t body_end);

} // namespace kestrune
