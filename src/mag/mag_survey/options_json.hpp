#pragma once

#include "mag/mag_survey/options.hpp"
#include "model/error.hpp"
#include "model/json_writer.hpp"

#include <nlohmann/json.hpp>
#include <string>

// The JSON form of the survey settings: the request's "mag" member and the summary's "options".
namespace kestrune {

// An object (members in any order; a key left out keeps its default) or the positional array.
Result<MagOptions> mag_options_from_json(const nlohmann::json& value);

// Compact, keys in declaration order, enumerations by their words.
void serialize_mag_options(const MagOptions& options, JsonWriter& out);
std::string mag_options_to_json(const MagOptions& options);

} // namespace kestrune
