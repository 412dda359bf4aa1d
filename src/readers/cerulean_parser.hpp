#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Logs of Blue Robotics Ping protocol messages as Cerulean software records them: Ping1D
// echo-sounder profiles and distances, Ping360 scanning-sonar data and position messages.
namespace kestrune {

// A Ping protocol message's start "BR" at the start of the file.
bool sniff_cerulean(const FileHead& head);
SonarLog read_cerulean(const std::filesystem::path& path);
// The same over a log already in memory.
SonarLog read_cerulean_bytes(ByteSpan bytes);

// The empty log of a failed read.
SonarLog cerulean_error_log(std::string text);

// Ping1D is channel 0, Ping360 channel 1; other ids have no key.
std::vector<ChannelInfo> cerulean_channel_catalog(std::span<const std::uint32_t> ids);

} // namespace kestrune
