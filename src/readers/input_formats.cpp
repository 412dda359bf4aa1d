/*
 * Holds the table of input formats and finds the row an input belongs to. The table is built once
 * and then only read, so the references and pointers handed out stay good until the program ends.
 * Detection lets the kinds outside sonar claim a file first, then asks the sonar rows by extension
 * and last by content, with one lazily read head shared by all passes. The two checks at the end
 * turn an unusable input into an error text.
 */
#include "readers/input_formats.hpp"

#include "garmin/garmin_rsd_parser/probe.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "readers/cerulean_parser.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/imagenex_parser.hpp"
#include "readers/input_probe.hpp"
#include "readers/jsf_parser.hpp"
#include "readers/lowrance_parser.hpp"
#include "readers/mag_csv/export.hpp"
#include "readers/multibeam.hpp"
#include "readers/starfish_parser.hpp"
#include "readers/xtf_parser.hpp"

namespace kestrune {
namespace {

ProbeReport probe_garmin(const std::filesystem::path& path) {
    return probe_garmin_file(path);
}

// A row's `read` takes a path and nothing else, so this picks the overload that is called without
// a time zone lookup.
SonarLog read_imagenex_path(const std::filesystem::path& path) {
    return read_imagenex_file(path);
}

SonarLog read_garmin_path(const std::filesystem::path& path) {
    return read_garmin_file(path);
}

// One row a format; what a row leaves out keeps its default (g++ 12 warns about designated
// initializers that leave members out). The sonar rows' order is the order of their content
// tests: the longer and stricter marks first, DVS (which judges the whole file's size) last.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<InputFormat> build_rows() {
    // The sonar rows leave out `kind` and get `InputKind::sonar`; the three rows above them leave
    // out `format` and keep `Unknown`. A row without `extensions`, like the magnetometer and NMEA
    // ones, can be found by content alone. A function left out is a null pointer, so `probe` and
    // `channel_catalog` must be tested before a call.
    return {
        {.kind = InputKind::multibeam,
         .display_name = "Kongsberg KMALL",
         .extensions = {"kmall"},
         .content_test = is_kmall_head},
        {.kind = InputKind::magnetometer,
         .display_name = "Marine Magnetics magnetometer export",
         .content_test = sniff_mag_export},
        {.kind = InputKind::nmea_log, .display_name = "NMEA log", .content_test = probe_input_head},
        {.format = SonarFormat::StarFish,
         .display_name = "Tritech StarFish logdoc",
         .extensions = {"logdoc"},
         .content_test = sniff_starfish,
         .read = read_starfish_file,
         .channel_catalog = starfish_channel_catalog,
         .height_source = HeightSource::first_return,
         .defaults = {.recorded_gain = true, .water_column_without_mosaic = true},
         .sides = {.source = "StarFish channel"}},
        {.format = SonarFormat::Imagenex,
         .display_name = "Imagenex SportScan 81S",
         .extensions = {"81s"},
         .content_test = sniff_81s,
         .read = read_imagenex_path,
         .channel_catalog = imagenex_channel_catalog,
         .height_source = HeightSource::first_return,
         .sides = {.source = "81S channel"}},
        {.format = SonarFormat::GarminRsd,
         .display_name = "Garmin RSD",
         .extensions = {"rsd"},
         .content_test = sniff_garmin_rsd,
         .read = read_garmin_path,
         .probe = probe_garmin,
         .consumer_fishfinder = true,
         .sides = {.source = "RSD beam field"}},
        {.format = SonarFormat::Humminbird,
         .display_name = "Humminbird DAT/SON",
         .extensions = {"dat", "son"},
         .content_test = sniff_humminbird,
         .read = read_humminbird,
         .channel_catalog = humminbird_channel_catalog,
         .consumer_fishfinder = true,
         // Each side is a channel file of its own, B002.SON and B003.SON.
         .sides = {.source = "Humminbird channel", .channel_prefix = "B", .channel_digits = 3}},
        {.format = SonarFormat::LowranceSl2,
         .display_name = "Lowrance SL2",
         .extensions = {"sl2"},
         .content_test = sniff_lowrance_sl2,
         .read = read_lowrance_sl,
         .channel_catalog = lowrance_channel_catalog,
         .consumer_fishfinder = true,
         .stored_8bit_samples = true,
         .sides = {.source = "Lowrance channel type"}},
        {.format = SonarFormat::LowranceSl3,
         .display_name = "Lowrance SL3",
         .extensions = {"sl3"},
         .content_test = sniff_lowrance_sl3,
         .read = read_lowrance_sl,
         .channel_catalog = lowrance_channel_catalog,
         .consumer_fishfinder = true,
         .stored_8bit_samples = true,
         .sides = {.source = "Lowrance channel type"}},
        {.format = SonarFormat::Jsf,
         .display_name = "EdgeTech JSF",
         .extensions = {"jsf"},
         .content_test = sniff_jsf,
         .read = read_jsf,
         .channel_catalog = jsf_channel_catalog},
        // The XTF channel names come from the file's own header.
        {.format = SonarFormat::Xtf,
         .display_name = "Triton XTF",
         .extensions = {"xtf"},
         .content_test = sniff_xtf,
         .read = read_xtf,
         .height_source = HeightSource::altimeter,
         .sides = {.source = "XTF channel info"}},
        {.format = SonarFormat::Cerulean,
         .display_name = "Blue Robotics / Cerulean",
         .extensions = {"svlog"},
         .content_test = sniff_cerulean,
         .read = read_cerulean,
         .channel_catalog = cerulean_channel_catalog},
        {.format = SonarFormat::Dvs,
         .display_name = "DeepVision DVS",
         .extensions = {"dvs"},
         .content_test = sniff_dvs,
         .read = read_dvs,
         .channel_catalog = dvs_channel_catalog,
         .height_source = HeightSource::first_return,
         .sides = {.source = "DVS channel"}},
    };
}
#pragma GCC diagnostic pop

// Plain equality, so both sides must be lower case and without the dot; `lower_extension` and the
// table keep to that. A name that ends in "." matches nothing, as no row lists an empty extension.
bool claims_extension(const InputFormat& row, const std::optional<std::string>& extension) {
    if (!extension) {
        return false;
    }
    for (const std::string_view listed : row.extensions) {
        if (listed == *extension) {
            return true;
        }
    }
    return false;
}

// The head is read once, and only when a row's content test needs it; an unreadable file has
// none and passes no content test.
class LazyHead {
  public:
    // Keeps a reference to the path, which must outlive this object.
    explicit LazyHead(const std::filesystem::path& path) : path_(path) {}

    bool passes(const InputFormat& row) {
        if (!read_) {
            // Set before the read, so a file that cannot be read is tried once and not again for
            // each row.
            read_ = true;
            if (auto head = read_file_head(path_, kInputHeadBytes)) {
                head_ = std::move(*head);
            }
        }
        return head_ && row.content_test != nullptr && row.content_test(*head_);
    }

  private:
    const std::filesystem::path& path_;
    bool read_ = false;
    std::optional<FileHead> head_;
};

} // namespace

std::span<const InputFormat> input_formats() {
    // Built on the first call, which is thread-safe for a local static. Rows must not be added or
    // removed later, since callers hold addresses into the vector.
    static const std::vector<InputFormat> rows = build_rows();
    return rows;
}

const InputFormat& sonar_format_row(SonarFormat format) {
    for (const InputFormat& row : input_formats()) {
        // The kind is tested too because the rows outside sonar carry `Unknown` as their format:
        // without it a request for `Unknown` would return the Kongsberg KMALL row.
        if (row.kind == InputKind::sonar && row.format == format) {
            return row;
        }
    }
    static const InputFormat unknown = [] {
        InputFormat row;
        row.display_name = "Unknown";
        return row;
    }();
    return unknown;
}

std::string_view format_display_name(SonarFormat format) {
    return sonar_format_row(format).display_name;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    // The last dot of ".." is at index 1, so the test for a leading dot below would let it through
    // with an empty extension.
    if (name == "..") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
    // `LINE.7.SL2` goes on and gives "sl2", while `.jsf` and `README` give none.
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return ascii_lowered(extension);
}

const InputFormat* detect_input_format(const std::filesystem::path& path, bool sonar_only) {
    const std::optional<std::string> extension = lower_extension(path);
    LazyHead head(path);
    const std::span<const InputFormat> rows = input_formats();
    // Each of these rows is asked by extension and by content before the next one. Their content
    // thus outranks a sonar extension: an .xtf file that passes only the NMEA test here gets the
    // NMEA row, but the XTF row with `sonar_only`.
    if (!sonar_only) {
        for (const InputFormat& row : rows) {
            if (row.kind != InputKind::sonar &&
                (claims_extension(row, extension) || head.passes(row))) {
                return &row;
            }
        }
    }
    // No content is looked at here, so a listed extension settles the row even when another sonar
    // format's test would pass; with `sonar_only` such a file is not even opened.
    for (const InputFormat& row : rows) {
        if (row.kind == InputKind::sonar && claims_extension(row, extension)) {
            return &row;
        }
    }
    // The first match wins, so the table's order decides between formats whose tests both pass.
    for (const InputFormat& row : rows) {
        if (row.kind == InputKind::sonar && head.passes(row)) {
            return &row;
        }
    }
    return nullptr;
}

Status check_input_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return fail(std::move(file.error()));
    }
    if (file->size() == 0) {
        return fail(std::string(file->zero_size_cause()));
    }
    return {};
}

Status check_named_input(std::string_view name) {
    const std::filesystem::path path{std::string(name)};
    // Asked before the file is opened, so that a missing input gets its own wording instead of the
    // general "Cannot read".
    if (path_is_missing(path)) {
        return fail("File not found: " + std::string(name));
    }
    if (auto checked = check_input_file(path); !checked) {
        return fail("Cannot read " + std::string(name) + ": " + checked.error().full_text());
    }
    return {};
}

} // namespace kestrune
