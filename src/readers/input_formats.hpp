#pragma once

#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Floor 4, the inputs: the format table and the readers. Readers return recordings; they write
// no products.
// Every input the program reads, one row each: what it is, its name for people, the extensions
// that settle it, the test its reader gives for its content, its reader and its channel
// catalogue. Telling an input apart is one walk over these rows.
namespace kestrune {

enum class InputKind : std::uint8_t {
    demo = 0,
    multibeam = 1,    // Kongsberg KMALL
    magnetometer = 2, // Marine Magnetics text or CSV log, or a SQL Server backup of one
    nmea_log = 3,     // NMEA 0183 or feed text lines
    sonar = 4,        // everything else goes to the sonar readers
};

// Where the sensor's height above the bottom comes from in a recording of the format.
enum class HeightSource : std::uint8_t {
    depth_sounder = 0, // the echo sounder's depth below the transducer
    first_return = 1,  // the range of the first bottom return
    altimeter = 2,     // an altimeter's reading
};

// What the run options' format defaults change for a recording of the format.
struct FormatDefaults {
    bool recorded_gain = false; // pictures drawn with the recording's own gain levels
    // A water column that can be tracked is removed also in a run without the mosaic.
    bool water_column_without_mosaic = false;
};

// How the pings of a recording know their wing, as the layout lines name it.
struct ChannelSides {
    // What sets a ping's port or starboard side (its beam_side) in this format.
    std::string_view source = "beam field";
    // How those lines write a channel: the prefix, then the id zero-padded to `digits`.
    std::string_view channel_prefix = "ch";
    std::uint8_t channel_digits = 0;
};

struct InputFormat {
    InputKind kind = InputKind::sonar;
    SonarFormat format = SonarFormat::Unknown; // Unknown for the kinds outside the sonar readers
    std::string_view display_name;
    std::vector<std::string_view> extensions; // lower case, without the "."
    bool (*content_test)(const FileHead& head) = nullptr;
    // The sonar readers; the other kinds have readers of their own result types.
    SonarLog (*read)(const std::filesystem::path& path) = nullptr;
    // A probe run before the reader (Garmin); without one the file's size is described.
    ProbeReport (*probe)(const std::filesystem::path& path) = nullptr;
    // Channel id -> channel, ascending; none where the names come from the file itself.
    std::vector<ChannelInfo> (*channel_catalog)(std::span<const std::uint32_t> ids) = nullptr;
    // A consumer fishfinder's recording: its depths are the echo sounder's, and the pictures put
    // the first bottom return where they say.
    bool consumer_fishfinder = false;
    // The reader keeps 8-bit samples as stored (0 to 255) where the others widen them to 16 bits.
    bool stored_8bit_samples = false;
    HeightSource height_source = HeightSource::depth_sounder;
    FormatDefaults defaults;
    ChannelSides sides;
};

// The row of a sonar format. Unknown, the format of a log no reader named, has a row of its own
// outside the table: display name "Unknown", the defaults of every trait.
const InputFormat& sonar_format_row(SonarFormat format);

// The display name of a sonar format, from its row; "Unknown" for Unknown.
std::string_view format_display_name(SonarFormat format);

// The rows in the order they are asked: first the kinds outside the sonar readers, each by its
// extension or its content, then the sonar formats, all by extension before any by content.
std::span<const InputFormat> input_formats();

// How much of a file the content tests look at.
inline constexpr std::size_t kInputHeadBytes = 131072;

// The text after the last "." of the file name, ASCII letters lowered; none for a name without
// ".", a name whose only "." is its first character, "..", or an extension that is not UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// The row of the input at `path`; none for a file no row claims (a sonar recording of unknown
// format). With `sonar_only` only the sonar rows are asked.
const InputFormat* detect_input_format(const std::filesystem::path& path, bool sonar_only = false);

// Why the input at `path` cannot be read at all, before any reader looks at it: missing, not a
// regular file (a folder, a named pipe, a device, a symlink loop) or empty. The cause alone,
// without the path.
Status check_input_file(const std::filesystem::path& path);

// The same for an input named as the user gave it, in the words the commands show: "File not
// found: " + name when nothing is there, else "Cannot read " + name + ": " + the cause.
Status check_named_input(std::string_view name);

} // namespace kestrune
