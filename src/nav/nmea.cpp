#include "nav/nmea.hpp"

#include "model/saturating_cast.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Into the fields already there, so that a sentence parsed again and again keeps its storage.
void split_fields(std::string_view rest, std::vector<std::string>& fields) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = rest.find(',', start);
        const std::string_view piece = trim_white_space(
            rest.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (count < fields.size()) {
            fields[count].assign(piece);
        } else {
            fields.emplace_back(piece);
        }
        ++count;
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    fields.resize(count);
}

// Field i of a sentence; a field beyond the end reads as empty.
std::string_view field(const NmeaSentence& s, std::size_t i) {
    return i < s.fields.size() ? std::string_view(s.fields[i]) : std::string_view();
}

std::optional<double> number(const NmeaSentence& s, std::size_t i) {
    return parse_finite(field(s, i));
}

bool is_single_letter(std::string_view text, char upper) {
    return text.size() == 1 && ascii_upper(text[0]) == upper;
}

std::optional<double> angle_in_circle(std::optional<double> value) {
    if (value && *value >= 0.0 && *value <= 360.0) {
        return value;
    }
    return std::nullopt;
}

// A count limited to 0..255 and cut to an integer.
std::optional<std::uint8_t> small_count(std::optional<double> value) {
    if (!value) {
        return std::nullopt;
    }
    return saturating_cast<std::uint8_t>(*value);
}

// A double narrowed to float, out-of-range values becoming infinities rather than undefined.
float narrow_to_float(double value) {
    constexpr double max_float = std::numeric_limits<float>::max();
    if (value > max_float) {
        return std::numeric_limits<float>::infinity();
    }
    if (value < -max_float) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

// Minimum field counts of a sentence without checksum; fewer means it was cut off.
struct TypeRule {
    std::string_view type;
    std::size_t min_fields;
};
constexpr std::array<TypeRule, 12> kDecodedTypes = {{{"GGA", 9},
                                                     {"RMC", 9},
                                                     {"GLL", 4},
                                                     {"VTG", 5},
                                                     {"HDT", 1},
                                                     {"HDM", 1},
                                                     {"HDG", 1},
                                                     {"ZDA", 4},
                                                     {"DBT", 3},
                                                     {"DBS", 3},
                                                     {"DPT", 1},
                                                     {"MTW", 1}}};

const TypeRule* find_type_rule(std::string_view type) {
    for (const TypeRule& rule : kDecodedTypes) {
        if (rule.type == type) {
            return &rule;
        }
    }
    return nullptr;
}

nmea::Gga decode_gga(const NmeaSentence& s) {
    nmea::Gga gga;
    gga.time_of_day = parse_nmea_time(field(s, 0));
    gga.quality = small_count(number(s, 5));
    gga.satellites = small_count(number(s, 6));
    if (const auto hdop = number(s, 7)) {
        gga.hdop = narrow_to_float(*hdop);
    }
    gga.altitude_m = number(s, 8);
    if (!gga.quality || *gga.quality != 0) {
        gga.lat = parse_nmea_coordinate(field(s, 1), field(s, 2), false);
        gga.lon = parse_nmea_coordinate(field(s, 3), field(s, 4), true);
    }
    return gga;
}

// ddmmyy with day 01..31 and month 01..12; yy 80..99 is 19yy, 00..79 is 20yy.
std::optional<std::int64_t> rmc_date(std::string_view text) {
    if (text.size() != 6) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const auto two = [&](std::size_t at) {
        return static_cast<std::uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
    };
    const std::uint32_t day = two(0);
    const std::uint32_t month = two(2);
    const std::uint32_t yy = two(4);
    if (day < 1 || day > 31 || month < 1 || month > 12) {
        return std::nullopt;
    }
    const auto year = static_cast<std::int32_t>(yy >= 80 ? 1900 + yy : 2000 + yy);
    return days_from_civil(year, month, day);
}

nmea::Rmc decode_rmc(const NmeaSentence& s) {
    nmea::Rmc rmc;
    rmc.time_of_day = parse_nmea_time(field(s, 0));
    if (is_single_letter(field(s, 1), 'A')) {
        rmc.lat = parse_nmea_coordinate(field(s, 2), field(s, 3), false);
        rmc.lon = parse_nmea_coordinate(field(s, 4), field(s, 5), true);
    }
    rmc.speed_kn = number(s, 6);
    rmc.course_deg = angle_in_circle(number(s, 7));
    rmc.date_days = rmc_date(field(s, 8));
    return rmc;
}

nmea::Gll decode_gll(const NmeaSentence& s) {
    nmea::Gll gll;
    gll.time_of_day = parse_nmea_time(field(s, 4));
    const bool void_fix = s.fields.size() >= 6 && is_single_letter(field(s, 5), 'V');
    if (!void_fix) {
        gll.lat = parse_nmea_coordinate(field(s, 0), field(s, 1), false);
        gll.lon = parse_nmea_coordinate(field(s, 2), field(s, 3), true);
    }
    return gll;
}

nmea::Vtg decode_vtg(const NmeaSentence& s) {
    nmea::Vtg vtg;
    vtg.course_deg = angle_in_circle(number(s, 0));
    vtg.speed_kn = number(s, 4);
    if (!vtg.speed_kn) {
        if (const auto kmh = number(s, 6)) {
            vtg.speed_kn = *kmh / 1.852;
        }
    }
    return vtg;
}

nmea::Zda decode_zda(const NmeaSentence& s) {
    nmea::Zda zda;
    zda.time_of_day = parse_nmea_time(field(s, 0));
    const auto day = number(s, 1);
    const auto month = number(s, 2);
    const auto year = number(s, 3);
    if (day && month && year) {
        zda.date_days = days_from_date(saturating_cast<std::int32_t>(*year),
                                       saturating_cast<std::uint32_t>(*month),
                                       saturating_cast<std::uint32_t>(*day));
    }
    return zda;
}

std::optional<NmeaData> decode_depth_below(const NmeaSentence& s) {
    if (const auto metres = number(s, 2)) {
        return nmea::Depth{*metres};
    }
    if (const auto feet = number(s, 0)) {
        return nmea::Depth{*feet * 0.3048};
    }
    if (const auto fathoms = number(s, 4)) {
        return nmea::Depth{*fathoms * 1.8288};
    }
    return std::nullopt;
}

} // namespace

std::optional<NmeaSentence> parse_nmea_sentence(std::string_view line) {
    NmeaSentence sentence;
    if (!parse_nmea_sentence_into(line, sentence)) {
        return std::nullopt;
    }
    return sentence;
}

bool parse_nmea_sentence_into(std::string_view line, NmeaSentence& sentence) {
    std::string_view text = trim_white_space(line);
    if (text.empty()) {
        return false;
    }
    if (text.front() == '\\') {
        // A TAG block is skipped unread; the sentence follows its closing backslash directly.
        const std::size_t close = text.find('\\', 1);
        if (close == std::string_view::npos) {
            return false;
        }
        text.remove_prefix(close + 1);
        if (text.empty()) {
            return false;
        }
    }
    const char start = text.front();
    if (start != '$' && start != '!') {
        return false;
    }
    std::string_view body = text.substr(1);

    sentence.encapsulated = start == '!';
    sentence.proprietary = false;
    sentence.checksum = ChecksumState::Missing;
    const std::size_t star = body.rfind('*');
    if (star != std::string_view::npos && body.size() - star - 1 >= 2) {
        const std::string_view digits = trim_white_space(body.substr(star + 1));
        if (digits.size() == 2 && hex_digit_value(digits[0]) >= 0 &&
            hex_digit_value(digits[1]) >= 0) {
            const int expected = hex_digit_value(digits[0]) * 16 + hex_digit_value(digits[1]);
            unsigned sum = 0;
            for (std::size_t i = 0; i < star; ++i) {
                sum ^= static_cast<unsigned char>(body[i]);
            }
            sentence.checksum =
                static_cast<int>(sum) == expected ? ChecksumState::Ok : ChecksumState::Bad;
            body = body.substr(0, star);
        }
    }

    const std::size_t comma = body.find(',');
    const std::string_view address = trim_white_space(body.substr(0, comma));
    if (address.size() < 3) {
        return false;
    }
    for (const char c : address) {
        if (!is_ascii_alnum(c)) {
            return false;
        }
    }
    std::string& upper = sentence.sentence_type;
    upper.assign(address);
    for (char& c : upper) {
        c = ascii_upper(c);
    }
    if (start == '$' && upper.front() == 'P') {
        if (upper.size() == 3) {
            return false;
        }
        sentence.proprietary = true;
    } else {
        if (upper.size() != 5) {
            return false;
        }
        upper.erase(0, 2);
    }
    if (comma != std::string_view::npos) {
        split_fields(body.substr(comma + 1), sentence.fields);
    } else {
        sentence.fields.clear();
    }
    return true;
}

std::optional<NmeaData> decode_nmea_sentence(const NmeaSentence& s) {
    if (s.proprietary || s.encapsulated) {
        return std::nullopt;
    }
    const TypeRule* rule = find_type_rule(s.sentence_type);
    if (rule == nullptr) {
        return std::nullopt;
    }
    if (s.checksum == ChecksumState::Missing && s.fields.size() < rule->min_fields) {
        return std::nullopt;
    }
    const std::string_view type = s.sentence_type;
    if (type == "GGA") {
        return decode_gga(s);
    }
    if (type == "RMC") {
        return decode_rmc(s);
    }
    if (type == "GLL") {
        return decode_gll(s);
    }
    if (type == "VTG") {
        return decode_vtg(s);
    }
    if (type == "HDT" || type == "HDM" || type == "HDG") {
        const auto heading = angle_in_circle(number(s, 0));
        if (!heading) {
            return std::nullopt;
        }
        if (type == "HDT") {
            return nmea::HeadingTrue{*heading};
        }
        return nmea::HeadingMagnetic{*heading};
    }
    if (type == "ZDA") {
        return decode_zda(s);
    }
    if (type == "DBT" || type == "DBS") {
        return decode_depth_below(s);
    }
    if (type == "DPT") {
        // The transducer offset is not added: the depth stays as the sounder reported it.
        if (const auto depth = number(s, 0)) {
            return nmea::Depth{*depth, true};
        }
        return std::nullopt;
    }
    // MTW
    const auto temp = number(s, 0);
    if (!temp) {
        return std::nullopt;
    }
    if (is_single_letter(field(s, 1), 'F')) {
        return nmea::WaterTemp{(*temp - 32.0) / 1.8};
    }
    return nmea::WaterTemp{*temp};
}

std::optional<double> parse_nmea_coordinate(std::string_view value, std::string_view hemisphere,
                                            bool is_longitude) {
    const auto v = parse_finite(value);
    if (!v || *v < 0.0) {
        return std::nullopt;
    }
    const double limit = is_longitude ? 180.0 : 90.0;
    const double degrees = std::floor(*v / 100.0);
    if (degrees > limit) {
        return std::nullopt;
    }
    const double minutes = *v - 100.0 * degrees;
    if (minutes >= 60.0) {
        return std::nullopt;
    }
    const std::string_view h = trim_white_space(hemisphere);
    if (h.size() != 1) {
        return std::nullopt;
    }
    const char letter = ascii_upper(h[0]);
    bool negative = false;
    if (is_longitude ? letter == 'W' : letter == 'S') {
        negative = true;
    } else if (letter != (is_longitude ? 'E' : 'N')) {
        return std::nullopt;
    }
    const double result = degrees + minutes / 60.0;
    if (result > limit) {
        return std::nullopt;
    }
    return negative ? -result : result;
}

bool is_decoded_sentence_type(std::string_view sentence_type) {
    return find_type_rule(sentence_type) != nullptr;
}

} // namespace kestrune
