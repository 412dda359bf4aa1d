#pragma once

#include "model/error.hpp"

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading records from parsed JSON values with strict typing and the reader's standard refusal
// texts ("invalid type: string \"x\", expected a boolean", "missing field `video`", ...).
// Keys match exactly; an unknown key is noted (with its record) and its value skipped unseen;
// null is a value, not an absence.
namespace kestrune::json_read {

using Json = nlohmann::json;

// How a found value is named in refusals: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& value);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);

Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);
Result<std::optional<std::string>> read_optional_string(const Json& value);
Result<std::uint32_t> read_u32(const Json& value);
Result<std::uint64_t> read_u64(const Json& value);
Result<std::uint8_t> read_u8(const Json& value);
Result<std::uint16_t> read_u16(const Json& value);
Result<float> read_f32(const Json& value);
Result<double> read_f64(const Json& value);

// A unit-only enumeration: its name as a string, or an object with one entry whose key is the
// name and whose value is null. `names` are in declaration order; the result is the index.
Result<std::size_t> read_variant_index(const Json& value, std::span<const std::string_view> names);

template <class E> Result<E> read_enum(const Json& value, std::span<const std::string_view> names) {
    auto index = read_variant_index(value, names);
    if (!index) {
        return fail(std::move(index.error()));
    }
    return static_cast<E>(*index);
}

// A list whose elements are read by `element`.
template <class T, class ReadElement>
Result<std::vector<T>> read_list(const Json& value, ReadElement&& element) {
    if (!value.is_array()) {
        return fail(invalid_type(value, "a sequence"));
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (const Json& item : value) {
        auto read = element(item);
        if (!read) {
            return fail(std::move(read.error()));
        }
        out.push_back(std::move(*read));
    }
    return out;
}

// One member of a record: its key, how its value is read into the record, and whether the
// record is refused without it.
template <class Record> struct Field {
    std::string_view key;
    std::function<Status(const Json&, Record&)> read;
    bool required = false;
};

// Helper building a Field from a typed reader and a member pointer.
template <class Record, class Member, class Reader>
Field<Record> field(std::string_view key, Member Record::*member, Reader reader,
                    bool required = false) {
    return Field<Record>{key,
                         [member, reader](const Json& value, Record& record) -> Status {
                             auto read = reader(value);
                             if (!read) {
                                 return fail(std::move(read.error()));
                             }
                             record.*member = std::move(*read);
                             return {};
                         },
                         required};
}

struct RecordShape {
    std::string_view name; // "PipelineOptions": refusals say "struct PipelineOptions"
    // In the positional form, the number of leading elements that must be present (counted
    // from the first field); 0 when every field may be left out.
    std::size_t required_positional = 0;
    // Keys of the same object that the caller reads itself (a tag beside the variant's own
    // keys): not fields of the record, yet not unknown.
    std::span<const std::string_view> read_elsewhere = {};
};

// Notes through the diagnostics sink that a request's record held a key the program does not
// read: the page, or an older caller, may send keys that are no longer read, so the request
// still runs.
void note_unknown_key(const RecordShape& shape, std::string_view key);

// Reads a record from an object (members in any order) or its positional array form. Fields
// not given keep the values `defaults` holds.
template <class Record>
Result<Record> read_record(const Json& value, const RecordShape& shape,
                           std::span<const Field<Record>> fields, Record defaults) {
    const std::string struct_name = "struct " + std::string(shape.name);
    Record record = std::move(defaults);
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::size_t k = 0;
            while (k < fields.size() && fields[k].key != it.key()) {
                ++k;
            }
            if (k == fields.size()) {
                note_unknown_key(shape, it.key());
                continue;
            }
            if (seen[k]) {
                return fail(duplicate_field(fields[k].key));
            }
            if (auto read = fields[k].read(it.value(), record); !read) {
                return fail(std::move(read.error()));
            }
            seen[k] = true;
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].required && !seen[k]) {
                return fail(missing_field(fields[k].key));
            }
        }
        return record;
    }
    if (value.is_array()) {
        // Elements are converted first, as they come; the length is judged after them.
        const std::size_t n = value.size();
        for (std::size_t k = 0; k < n && k < fields.size(); ++k) {
            if (auto read = fields[k].read(value[k], record); !read) {
                return fail(std::move(read.error()));
            }
        }
        if (n < shape.required_positional) {
            return fail(invalid_length(n, struct_name + " with " + std::to_string(fields.size()) +
                                              (fields.size() == 1 ? " element" : " elements")));
        }
        if (n > fields.size()) {
            return fail(invalid_length(n, "fewer elements in array"));
        }
        return record;
    }
    return fail(invalid_type(value, struct_name));
}

} // namespace kestrune::json_read
