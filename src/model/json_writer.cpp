/*
 * Builds JSON text by appending to one string, with a stack of open containers that decides
 * commas, line breaks and indents. Each value, scalar or container, passes before_value(), which
 * places the separator unless key() has just done so. Numbers and literals arrive through raw(),
 * strings through append_json_string(). Inside an object a value needs a key() call first; a
 * missing key or a mismatched end trips check_invariant. Generic trees are walked by recursion
 * over these same calls, so their layout is the same.
 */
#include "model/json_writer.hpp"

#include "model/invariant.hpp"
#include "model/number_text.hpp"

#include <array>

namespace kestrune {

void append_json_string(std::string& out, std::string_view text, JsonEscape escape) {
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because where char is signed a UTF-8 byte from 0x80 up would be negative, pass
        // the c < 0x20 test below and index hex out of range.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            continue;
        }
        // Escaping "<" keeps a closing script tag or a comment opener in the text from being seen
        // by the HTML parser; a JSON parser reads the same character back.
        if (escape == JsonEscape::script) {
            if (c == '<') {
                out += "\\u003c";
                continue;
            }
            // U+2028 and U+2029 are E2 80 A8 / E2 80 A9: line ends inside a script literal.
            if (c == 0xE2 && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                 static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two continuation bytes; the loop's own ++i passes the lead byte.
                i += 2;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    out.push_back('"');
}

std::string json_string(std::string_view text, JsonEscape escape) {
    std::string out;
    append_json_string(out, text, escape);
    return out;
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

// Runs once before each value. After a key the comma and indent are already out, so it only clears
// the flag; at top level there is no container to count in. In an array it writes a comma before
// every element but the first.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) {
        return;
    }
    Level& level = stack_.back();
    check_invariant(!level.object, "JSON object member written without a key");
    if (level.count++ > 0) {
        out_.push_back(',');
    }
    if (layout_ == JsonLayout::pretty) {
        newline_indent(stack_.size());
    }
}

JsonWriter& JsonWriter::key(std::string_view name) {
    // The last condition refuses a second key while the first still waits for its value.
    check_invariant(!stack_.empty() && stack_.back().object && !after_key_,
                    "JSON key outside an object");
    Level& level = stack_.back();
    // Members are counted here and not in before_value(), which returns early after a key, so each
    // is counted once.
    if (level.count++ > 0) {
        out_.push_back(',');
    }
    if (layout_ == JsonLayout::pretty) {
        newline_indent(stack_.size());
    }
    append_json_string(out_, name, escape_);
    out_ += layout_ == JsonLayout::pretty ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    // Pushed only after before_value(), so that the comma, the count and the indent are those of
    // the enclosing container.
    stack_.push_back({true, 0});
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({false, 0});
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    check_invariant(!stack_.empty() && stack_.back().object && !after_key_,
                    "unbalanced JSON object");
    // Read before the pop discards the level. The pop then comes before the indent, so the closing
    // brace lines up with the line that opened it; an empty object stays {} even in pretty layout.
    const bool had_members = stack_.back().count > 0;
    stack_.pop_back();
    if (had_members && layout_ == JsonLayout::pretty) {
        newline_indent(stack_.size());
    }
    out_.push_back('}');
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    // No pending key needs checking: key() refuses arrays, and begin_array() has already cleared
    // the flag of a key before it.
    check_invariant(!stack_.empty() && !stack_.back().object, "unbalanced JSON array");
    const bool had_elements = stack_.back().count > 0;
    stack_.pop_back();
    if (had_elements && layout_ == JsonLayout::pretty) {
        newline_indent(stack_.size());
    }
    out_.push_back(']');
    return *this;
}

// The text goes in unescaped and unchecked and counts as one value, so it must be exactly one
// complete JSON value. A nested document keeps its own layout and is not indented again.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text, escape_);
    return *this;
}

JsonWriter& JsonWriter::f64(double value) {
    return raw(json_f64(value));
}
JsonWriter& JsonWriter::f32(float value) {
    return raw(json_f32(value));
}
JsonWriter& JsonWriter::w32(float value) {
    return raw(json_w32(value));
}
JsonWriter& JsonWriter::boolean(bool value) {
    return raw(value ? "true" : "false");
}
JsonWriter& JsonWriter::null() {
    return raw("null");
}

JsonWriter& JsonWriter::optional_string(const std::optional<std::string>& text) {
    return text ? string(*text) : null();
}
JsonWriter& JsonWriter::optional_f64(std::optional<double> value) {
    return value ? f64(*value) : null();
}
JsonWriter& JsonWriter::optional_f32(std::optional<float> value) {
    return value ? f32(*value) : null();
}

// One body for both tree types: members come out in the container's iteration order, sorted for
// json and as inserted for ordered_json. Each nesting level of the tree costs one level of
// recursion.
template <class Json> void JsonWriter::write_tree(const Json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object:
        begin_object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            key(it.key());
            write_tree(it.value());
        }
        end_object();
        break;
    case nlohmann::json::value_t::array:
        begin_array();
        for (const auto& element : value) {
            write_tree(element);
        }
        end_array();
        break;
    case nlohmann::json::value_t::string:
        string(value.template get_ref<const std::string&>());
        break;
    case nlohmann::json::value_t::boolean:
        boolean(value.template get<bool>());
        break;
    case nlohmann::json::value_t::number_integer:
        integer(value.template get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        integer(value.template get<std::uint64_t>());
        break;
    case nlohmann::json::value_t::number_float:
        f64(value.template get<double>());
        break;
    // Binary and discarded values have no JSON form, so they are written as null, which keeps the
    // key or array position they stand in.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
        null();
        break;
    }
}

JsonWriter& JsonWriter::tree(const nlohmann::json& value) {
    write_tree(value);
    return *this;
}
JsonWriter& JsonWriter::tree(const nlohmann::ordered_json& value) {
    write_tree(value);
    return *this;
}

std::string json_tree_text(const nlohmann::json& value, JsonLayout layout, JsonEscape escape) {
    JsonWriter writer(layout, escape);
    writer.tree(value);
    return writer.take();
}

std::string json_tree_text(const nlohmann::ordered_json& value, JsonLayout layout,
                           JsonEscape escape) {
    JsonWriter writer(layout, escape);
    writer.tree(value);
    return writer.take();
}

} // namespace kestrune
