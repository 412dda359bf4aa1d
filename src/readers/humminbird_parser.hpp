#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Humminbird recordings: a .DAT file beside a folder of per-channel B000.SON .. B004.SON ping
// files, each with an optional B00n.IDX index of record offsets.
namespace kestrune {

// folder/name when it exists as spelled, else the first entry of the folder whose name equals
// `name` with ASCII letters folded to lower case; none when there is none or the folder cannot
// be listed.
std::optional<std::filesystem::path> find_entry_ignore_case(const std::filesystem::path& folder,
                                                            std::string_view name);

// A channel file's index (B00n.IDX) rather than a recording: named .IDX (any case), beside a
// SON file of its name or holding 8-byte entries whose record offsets strictly increase.
bool is_humminbird_index(const std::filesystem::path& path);
// The log of an index opened on its own: the error says which file to open instead.
SonarLog humminbird_index_log();

// A SON ping record's marker C0 DE AB 21 at the start of the file.
bool sniff_humminbird(const FileHead& head);
// The whole reader, given the .DAT file or any file inside the recording folder.
SonarLog read_humminbird(const std::filesystem::path& path);

// The contents of one channel file and its index.
struct HumminbirdChannelFile {
    std::uint32_t number = 0; // 0..4: B000 .. B004
    ByteSpan son;
    std::optional<ByteSpan> idx;
};

// Record offsets of a SON file: the index's when it is usable (entries strictly increasing,
// each on a record marker), otherwise every marker found by scanning.
std::vector<std::uint64_t> humminbird_record_offsets(ByteSpan son, std::optional<ByteSpan> idx);

// The ping of the record at `offset`, or none when the record is cut off or not a ping record.
std::optional<SonarPing> decode_humminbird_record(ByteSpan son, std::uint64_t offset,
                                                  std::uint32_t channel_id);

// Decodes the channel files (in the given order) and cleans positions, ranges, depths and
// headings; the error "Humminbird SON files found but no valid ping records decoded" when no
// ping comes out.
SonarLog humminbird_log_from_files(std::span<const HumminbirdChannelFile> files);

// Replaces positions of pings whose fix jumps further than a boat can move; the number of real
// fixes replaced. Pings without a fix are filled between good fixes but never anchor.
std::uint64_t repair_humminbird_gps_jumps(std::vector<SonarPing>& pings);
// Spreads repeated fixes over time between fix changes and averages over +-1.5 s.
void smooth_humminbird_positions(std::vector<SonarPing>& pings);

// The first sample of the first strong bottom return in the first half of a ping.
std::optional<std::uint64_t> find_bottom_return(std::span<const std::uint16_t> samples);
// Side-scan range from the recording's metres per sample, and missing depths from the bottom
// returns of neighbouring pings.
void apply_humminbird_bottom_return(std::vector<SonarPing>& pings);

// The log of a failed read, with the message.
SonarLog humminbird_error_log(std::string message);

// The maker's table of ids 0 to 4; other ids have no key.
std::vector<ChannelInfo> humminbird_channel_catalog(std::span<const std::uint32_t> ids);

} // namespace kestrune
