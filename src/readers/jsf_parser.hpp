#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

// EdgeTech JSF files: sonar data messages become pings, navigation messages fill the
// positions of pings that lack one.
namespace kestrune {

// The message marker 0x1601 at the start of the file.
bool sniff_jsf(const FileHead& head);
SonarLog read_jsf(const std::filesystem::path& path);
// The same over a file already in memory.
SonarLog read_jsf_bytes(ByteSpan bytes);

// The empty log of a failed read.
SonarLog jsf_error_log(std::string text);

// The maker's table by the low 8 bits of the id; "JSF Unknown" beyond it.
std::vector<ChannelInfo> jsf_channel_catalog(std::span<const std::uint32_t> ids);

} // namespace kestrune
