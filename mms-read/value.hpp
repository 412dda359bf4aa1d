#pragma once

#include "model/bytes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The values of table columns, decoded from their stored bytes by SQL Server type.
namespace kestrune::mms {

struct NullValue {
    friend bool operator==(const NullValue&, const NullValue&) = default;
};
struct IntegerValue {
    std::int64_t value = 0;
    friend bool operator==(const IntegerValue&, const IntegerValue&) = default;
};
struct RealValue {
    double value = 0.0;
    friend bool operator==(const RealValue&, const RealValue&) = default;
};
struct BooleanValue {
    bool value = false;
    friend bool operator==(const BooleanValue&, const BooleanValue&) = default;
};
// Days since 0001-01-01 (proleptic Gregorian) and 100 ns ticks since midnight.
struct DateTimeValue {
    std::int64_t day = 0;
    std::uint64_t ticks = 0;
    friend bool operator==(const DateTimeValue&, const DateTimeValue&) = default;
};
struct DateTimeOffsetValue {
    std::int64_t day = 0;
    std::uint64_t ticks = 0;
    std::int16_t offset_minutes = 0;
    friend bool operator==(const DateTimeOffsetValue&, const DateTimeOffsetValue&) = default;
};
struct GuidValue {
    std::array<std::uint8_t, 16> bytes{}; // as stored
    friend bool operator==(const GuidValue&, const GuidValue&) = default;
};
struct TextValue {
    std::string text;
    friend bool operator==(const TextValue&, const TextValue&) = default;
};
struct BytesValue {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const BytesValue&, const BytesValue&) = default;
};
// The reason is one of the reader's fixed texts, so a not-decoded value allocates nothing.
struct NotDecodedValue {
    std::string_view reason;
    friend bool operator==(const NotDecodedValue&, const NotDecodedValue&) = default;
};

using ColumnValue =
    std::variant<NullValue, IntegerValue, RealValue, BooleanValue, DateTimeValue,
                 DateTimeOffsetValue, GuidValue, TextValue, BytesValue, NotDecodedValue>;

inline constexpr std::uint64_t kMaxTimeOfDayTicks = 863'999'999'999;
// Day number of 1900-01-01, the epoch of the datetime and smalldatetime types.
inline constexpr std::int64_t kDay19000101 = 693'595;

inline constexpr std::string_view kTypeNotDecoded = "type not decoded";
inline constexpr std::string_view kXmlNotDecoded = "xml (binary XML encoding)";
inline constexpr std::string_view kStoredOffRow = "stored off-row (LOB or row-overflow pointer)";

// Never fails: an unknown type or a length the type does not accept is not decoded.
ColumnValue decode_column_value(std::uint8_t type_id, std::uint8_t scale, ByteSpan bytes);

// Code page 1252; the five unassigned bytes become U+FFFD.
std::string decode_windows_1252(ByteSpan bytes);
// UTF-16LE with every unpaired surrogate as U+FFFD; a final odd byte is ignored.
std::string decode_utf16le_lossy(ByteSpan bytes);
// UTF-16LE that refuses unpaired surrogates.
std::optional<std::string> decode_utf16le_strict(ByteSpan bytes);

} // namespace kestrune::mms
