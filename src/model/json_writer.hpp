#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

enum class JsonLayout {
    compact, // no blanks, no line breaks
    pretty,  // two spaces a level, one member or element a line, ": " after names
};

enum class JsonEscape {
    standard, // quote, backslash and control characters
    script,   // also "<", U+2028 and U+2029, for JSON placed inside a <script> or .js file
};

// Appends the JSON string literal of `text` (quotes included). `text` is taken as UTF-8 and
// passed through; only the characters JSON requires (and, in script mode, the ones a page
// script must not see raw) are escaped.
void append_json_string(std::string& out, std::string_view text,
                        JsonEscape escape = JsonEscape::standard);
std::string json_string(std::string_view text, JsonEscape escape = JsonEscape::standard);

// Streaming writer for records written member by member in declaration order. Numbers go
// through the number module: f64() is J64, f32() J32, w32() a float widened (W32).
class JsonWriter {
  public:
    explicit JsonWriter(JsonLayout layout = JsonLayout::compact,
                        JsonEscape escape = JsonEscape::standard)
        : layout_(layout), escape_(escape) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& f64(double value);
    JsonWriter& f32(float value);
    JsonWriter& w32(float value);
    template <std::integral I>
    requires(!std::same_as<I, bool>) JsonWriter& integer(I value) {
        if constexpr (std::is_signed_v<I>) {
            return raw(std::to_string(static_cast<long long>(value)));
        } else {
            return raw(std::to_string(static_cast<unsigned long long>(value)));
        }
    }
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // A value already in JSON form (a number text from the number module, a nested document).
    JsonWriter& raw(std::string_view json);
    // A generic tree: object members in byte order of their names (nlohmann::json's std::map),
    // floats as J64, integers exact.
    JsonWriter& tree(const nlohmann::json& value);
    JsonWriter& tree(const nlohmann::ordered_json& value);

    // Optional values: null when absent.
    JsonWriter& optional_string(const std::optional<std::string>& text);
    JsonWriter& optional_f64(std::optional<double> value);
    JsonWriter& optional_f32(std::optional<float> value);
    template <std::integral I> JsonWriter& optional_integer(std::optional<I> value) {
        return value ? integer(*value) : null();
    }

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    struct Level {
        bool object = false;
        std::size_t count = 0;
    };
    void before_value();
    void newline_indent(std::size_t depth);
    template <class Json> void write_tree(const Json& value);

    JsonLayout layout_;
    JsonEscape escape_;
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// Whole-document helpers for generic trees.
std::string json_tree_text(const nlohmann::json& value, JsonLayout layout = JsonLayout::compact,
                           JsonEscape escape = JsonEscape::standard);
std::string json_tree_text(const nlohmann::ordered_json& value,
                           JsonLayout layout = JsonLayout::compact,
                           JsonEscape escape = JsonEscape::standard);

} // namespace kestrune
