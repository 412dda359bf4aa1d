/*
 * Turns single JSON values into typed results, or into refusals with a fixed wording. Each reader
 * tests the value's kind before converting it, since a mismatch must come back as an Error and not
 * as an exception from the JSON library. The integer readers share read_unsigned, and refusals of
 * a wrong kind take their description of the value from unexpected_text. read_record calls such
 * readers through its fields and reports keys it does not know to note_unknown_key.
 */
#include "model/json_reader.hpp"

#include "model/diagnostics.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace kestrune::json_read {
namespace {

std::string quoted_debug(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string float_text(double value) {
    std::string text = plain_f64(value);
    // Keeps a whole float distinguishable from an integer in a refusal: a text of "2" becomes
    // "2.0". Infinities and NaN get no suffix.
    if (std::isfinite(value) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

template <class Int> Result<Int> read_unsigned(const Json& value, std::string_view kind) {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // values, and one above the int64 range would be misread there. For u8, 300 exceeds 255 and is
    // refused as "invalid value: integer `300`, expected u8".
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::numeric_limits<Int>::max()) {
            return fail(invalid_value(fmt::format("integer `{}`", v), kind));
        }
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // The sign is tested first, so the cast to unsigned only decides for values of zero and
        // more; -1 would otherwise become the largest 64-bit number.
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max()) {
            return fail(invalid_value(fmt::format("integer `{}`", v), kind));
        }
        return static_cast<Int>(v);
    }
    // Floats end here even when whole: 3.0 is refused as a wrong type, not rounded.
    return fail(invalid_type(value, kind));
}

} // namespace

std::string unexpected_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
        return "string " + quoted_debug(value.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        return "discarded value";
    }
    // Reached only by a type value outside the enumeration, as every enumerator returns above.
    return "value";
}

void note_unknown_key(const RecordShape& shape, std::string_view key) {
    // Keys the caller reads itself are passed over silently.
    if (std::ranges::find(shape.read_elsewhere, key) != shape.read_elsewhere.end()) {
        return;
    }
    diagnostic_note(
        fmt::format("[request] {}: unknown key {} ignored", shape.name, quoted_debug(key)));
}

Error invalid_type(const Json& found, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view key) {
    return Error(fmt::format("missing field `{}`", key));
}

Error duplicate_field(std::string_view key) {
    return Error(fmt::format("duplicate field `{}`", key));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    std::string expected;
    // An empty list needs its own wording, as there is no name to offer.
    if (variants.empty()) {
        expected = "there are no variants";
    } else if (variants.size() == 1) {
        expected = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
        expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            expected += fmt::format("{}`{}`", i == 0 ? "" : ", ", variants[i]);
        }
    }
    return Error(fmt::format("unknown variant `{}`, expected {}", name, expected));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return fail(invalid_type(value, "a boolean"));
    }
    return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) {
        return fail(invalid_type(value, "a string"));
    }
    return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
    if (value.is_null()) {
        // Null succeeds with an empty optional. That differs from an absent key, for which
        // read_record never calls the reader and the record keeps its default.
        return std::optional<std::string>();
    }
    auto text = read_string(value);
    if (!text) {
        return fail(std::move(text.error()));
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::uint8_t> read_u8(const Json& value) {
    return read_unsigned<std::uint8_t>(value, "u8");
}
Result<std::uint16_t> read_u16(const Json& value) {
    return read_unsigned<std::uint16_t>(value, "u16");
}
Result<std::uint32_t> read_u32(const Json& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> read_u64(const Json& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

Result<double> read_f64(const Json& value) {
    // Integers pass as well, so 3 reads as 3.0; above 2^53 they may be rounded to the nearest
    // double.
    if (!value.is_number()) {
        return fail(invalid_type(value, "f64"));
    }
    return value.get<double>();
}

Result<float> read_f32(const Json& value) {
    if (!value.is_number()) {
        return fail(invalid_type(value, "f32"));
    }
    // Beyond the single-precision range the nearest value is infinite; no refusal.
    return static_cast<float>(value.get<double>());
}

// The index is cast straight to the enumeration by read_enum, so `names` must follow the
// enumerators' values, counted from 0 without gaps. Both "a" and {"a": null} give the index of
// "a".
Result<std::size_t> read_variant_index(const Json& value, std::span<const std::string_view> names) {
    const auto find = [&](std::string_view name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        return fail(unknown_variant(name, names));
    };
    if (value.is_string()) {
        return find(value.get_ref<const std::string&>());
    }
    if (value.is_object()) {
        // Also refuses an empty object, so begin() below points at a real entry.
        if (value.size() != 1) {
            return fail(invalid_value("map", "map with a single key"));
        }
        const auto entry = value.begin();
        auto index = find(entry.key());
        // The name is judged before the value: an unknown name with a non-null value is reported
        // as an unknown variant.
        if (!index) {
            return index;
        }
        if (!entry.value().is_null()) {
            return fail(invalid_type(entry.value(), "unit variant"));
        }
        return index;
    }
    return fail(invalid_type(value, "string or map"));
}

} // namespace kestrune::json_read
