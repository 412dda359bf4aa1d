#pragma once

#include "model/invariant.hpp"
#include "model/json_reader.hpp"
#include "model/json_writer.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Records whose JSON form is a table of rows. A row names a key, the member it holds and the
// form of the value; the writer and (for requests) the reader work from the same rows, so each
// key and its number form are written once. A row whose form does not match its member's type
// does not compile: a float member cannot be given the 64-bit form, nor a count the float one.
namespace kestrune {

// How a value of one type is read and written. A form that is only ever written has no reader,
// one that is only read (a request record) no writer.
// Whether it has each is kept beside the pointers: the forms built from it at compile time ask
// that, because a function's address compared with null is no constant expression once the
// undefined-behaviour sanitizer keeps null checks of pointers.
template <class T> struct JsonCodec {
    using value_type = T;
    using Reader = Result<T> (*)(const nlohmann::json&);
    using Writer = void (*)(const T&, JsonWriter&);

    Reader read = nullptr;
    Writer write = nullptr;
    bool readable = false;
    bool writable = false;

    constexpr JsonCodec() = default;
    constexpr JsonCodec(Reader reader, Writer writer)
        : read(reader), write(writer), readable(true), writable(true) {}
    constexpr JsonCodec(std::nullptr_t, Writer writer) : write(writer), writable(true) {}
    constexpr JsonCodec(Reader reader, std::nullptr_t) : read(reader), readable(true) {}
};

namespace json_form {

void write_bool(const bool& value, JsonWriter& out);
void write_f64(const double& value, JsonWriter& out);
void write_f32(const float& value, JsonWriter& out);
void write_text(const std::string& value, JsonWriter& out);
void write_tree(const nlohmann::json& value, JsonWriter& out);
template <std::integral I> void write_integer(const I& value, JsonWriter& out) {
    out.integer(value);
}

template <const auto& element> constexpr auto optional_codec() {
    using T = typename std::remove_cvref_t<decltype(element)>::value_type;
    JsonCodec<std::optional<T>> codec;
    if (element.writable) {
        codec.writable = true;
        codec.write = [](const std::optional<T>& value, JsonWriter& out) {
            if (value) {
                element.write(*value, out);
            } else {
                out.null();
            }
        };
    }
    if (element.readable) {
        codec.readable = true;
        codec.read = [](const nlohmann::json& value) -> Result<std::optional<T>> {
            if (value.is_null()) {
                return std::optional<T>();
            }
            auto read = element.read(value);
            if (!read) {
                return fail(std::move(read.error()));
            }
            return std::optional<T>(std::move(*read));
        };
    }
    return codec;
}

template <const auto& element> constexpr auto list_codec() {
    using T = typename std::remove_cvref_t<decltype(element)>::value_type;
    JsonCodec<std::vector<T>> codec;
    if (element.writable) {
        codec.writable = true;
        codec.write = [](const std::vector<T>& items, JsonWriter& out) {
            out.begin_array();
            for (const T& item : items) {
                element.write(item, out);
            }
            out.end_array();
        };
    }
    if (element.readable) {
        codec.readable = true;
        codec.read = [](const nlohmann::json& value) {
            return json_read::read_list<T>(value, element.read);
        };
    }
    return codec;
}

template <class E, const auto& names> constexpr JsonCodec<E> enum_codec() {
    return {[](const nlohmann::json& value) { return json_read::read_enum<E>(value, names); },
            [](const E& value, JsonWriter& out) {
                out.string(checked_at(names, static_cast<std::size_t>(value)));
            }};
}

} // namespace json_form

// A 64-bit float in its shortest round-trip digits, a 32-bit float in its own (0.1f as 0.1, not
// the widened 0.10000000149011612), integers exact; a float that is not finite is written null.
inline constexpr JsonCodec<bool> kBool{json_read::read_bool, json_form::write_bool};
inline constexpr JsonCodec<double> kF64{json_read::read_f64, json_form::write_f64};
inline constexpr JsonCodec<float> kF32{json_read::read_f32, json_form::write_f32};
inline constexpr JsonCodec<std::uint8_t> kU8{json_read::read_u8,
                                             json_form::write_integer<std::uint8_t>};
inline constexpr JsonCodec<std::uint16_t> kU16{json_read::read_u16,
                                               json_form::write_integer<std::uint16_t>};
inline constexpr JsonCodec<std::uint32_t> kU32{json_read::read_u32,
                                               json_form::write_integer<std::uint32_t>};
inline constexpr JsonCodec<std::uint64_t> kU64{json_read::read_u64,
                                               json_form::write_integer<std::uint64_t>};
inline constexpr JsonCodec<std::int32_t> kI32{nullptr, json_form::write_integer<std::int32_t>};
inline constexpr JsonCodec<std::string> kText{json_read::read_string, json_form::write_text};
// A generic tree, object members in byte order of their names.
inline constexpr JsonCodec<nlohmann::json> kTree{nullptr, json_form::write_tree};

// The element's form, or null for none (and none for null when read).
template <const auto& element>
inline constexpr auto kOptional = json_form::optional_codec<element>();
// A JSON array of the elements in list order.
template <const auto& element> inline constexpr auto kList = json_form::list_codec<element>();
// A unit-only enumeration by its words, in declaration order: the string, or when read also an
// object with that one key and a null value.
template <class E, const auto& names>
inline constexpr JsonCodec<E> kEnum = json_form::enum_codec<E, names>();

inline constexpr auto kTextList = kList<kText>;

// One key of a record's object.
template <class Record> struct JsonRow {
    json_read::Field<Record> field; // its key, its reader (none when only written), required
    std::function<void(const Record&, JsonWriter&)> write;
    std::function<bool(const Record&)> written_when; // none: always written

    // The key is written only for the records that pass `test`.
    JsonRow only_when(std::function<bool(const Record&)> test) && {
        written_when = std::move(test);
        return std::move(*this);
    }
};

template <class Record, class T>
JsonRow<Record> row(std::string_view key, T Record::*member, const JsonCodec<T>& codec,
                    bool required = false) {
    JsonRow<Record> out;
    out.field.key = key;
    out.field.required = required;
    if (codec.readable) {
        out.field.read = json_read::field(key, member, codec.read, required).read;
    }
    if (codec.writable) {
        out.write = [member, write = codec.write](const Record& record, JsonWriter& writer) {
            write(record.*member, writer);
        };
    }
    return out;
}

// An optional member whose key is left out when it holds nothing.
template <class Record, class T>
JsonRow<Record> row_skipped_when_absent(std::string_view key, std::optional<T> Record::*member,
                                        const JsonCodec<T>& codec) {
    JsonRow<Record> out;
    out.field.key = key;
    if (codec.readable) {
        out.field.read = [member, read = codec.read](const nlohmann::json& value,
                                                     Record& record) -> Status {
            auto got = read(value);
            if (!got) {
                return fail(std::move(got.error()));
            }
            record.*member = std::move(*got);
            return {};
        };
    }
    if (codec.writable) {
        out.write = [member, write = codec.write](const Record& record, JsonWriter& writer) {
            write(*(record.*member), writer);
        };
    }
    out.written_when = [member](const Record& record) { return (record.*member).has_value(); };
    return out;
}

// A value that the record does not hold as one member: written by `write`, never read.
template <class Record>
JsonRow<Record> written_row(std::string_view key,
                            std::function<void(const Record&, JsonWriter&)> write) {
    JsonRow<Record> out;
    out.field.key = key;
    out.write = std::move(write);
    return out;
}

// The rows of one record in their written (and positional) order.
template <class Record> class JsonTable {
  public:
    // A form that is only written.
    explicit JsonTable(std::vector<JsonRow<Record>> rows) : rows_(std::move(rows)) {
        for (const JsonRow<Record>& each : rows_) {
            check_invariant(each.write != nullptr,
                            "a written JSON form has a writer for every key");
        }
    }

    // A form that is also read: a key left out takes its value from `when_absent`.
    JsonTable(std::vector<JsonRow<Record>> rows, Record when_absent)
        : rows_(std::move(rows)), when_absent_(std::move(when_absent)) {
        for (const JsonRow<Record>& each : rows_) {
            check_invariant(each.field.read != nullptr,
                            "a JSON form that is read has a reader for every key");
            fields_.push_back(each.field);
            writable_ = writable_ && each.write != nullptr;
        }
    }

    void write(const Record& record, JsonWriter& out) const {
        check_invariant(writable_, "a JSON form that is only read is written");
        out.begin_object();
        for (const JsonRow<Record>& each : rows_) {
            if (!each.written_when || each.written_when(record)) {
                out.key(each.field.key);
                each.write(record, out);
            }
        }
        out.end_object();
    }

    // The compact text of one record.
    std::string text(const Record& record) const {
        JsonWriter out;
        write(record, out);
        return out.take();
    }

    // The object form (members in any order) or the positional array form.
    Result<Record> read(const nlohmann::json& value, const json_read::RecordShape& shape) const {
        check_invariant(when_absent_.has_value(), "a JSON form that is only written is read");
        return json_read::read_record<Record>(value, shape, fields_, *when_absent_);
    }

  private:
    std::vector<JsonRow<Record>> rows_;
    std::vector<json_read::Field<Record>> fields_;
    std::optional<Record> when_absent_;
    bool writable_ = true;
};

} // namespace kestrune
