#include "readers/format_dispatcher.hpp"

#include "garmin/garmin_rsd_parser/probe.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "model/text_utf8.hpp"
#include "readers/cerulean_parser.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/imagenex_parser.hpp"
#include "readers/jsf_parser.hpp"
#include "readers/lowrance_parser.hpp"
#include "readers/starfish_parser.hpp"
#include "readers/xtf_parser.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {
namespace {

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    return code ? 0 : size;
}

// The text after the last "." of the file name; none for ".rsd", "..", or a name without ".".
std::optional<std::string> lower_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") {
        return std::nullopt;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    std::string extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) {
        return std::nullopt;
    }
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::optional<SonarFormat> format_from_extension(std::string_view extension) {
    struct Entry {
        std::string_view extension;
        SonarFormat format;
    };
    static constexpr std::array<Entry, 11> table = {{
        {"rsd", SonarFormat::GarminRsd},
        {"sl2", SonarFormat::LowranceSl2},
        {"sl3", SonarFormat::LowranceSl3},
        {"dat", SonarFormat::Humminbird},
        {"son", SonarFormat::Humminbird},
        {"xtf", SonarFormat::Xtf},
        {"jsf", SonarFormat::Jsf},
        {"dvs", SonarFormat::Dvs},
        {"81s", SonarFormat::Imagenex},
        {"logdoc", SonarFormat::StarFish},
        {"svlog", SonarFormat::Cerulean},
    }};
    for (const Entry& e : table) {
        if (e.extension == extension) {
            return e.format;
        }
    }
    return std::nullopt;
}

std::uint16_t u16_le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint16_t u16_be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

SonarFormat format_from_content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return SonarFormat::Unknown;
    }
    std::array<std::uint8_t, 32> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    if (in.bad()) {
        return SonarFormat::Unknown;
    }
    const auto n = static_cast<std::size_t>(in.gcount());
    const std::uint8_t* b = head.data();

    if (n >= 19 && std::memcmp(b, "StarfishScanlineLog", 19) == 0) {
        return SonarFormat::StarFish;
    }
    if (n >= 20 && std::memcmp(b, "81S", 3) == 0) {
        const std::uint16_t size = u16_be(b + 4);
        const std::uint16_t version = u16_be(b + 6);
        if (size >= 113 && size <= 8192 && (version == 0x0201 || version == 0x019D) &&
            parse_81s_date(ByteSpan(b + 8, 12))) {
            return SonarFormat::Imagenex;
        }
    }
    if (n >= 4 && (b[0] == 0x86 || b[0] == 0x87) && b[1] == 0xDA && b[2] == 0xE9 && b[3] == 0xB7) {
        return SonarFormat::GarminRsd;
    }
    if (n >= 4 && b[0] == 0xC0 && b[1] == 0xDE && b[2] == 0xAB && b[3] == 0x21) {
        return SonarFormat::Humminbird;
    }
    const std::uint16_t v = u16_le(b);
    if (n >= 8 && v == 2) {
        return SonarFormat::LowranceSl2;
    }
    if (n >= 8 && v == 3) {
        return SonarFormat::LowranceSl3;
    }
    if (n >= 4 && v == 0x1601) {
        return SonarFormat::Jsf;
    }
    if (n >= 4 && v == 0xFACE) {
        return SonarFormat::Xtf;
    }
    if (n >= 4 && b[0] == 'B' && b[1] == 'R') {
        return SonarFormat::Cerulean;
    }
    return sniff_dvs(ByteSpan(b, n), file_size_or_zero(path)) ? SonarFormat::Dvs
                                                              : SonarFormat::Unknown;
}

} // namespace

ProbeReport describe_other_format(const std::filesystem::path& path) {
    ProbeReport probe;
    probe.file_size = file_size_or_zero(path);
    probe.summary = std::to_string(probe.file_size) + " bytes";
    return probe;
}

SonarFormat detect_sonar_format(const std::filesystem::path& path) {
    if (const auto extension = lower_extension(path)) {
        if (const auto format = format_from_extension(*extension)) {
            return *format;
        }
    }
    return format_from_content(path);
}

OpenedSonarLog open_sonar_log(const std::filesystem::path& path) {
    OpenedSonarLog opened;
    opened.format = detect_sonar_format(path);
    const auto other = [&](SonarLog log) {
        opened.log = std::move(log);
        opened.probe = describe_other_format(path);
    };
    switch (opened.format) {
    case SonarFormat::GarminRsd:
        opened.probe = probe_garmin_file(path);
        opened.log = read_garmin_file(path);
        break;
    case SonarFormat::Unknown:
        opened.probe = probe_garmin_file(path);
        opened.log = unknown_format_log(path);
        break;
    case SonarFormat::LowranceSl2:
    case SonarFormat::LowranceSl3:
        other(read_lowrance_sl(path));
        break;
    case SonarFormat::Humminbird:
        other(read_humminbird(path));
        break;
    case SonarFormat::Xtf:
        other(read_xtf(path));
        break;
    case SonarFormat::Jsf:
        other(read_jsf(path));
        break;
    case SonarFormat::Dvs:
        other(read_dvs(path));
        break;
    case SonarFormat::StarFish:
        other(read_starfish_file(path));
        break;
    case SonarFormat::Imagenex:
        other(read_imagenex_file(path));
        break;
    case SonarFormat::Cerulean:
        other(read_cerulean(path));
        break;
    }
    return opened;
}

} // namespace kestrune
