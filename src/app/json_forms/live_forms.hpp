#pragma once

#include "model/error.hpp"
#include "model/json_writer.hpp"
#include "nav/mag_rule.hpp"
#include "nav/nmea_live/live_config.hpp"
#include "nav/nmea_live/live_status.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// JSON forms of the live session: the start request the page sends, and the status it polls.
namespace kestrune {

Result<LiveConfig> deserialize_live_config(const nlohmann::json& value);
Result<SourceSpec> deserialize_source_spec(const nlohmann::json& value);
Result<MagRule> deserialize_mag_rule(const nlohmann::json& value);

void serialize_live_status(const LiveStatus& status, JsonWriter& out);
std::string live_status_to_json(const LiveStatus& status);
// The answer of the status command: null when there is no status.
std::string optional_live_status_to_json(const std::optional<LiveStatus>& status);

} // namespace kestrune
