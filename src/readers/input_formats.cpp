#include "readers/input_formats.hpp"

#include "garmin/garmin_rsd_parser/probe.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "readers/cerulean_parser.hpp"
#include "readers/channel_catalogs.hpp"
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

#include <array>

namespace kestrune {
namespace {

constexpr std::array<std::string_view, 1> kKmallExtensions = {"kmall"};
constexpr std::array<std::string_view, 1> kRsdExtensions = {"rsd"};
constexpr std::array<std::string_view, 1> kSl2Extensions = {"sl2"};
constexpr std::array<std::string_view, 1> kSl3Extensions = {"sl3"};
constexpr std::array<std::string_view, 2> kHumminbirdExtensions = {"dat", "son"};
constexpr std::array<std::string_view, 1> kXtfExtensions = {"xtf"};
constexpr std::array<std::string_view, 1> kJsfExtensions = {"jsf"};
constexpr std::array<std::string_view, 1> kDvsExtensions = {"dvs"};
constexpr std::array<std::string_view, 1> kImagenexExtensions = {"81s"};
constexpr std::array<std::string_view, 1> kStarFishExtensions = {"logdoc"};
constexpr std::array<std::string_view, 1> kCeruleanExtensions = {"svlog"};

ProbeReport probe_garmin(const std::filesystem::path& path) {
    return probe_garmin_file(path);
}

InputFormat sonar_row(SonarFormat format, std::span<const std::string_view> extensions,
                      bool (*content_test)(const FileHead&),
                      SonarLog (*read)(const std::filesystem::path&),
                      std::vector<ChannelInfo> (*catalogue)(std::span<const std::uint32_t>)) {
    InputFormat row;
    row.kind = InputKind::sonar;
    row.format = format;
    row.display_name = format_display_name(format);
    row.extensions = extensions;
    row.content_test = content_test;
    row.read = read;
    row.channel_catalogue = catalogue;
    return row;
}

InputFormat other_row(InputKind kind, std::string_view display_name,
                      std::span<const std::string_view> extensions,
                      bool (*content_test)(const FileHead&)) {
    InputFormat row;
    row.kind = kind;
    row.display_name = display_name;
    row.extensions = extensions;
    row.content_test = content_test;
    return row;
}

SonarLog read_imagenex_path(const std::filesystem::path& path) {
    return read_imagenex_file(path);
}

SonarLog read_garmin_path(const std::filesystem::path& path) {
    return read_garmin_file(path);
}

// The sonar rows' order is the order of their content tests: the longer and stricter marks
// first, DVS (which judges the whole file's size) last.
std::vector<InputFormat> build_rows() {
    std::vector<InputFormat> rows;
    rows.push_back(
        other_row(InputKind::multibeam, "Kongsberg KMALL", kKmallExtensions, is_kmall_head));
    rows.push_back(other_row(InputKind::magnetometer, "Marine Magnetics magnetometer export", {},
                             sniff_mag_export));
    rows.push_back(other_row(InputKind::nmea_log, "NMEA log", {}, probe_input_head));
    rows.push_back(sonar_row(SonarFormat::StarFish, kStarFishExtensions, sniff_starfish,
                             read_starfish_file, starfish_channel_catalog));
    rows.push_back(sonar_row(SonarFormat::Imagenex, kImagenexExtensions, sniff_81s,
                             read_imagenex_path, imagenex_channel_catalog));
    InputFormat garmin = sonar_row(SonarFormat::GarminRsd, kRsdExtensions, sniff_garmin_rsd,
                                   read_garmin_path, nullptr);
    garmin.probe = probe_garmin;
    rows.push_back(garmin);
    rows.push_back(sonar_row(SonarFormat::Humminbird, kHumminbirdExtensions, sniff_humminbird,
                             read_humminbird, humminbird_channel_catalog));
    rows.push_back(sonar_row(SonarFormat::LowranceSl2, kSl2Extensions, sniff_lowrance_sl2,
                             read_lowrance_sl, lowrance_channel_catalog));
    rows.push_back(sonar_row(SonarFormat::LowranceSl3, kSl3Extensions, sniff_lowrance_sl3,
                             read_lowrance_sl, lowrance_channel_catalog));
    rows.push_back(
        sonar_row(SonarFormat::Jsf, kJsfExtensions, sniff_jsf, read_jsf, jsf_channel_catalog));
    // The XTF channel names come from the file's own header.
    rows.push_back(sonar_row(SonarFormat::Xtf, kXtfExtensions, sniff_xtf, read_xtf, nullptr));
    rows.push_back(sonar_row(SonarFormat::Cerulean, kCeruleanExtensions, sniff_cerulean,
                             read_cerulean, cerulean_channel_catalog));
    rows.push_back(
        sonar_row(SonarFormat::Dvs, kDvsExtensions, sniff_dvs, read_dvs, dvs_channel_catalog));
    return rows;
}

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
    explicit LazyHead(const std::filesystem::path& path) : path_(path) {}

    bool passes(const InputFormat& row) {
        if (!read_) {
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
    static const std::vector<InputFormat> rows = build_rows();
    return rows;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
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
    if (!sonar_only) {
        for (const InputFormat& row : rows) {
            if (row.kind != InputKind::sonar &&
                (claims_extension(row, extension) || head.passes(row))) {
                return &row;
            }
        }
    }
    for (const InputFormat& row : rows) {
        if (row.kind == InputKind::sonar && claims_extension(row, extension)) {
            return &row;
        }
    }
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
        return fail(std::string(kFileIsEmpty));
    }
    return {};
}

Status check_named_input(std::string_view name) {
    const std::filesystem::path path{std::string(name)};
    if (path_is_missing(path)) {
        return fail("File not found: " + std::string(name));
    }
    if (auto checked = check_input_file(path); !checked) {
        return fail("Cannot read " + std::string(name) + ": " + checked.error().full_text());
    }
    return {};
}

} // namespace kestrune
