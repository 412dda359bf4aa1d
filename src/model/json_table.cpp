/*
 * Adapters that give JsonWriter's member functions the free-function shape, value by const
 * reference and then the writer, that a JsonCodec keeps as its write pointer.
 */
#include "model/json_table.hpp"

namespace kestrune::json_form {

void write_bool(const bool& value, JsonWriter& out) {
    out.boolean(value);
}

void write_f64(const double& value, JsonWriter& out) {
    out.f64(value);
}

void write_f32(const float& value, JsonWriter& out) {
    out.f32(value);
}

void write_text(const std::string& value, JsonWriter& out) {
    out.string(value);
}

void write_tree(const nlohmann::json& value, JsonWriter& out) {
    out.tree(value);
}

} // namespace kestrune::json_form
