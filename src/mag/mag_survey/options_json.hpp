#pragma once

#include "mag/mag_survey/options.hpp"
#include "model/json_writer.hpp"

#include <string>

// The JSON form of the survey settings: the page's request field and the summary's "options".
namespace kestrune {

// Compact, keys in declaration order, enumerations by their words.
void serialize_mag_options(const MagOptions& options, JsonWriter& out);
std::string mag_options_to_json(const MagOptions& options);

} // namespace kestrune
