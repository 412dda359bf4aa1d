#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small pieces shared by the binary sonar readers.
namespace kestrune {

// Position of the next byte pair (first, second) starting at `from` or later; the last
// position tried is size - 2. None when there is none.
std::optional<std::uint64_t> find_byte_pair(ByteSpan data, std::uint64_t from, std::uint8_t first,
                                            std::uint8_t second);

// 8-bit echo samples widened to 16 bits as byte x 257 (0 -> 0, 255 -> 65535).
SampleList widen_u8_samples(ByteSpan bytes);
// The same, the samples taken from `arena`.
SampleList widen_u8_samples(ByteSpan bytes, SampleArena& arena);

// Clears the fixes that lie far off the track around them (a garbled or foreign fix in a format
// that keeps no check of its own): pings that repeat one position form one fix, and a fix more
// than 150 m from the median of up to ten fixes before and ten after it is a stray; its pings
// are left without a position (0, 0). Returns the number of pings cleared.
std::uint64_t clear_stray_fixes(std::vector<SonarPing>& pings);
// The note a reader adds for `cleared` pings (none for 0), `reader` naming it ("lowrance").
std::optional<std::string> stray_fix_note(std::string_view reader, std::uint64_t cleared);

// The empty log of a failed read.
SonarLog reader_error_log(std::string text);

// The log of a finished walk: pings in file order with their per-channel counts.
SonarLog reader_result_log(std::vector<ChannelInfo> channels, std::vector<SonarPing> pings,
                           std::uint64_t skipped_bytes,
                           std::map<std::uint32_t, std::uint64_t> pings_per_channel);

// Reads the whole file and hands it to `read`; a file that cannot be read (or is not a regular
// file, or is empty) gives the error log with `prefix` followed by the cause.
template <class Read>
SonarLog read_whole_file(const std::filesystem::path& path, std::string_view prefix, Read read) {
    const auto bytes = read_input_file(path);
    if (!bytes) {
        return reader_error_log(std::string(prefix) + bytes.error().full_text());
    }
    return read(bytes->bytes());
}

} // namespace kestrune
