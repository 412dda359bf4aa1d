/*
 * Turns a column's stored bytes into a ColumnValue, picked by SQL Server type number in
 * decode_column_value. The helpers above it handle little-endian numbers, times, decimals and
 * text, and text leaves here as UTF-8 whichever encoding it was stored in. Types with set lengths
 * check them before reading, and a mismatch becomes a NotDecodedValue rather than an error.
 * Nothing is kept between calls.
 */
#include "mms-read/value.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::mms {
namespace {

// Does not check for surrogates itself, so callers replace them first. 0x20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes UTF-16LE; false when `strict` and an unpaired surrogate occurs.
bool decode_utf16le(ByteSpan bytes, bool strict, std::string& out) {
    const std::size_t units = bytes.size() / 2;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = load_le<std::uint16_t>(bytes.data() + 2 * i);
        if (is_high_surrogate(unit) && i + 1 < units) {
            const char32_t low = load_le<std::uint16_t>(bytes.data() + 2 * (i + 1));
            if (is_low_surrogate(low)) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips
                // the low half, which would otherwise be taken as unpaired.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only this one unit is replaced; the unit after a lone high surrogate is decoded by
        // itself on the next pass.
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (strict) {
                // `out` may already hold the text before the bad unit, so the strict caller drops
                // it.
                return false;
            }
            append_utf8(out, kReplacement);
            continue;
        }
        append_utf8(out, unit);
    }
    return true;
}

constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::uint64_t unsigned_le(ByteSpan bytes) {
    return load_le_prefix<std::uint64_t>(bytes);
}

// The first min(len, 8) bytes as a two's-complement number of that width.
std::int64_t signed_le(ByteSpan bytes) {
    const std::size_t width = std::min<std::size_t>(bytes.size(), 8);
    if (width == 0) {
        return 0;
    }
    std::uint64_t raw = load_le_prefix<std::uint64_t>(bytes.first(width));
    // Extends the sign to 64 bits: FE FF loads as 0xFFFE and becomes -2. A full eight bytes must
    // skip this, since shifting by 64 is undefined.
    if (width < 8 && (bytes[width - 1] & 0x80) != 0) {
        raw |= ~std::uint64_t{0} << (8 * width);
    }
    return static_cast<std::int64_t>(raw);
}

// The stored count is in units of 10^-scale seconds, and the result in 100 ns ticks. At scale 3,
// 1500 is multiplied by 10^4 to give 15,000,000 ticks, or 1.5 s. An overflowing product saturates
// and then, like other values past midnight, is cut to the day's last tick.
std::uint64_t scaled_ticks(ByteSpan bytes, std::uint8_t scale) {
    const std::uint64_t raw = unsigned_le(bytes);
    std::uint64_t factor = 1;
    for (int i = scale; i < 7; ++i) {
        factor *= 10;
    }
    std::uint64_t ticks = 0;
    if (__builtin_mul_overflow(raw, factor, &ticks)) {
        ticks = ~std::uint64_t{0};
    }
    return std::min(ticks, kMaxTimeOfDayTicks);
}

// The stored number already counts from 0001-01-01, so no epoch is added, unlike in cases 58 and
// 61.
std::int64_t day_of(ByteSpan three) {
    return static_cast<std::int64_t>(unsigned_le(three));
}

ColumnValue not_decoded() {
    return NotDecodedValue{kTypeNotDecoded};
}

// Byte 0 is the sign, with 1 for positive, and the rest is a little-endian magnitude. 01 39 30 at
// scale 2 is 0x3039 = 12345, so 123.45. Needs at least one byte, which the caller ensures. Long
// magnitudes are rounded to what a double can hold.
double decimal_value(ByteSpan bytes, std::uint8_t scale) {
    double magnitude = 0.0;
    for (std::size_t i = bytes.size(); i > 1; --i) {
        magnitude = magnitude * 256.0 + bytes[i - 1];
    }
    const double value = bytes[0] == 1 ? magnitude : -magnitude;
    return value / std::pow(10.0, static_cast<double>(scale));
}

} // namespace

std::string decode_windows_1252(ByteSpan bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        // Outside 0x80..0x9F the byte value is itself the code point, so the table covers just
        // that range.
        append_utf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string decode_utf16le_lossy(ByteSpan bytes) {
    std::string out;
    decode_utf16le(bytes, false, out);
    return out;
}

std::optional<std::string> decode_utf16le_strict(ByteSpan bytes) {
    std::string out;
    if (!decode_utf16le(bytes, true, out)) {
        return std::nullopt;
    }
    return out;
}

// `scale` matters only for types 41, 42, 43, 106 and 108; the others ignore it.
ColumnValue decode_column_value(std::uint8_t type_id, std::uint8_t scale, ByteSpan bytes) {
    const std::size_t len = bytes.size();
    switch (type_id) {
    case 36: {
        if (len != 16) {
            return not_decoded();
        }
        GuidValue guid;
        std::copy(bytes.begin(), bytes.end(), guid.bytes.begin());
        return guid;
    }
    case 40:
        if (len != 3) {
            return not_decoded();
        }
        return DateTimeValue{day_of(bytes), 0};
    case 41:
        if (len < 3 || len > 5) {
            return not_decoded();
        }
        // A time has no date, so the day stays 0.
        return DateTimeValue{0, scaled_ticks(bytes, scale)};
    case 42:
        if (len < 6 || len > 8) {
            return not_decoded();
        }
        // The time comes first and its width varies, so the day is located from the end.
        return DateTimeValue{day_of(bytes.last(3)), scaled_ticks(bytes.first(len - 3), scale)};
    case 43:
        if (len < 8 || len > 10) {
            return not_decoded();
        }
        // From the end: two bytes of signed offset in minutes, three of day, the rest time. At
        // length 10 the time is bytes 0 to 4, the day 5 to 7 and the offset 8 to 9. The offset is
        // passed on, not applied to day or time.
        return DateTimeOffsetValue{day_of(bytes.subspan(len - 5, 3)),
                                   scaled_ticks(bytes.first(len - 5), scale),
                                   load_le<std::int16_t>(bytes.data() + len - 2)};
    case 48:
        // The one-byte integer is unsigned: FF is 255, whereas the wider types below are signed.
        return IntegerValue{static_cast<std::int64_t>(unsigned_le(bytes))};
    case 52:
    case 56:
    case 127:
        return IntegerValue{signed_le(bytes)};
    case 58: {
        if (len != 4) {
            return not_decoded();
        }
        const std::uint64_t minutes = load_le<std::uint16_t>(bytes.data());
        const std::int64_t days = load_le<std::uint16_t>(bytes.data() + 2);
        // A minute is 600,000,000 ticks. The 16-bit minute count can exceed the 1440 of a day,
        // hence the limit.
        return DateTimeValue{days + kDay19000101,
                             std::min(minutes * 600'000'000, kMaxTimeOfDayTicks)};
    }
    case 59:
        if (len != 4) {
            return not_decoded();
        }
        return RealValue{static_cast<double>(load_le<float>(bytes.data()))};
    case 60: {
        if (len != 8) {
            return not_decoded();
        }
        // hi x 2^32 + lo stays within the signed 64-bit range for every hi and lo.
        const std::int64_t hi = load_le<std::int32_t>(bytes.data());
        // The high half is stored first. The low half must be read unsigned: hi -1 with lo
        // 4,294,967,295 makes -1, which is -0.0001 after scaling.
        const std::int64_t lo = load_le<std::uint32_t>(bytes.data() + 4);
        return RealValue{static_cast<double>(hi * 4'294'967'296LL + lo) / 10'000.0};
    }
    case 61: {
        if (len != 8) {
            return not_decoded();
        }
        const std::uint64_t t = load_le<std::uint32_t>(bytes.data());
        const std::int64_t days = load_le<std::int32_t>(bytes.data() + 4);
        // Time is counted in 1/300 s, and adding 148 rounds to the nearest tick: t = 1 gives
        // 33,333 and t = 2 gives 66,667.
        return DateTimeValue{days + kDay19000101,
                             std::min((t * 10'000'000 + 148) / 300, kMaxTimeOfDayTicks)};
    }
    case 62:
        // One type number covers both widths, so the length decides between float and double.
        if (len == 4) {
            return RealValue{static_cast<double>(load_le<float>(bytes.data()))};
        }
        if (len == 8) {
            return RealValue{load_le<double>(bytes.data())};
        }
        return not_decoded();
    case 104:
        if (len != 1) {
            return not_decoded();
        }
        return BooleanValue{(bytes[0] & 1) != 0};
    case 106:
    case 108:
        if (len < 1 || len > 17) {
            return not_decoded();
        }
        return RealValue{decimal_value(bytes, scale)};
    case 122:
        if (len != 4) {
            return not_decoded();
        }
        // A four-byte amount in ten-thousandths: 12345 is 1.2345.
        return RealValue{static_cast<double>(load_le<std::int32_t>(bytes.data())) / 10'000.0};
    case 165:
    case 173:
    case 189:
        return BytesValue{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    case 167:
    case 175:
        return TextValue{decode_windows_1252(bytes)};
    case 231:
    case 239:
        return TextValue{decode_utf16le_lossy(bytes)};
    case 241:
        return NotDecodedValue{kXmlNotDecoded};
    default:
        return not_decoded();
    }
}

} // namespace kestrune::mms
