/*
 * Turns one line of NMEA 0183 text into navigation values in two stages, parsing and decoding. The
 * head parser strips an optional TAG block, judges the checksum, checks the address and notes the
 * text after the first comma; splitting that text into fields is a separate step, which has to run
 * before decoding. The decoder then picks a reader by type code, and a field that is missing or
 * unreadable becomes an absent value. One table drives both the type lookup and the length test
 * for sentences without a checksum. The work is done on views into the line; the overloads for
 * owning sentences copy from a view or build one.
 */
#include "nav/nmea.hpp"

#include "model/saturating_cast.hpp"
#include "model/text.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrune {
namespace {

// The value 0..15 of a hexadecimal digit in either case, or -1 for any other character, which the
// checksum parser uses as its test for a digit.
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

// The fields of a sentence: its commas found eight bytes at a time, and the fields trimmed
// only when a byte that may be white space was seen (a control character, a blank or a byte of
// a multi-byte character).
void split_fields(std::string_view rest, std::vector<std::string_view>& fields) {
    fields.clear();
    // Start of the field being collected; add_field moves it past each comma, so commas must be
    // handed over from left to right. "a,,b" gives "a", "" and "b".
    std::size_t start = 0;
    const auto add_field = [&](std::size_t comma) {
        fields.push_back(rest.substr(start, comma - start));
        start = comma + 1;
    };
    std::size_t i = 0;
    bool may_need_trim = false;
    // The byte index is taken from the lowest set bit, which matches text order only on
    // little-endian machines. Others leave i at 0 and let the byte loop below do all the work.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        std::uint64_t blanks = 0;
        for (; i + 8 <= rest.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, rest.data() + i, 8);
            // The high bit of a byte below 0x21, or of a byte that has it already.
            blanks |= ((word - kOnes * 0x21) & ~word) | word;
            // XOR with a word full of commas turns each comma into a zero byte. Clearing the
            // lowest bit each round visits the marks in text order, and a mark in bits 24..31
            // divided by 8 gives byte 3. The loop relies on one mark bit per comma, since a second
            // would add a field twice.
            for (std::uint64_t found = zero_byte_marks(word ^ (kOnes * ',')); found != 0;
                 found &= found - 1) {
                add_field(i + static_cast<std::size_t>(std::countr_zero(found)) / 8);
            }
        }
        may_need_trim = (blanks & kHighs) != 0;
    }
    // Handles the last 0 to 7 bytes, with the same tests for commas and white space as the word
    // loop.
    for (; i < rest.size(); ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        may_need_trim = may_need_trim || byte <= 0x20 || byte >= 0x80;
        if (byte == ',') {
            add_field(i);
        }
    }
    // The text after the last comma is a field too, even when empty: "1," gives two fields and an
    // empty text gives one.
    fields.push_back(rest.substr(start));
    if (may_need_trim) {
        for (std::string_view& field : fields) {
            field = trim_white_space_quick(field);
        }
    }
}

// XOR of the bytes, eight at a time.
unsigned xor_of_bytes(std::string_view bytes) {
    std::uint64_t words = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        words ^= word;
    }
    // Folding the halves together leaves the XOR of all eight byte lanes in the low byte. XOR does
    // not depend on order, so the byte order of the machine does not matter here.
    words ^= words >> 32;
    words ^= words >> 16;
    words ^= words >> 8;
    auto sum = static_cast<unsigned>(words & 0xFF);
    for (; i < bytes.size(); ++i) {
        sum ^= static_cast<unsigned char>(bytes[i]);
    }
    return sum;
}

// Field i of a sentence; a field beyond the end reads as empty.
std::string_view field(const NmeaSentenceView& s, std::size_t i) {
    return i < s.fields.size() ? s.fields[i] : std::string_view();
}

// A field past the end goes through the same parse as an empty one, so the decoders need no length
// checks of their own.
std::optional<double> number(const NmeaSentenceView& s, std::size_t i) {
    return parse_finite(field(s, i));
}

bool is_single_letter(std::string_view text, char upper) {
    return text.size() == 1 && ascii_upper(text[0]) == upper;
}

// Both ends count as valid, and 360 stays 360 rather than becoming 0. Anything outside is dropped,
// not wrapped round.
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
// Three letters as one number, so that a type is found by comparing numbers.
constexpr std::uint32_t packed_type(std::string_view t) {
    // The text must have at least three characters; nmea_type_of checks that first. Going through
    // unsigned char keeps a byte above 0x7F from spreading its sign into the other letters. "GGA"
    // becomes 0x474741.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<unsigned char>(t[2]);
}

struct TypeRule {
    std::uint32_t type;
    NmeaType code;
    std::size_t min_fields;
};
// A type that is not listed here is read as Other and never decoded. The last number applies only
// without a checksum and reaches the last field that matters: 9 for RMC takes in the date at index
// 8, while 4 for GLL covers the position but not the time.
constexpr std::array<TypeRule, 12> kDecodedTypes = {{{packed_type("GGA"), NmeaType::Gga, 9},
                                                     {packed_type("RMC"), NmeaType::Rmc, 9},
                                                     {packed_type("GLL"), NmeaType::Gll, 4},
                                                     {packed_type("VTG"), NmeaType::Vtg, 5},
                                                     {packed_type("HDT"), NmeaType::Hdt, 1},
                                                     {packed_type("HDM"), NmeaType::Hdm, 1},
                                                     {packed_type("HDG"), NmeaType::Hdg, 1},
                                                     {packed_type("ZDA"), NmeaType::Zda, 4},
                                                     {packed_type("DBT"), NmeaType::Dbt, 3},
                                                     {packed_type("DBS"), NmeaType::Dbs, 3},
                                                     {packed_type("DPT"), NmeaType::Dpt, 1},
                                                     {packed_type("MTW"), NmeaType::Mtw, 1}}};

std::size_t min_fields_of(NmeaType code) {
    for (const TypeRule& rule : kDecodedTypes) {
        if (rule.code == code) {
            return rule.min_fields;
        }
    }
    return 0;
}

nmea::Gga decode_gga(const NmeaSentenceView& s) {
    nmea::Gga gga;
    gga.time_of_day = parse_nmea_time(field(s, 0));
    gga.quality = small_count(number(s, 5));
    gga.satellites = small_count(number(s, 6));
    if (const auto hdop = number(s, 7)) {
        gga.hdop = narrow_to_float(*hdop);
    }
    gga.altitude_m = number(s, 8);
    // Quality 0 withholds the position, while time, altitude and the rest are kept. An absent
    // quality does not withhold it.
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
    // With only digits let through, the subtraction in the helper below cannot go negative.
    // "150694" then reads as day 15, month 6, year 1994.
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

nmea::Rmc decode_rmc(const NmeaSentenceView& s) {
    nmea::Rmc rmc;
    rmc.time_of_day = parse_nmea_time(field(s, 0));
    // The position needs an explicit A, so an empty status withholds it too. Time, speed, course
    // and date are read whatever the status says.
    if (is_single_letter(field(s, 1), 'A')) {
        rmc.lat = parse_nmea_coordinate(field(s, 2), field(s, 3), false);
        rmc.lon = parse_nmea_coordinate(field(s, 4), field(s, 5), true);
    }
    rmc.speed_kn = number(s, 6);
    rmc.course_deg = angle_in_circle(number(s, 7));
    rmc.date_days = rmc_date(field(s, 8));
    return rmc;
}

nmea::Gll decode_gll(const NmeaSentenceView& s) {
    nmea::Gll gll;
    gll.time_of_day = parse_nmea_time(field(s, 4));
    // Unlike RMC, only an explicit V withholds the position; a sentence of five fields or fewer
    // has no status and keeps it.
    const bool void_fix = s.fields.size() >= 6 && is_single_letter(field(s, 5), 'V');
    if (!void_fix) {
        gll.lat = parse_nmea_coordinate(field(s, 0), field(s, 1), false);
        gll.lon = parse_nmea_coordinate(field(s, 2), field(s, 3), true);
    }
    return gll;
}

nmea::Vtg decode_vtg(const NmeaSentenceView& s) {
    nmea::Vtg vtg;
    vtg.course_deg = angle_in_circle(number(s, 0));
    vtg.speed_kn = number(s, 4);
    // Knots are preferred, and the km/h field is used only when they cannot be read. A knot is
    // 1.852 km/h, so 18.52 km/h becomes 10 knots.
    if (!vtg.speed_kn) {
        if (const auto kmh = number(s, 6)) {
            vtg.speed_kn = *kmh / 1.852;
        }
    }
    return vtg;
}

nmea::Zda decode_zda(const NmeaSentenceView& s) {
    nmea::Zda zda;
    zda.time_of_day = parse_nmea_time(field(s, 0));
    const auto day = number(s, 1);
    const auto month = number(s, 2);
    const auto year = number(s, 3);
    // The date needs all three parts; without them the time is still returned. The saturating
    // casts keep huge or negative numbers from being an undefined conversion.
    if (day && month && year) {
        zda.date_days = days_from_date(saturating_cast<std::int32_t>(*year),
                                       saturating_cast<std::uint32_t>(*month),
                                       saturating_cast<std::uint32_t>(*day));
    }
    return zda;
}

// The same depth may be given in three units, and the first readable one wins: metres, then feet,
// then fathoms. 10 feet become 3.048 m and 5 fathoms 9.144 m. With none readable there is no
// result at all, rather than a depth of 0.
std::optional<NmeaData> decode_depth_below(const NmeaSentenceView& s) {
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

// Fields are copied into strings, so the result may outlive the line. The sentence is written only
// after the parse has succeeded.
bool parse_nmea_sentence_into(std::string_view line, NmeaSentence& sentence) {
    NmeaSentenceView view;
    if (!parse_nmea_sentence_into(line, view)) {
        return false;
    }
    sentence.sentence_type = std::move(view.sentence_type);
    sentence.fields.assign(view.fields.begin(), view.fields.end());
    sentence.proprietary = view.proprietary;
    sentence.encapsulated = view.encapsulated;
    sentence.checksum = view.checksum;
    return true;
}

bool parse_nmea_sentence_into(std::string_view line, NmeaSentenceView& sentence) {
    if (!parse_nmea_sentence_head(line, sentence)) {
        return false;
    }
    split_nmea_fields(sentence);
    return true;
}

void split_nmea_fields(NmeaSentenceView& sentence) {
    // No comma means no fields at all, whereas a comma with nothing after it means one empty
    // field. Clearing also removes fields left from an earlier parse into the same record.
    if (sentence.has_fields) {
        split_fields(sentence.field_text, sentence.fields);
    } else {
        sentence.fields.clear();
    }
}

bool parse_nmea_sentence_head(std::string_view line, NmeaSentenceView& sentence) {
    std::string_view text = trim_white_space_quick(line);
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

    // The record may be reused, so the flags of the previous sentence are reset before any of them
    // is decided anew.
    sentence.encapsulated = start == '!';
    sentence.proprietary = false;
    sentence.checksum = ChecksumState::Missing;
    const std::size_t star = body.rfind('*');
    // Trimming allows white space after the two digits. If exactly two hexadecimal digits do not
    // remain, the state stays Missing and the star with its tail stays in the body, ending up in
    // the last field.
    if (star != std::string_view::npos && body.size() - star - 1 >= 2) {
        const std::string_view digits = trim_white_space_quick(body.substr(star + 1));
        if (digits.size() == 2 && hex_digit_value(digits[0]) >= 0 &&
            hex_digit_value(digits[1]) >= 0) {
            const int expected = hex_digit_value(digits[0]) * 16 + hex_digit_value(digits[1]);
            // The sum runs over the text between the start character and the star, leaving out
            // both. Digits "4F" stand for 4 * 16 + 15 = 79.
            const unsigned sum = xor_of_bytes(body.substr(0, star));
            sentence.checksum =
                static_cast<int>(sum) == expected ? ChecksumState::Ok : ChecksumState::Bad;
            body = body.substr(0, star);
        }
    }

    const std::size_t comma = body.find(',');
    const std::string_view address = trim_white_space_quick(body.substr(0, comma));
    if (address.size() < 3) {
        return false;
    }
    for (const char c : address) {
        if (!is_ascii_alnum(c)) {
            return false;
        }
    }
    // Only '$' can make a sentence proprietary; an address beginning with P after '!' falls under
    // the five-character rule below.
    const bool proprietary = start == '$' && ascii_upper(address.front()) == 'P';
    if (proprietary) {
        if (address.size() == 3) {
            return false;
        }
        sentence.proprietary = true;
        sentence.sentence_type.assign(address);
    } else {
        // Two talker characters and three of type: "GPGGA" is stored as "GGA".
        if (address.size() != 5) {
            return false;
        }
        sentence.sentence_type.assign(address.substr(2));
    }
    // Must come before the type lookup, which compares with upper-case letters only.
    for (char& c : sentence.sentence_type) {
        c = ascii_upper(c);
    }
    sentence.type = proprietary ? NmeaType::Other : nmea_type_of(sentence.sentence_type);
    sentence.has_fields = comma != std::string_view::npos;
    sentence.field_text = sentence.has_fields ? body.substr(comma + 1) : std::string_view();
    return true;
}

// Builds a temporary view over the strings of the sentence, and looks the type up again because
// the owning form does not store its code. The decoded values hold no views, so nothing refers to
// the temporary afterwards.
std::optional<NmeaData> decode_nmea_sentence(const NmeaSentence& s) {
    NmeaSentenceView view;
    view.sentence_type = s.sentence_type;
    view.type = s.proprietary ? NmeaType::Other : nmea_type_of(s.sentence_type);
    view.fields.assign(s.fields.begin(), s.fields.end());
    view.proprietary = s.proprietary;
    view.encapsulated = s.encapsulated;
    view.checksum = s.checksum;
    return decode_nmea_sentence(view);
}

// The fields must have been split already; after parse_nmea_sentence_head alone they are still
// those of an earlier sentence or empty. A Bad checksum does not stop decoding, so a caller that
// minds must look at the state itself.
std::optional<NmeaData> decode_nmea_sentence(const NmeaSentenceView& s) {
    if (s.proprietary || s.encapsulated || s.type == NmeaType::Other) {
        return std::nullopt;
    }
    // Without a checksum, a low field count is the only sign of a line that was cut off. With one
    // present, short sentences are decoded and their missing fields stay absent.
    if (s.checksum == ChecksumState::Missing && s.fields.size() < min_fields_of(s.type)) {
        return std::nullopt;
    }
    switch (s.type) {
    case NmeaType::Gga:
        return decode_gga(s);
    case NmeaType::Rmc:
        return decode_rmc(s);
    case NmeaType::Gll:
        return decode_gll(s);
    case NmeaType::Vtg:
        return decode_vtg(s);
    case NmeaType::Hdt:
    case NmeaType::Hdm:
    case NmeaType::Hdg: {
        const auto heading = angle_in_circle(number(s, 0));
        if (!heading) {
            return std::nullopt;
        }
        if (s.type == NmeaType::Hdt) {
            return nmea::HeadingTrue{*heading};
        }
        // HDM and HDG both end here. Only the first field is read, so no deviation or variation is
        // applied to an HDG heading.
        return nmea::HeadingMagnetic{*heading};
    }
    case NmeaType::Zda:
        return decode_zda(s);
    case NmeaType::Dbt:
    case NmeaType::Dbs:
        return decode_depth_below(s);
    case NmeaType::Dpt:
        // The transducer offset is not added: the depth stays as the sounder reported it.
        if (const auto depth = number(s, 0)) {
            return nmea::Depth{*depth, true};
        }
        return std::nullopt;
    // Leaves the switch for the temperature code below, which no other type reaches.
    case NmeaType::Mtw:
        break;
    case NmeaType::Other:
        return std::nullopt;
    }
    const auto temp = number(s, 0);
    if (!temp) {
        return std::nullopt;
    }
    // Only an explicit F converts, so 50 F becomes 10 degrees Celsius. A missing or different unit
    // is taken as Celsius.
    if (is_single_letter(field(s, 1), 'F')) {
        return nmea::WaterTemp{(*temp - 32.0) / 1.8};
    }
    return nmea::WaterTemp{*temp};
}

std::optional<double> parse_nmea_coordinate(std::string_view value, std::string_view hemisphere,
                                            bool is_longitude) {
    const auto v = parse_finite(value);
    // The sign comes from the hemisphere letter alone, so a negative number is refused.
    if (!v || *v < 0.0) {
        return std::nullopt;
    }
    const double limit = is_longitude ? 180.0 : 90.0;
    // Degrees are the hundreds of the number, so leading zeros make no difference. 4807.038 splits
    // into 48 degrees and 7.038 minutes, giving 48.1173.
    const double degrees = std::floor(*v / 100.0);
    if (degrees > limit) {
        return std::nullopt;
    }
    const double minutes = *v - 100.0 * degrees;
    if (minutes >= 60.0) {
        return std::nullopt;
    }
    const std::string_view h = trim_white_space_quick(hemisphere);
    if (h.size() != 1) {
        return std::nullopt;
    }
    const char letter = ascii_upper(h[0]);
    bool negative = false;
    // The letter must belong to the axis: E or W for a longitude, N or S for a latitude, in either
    // case. Without a valid letter there is no value, since the sign would be unknown.
    if (is_longitude ? letter == 'W' : letter == 'S') {
        negative = true;
    } else if (letter != (is_longitude ? 'E' : 'N')) {
        return std::nullopt;
    }
    const double result = degrees + minutes / 60.0;
    // The earlier test looked at whole degrees only. A latitude of 9030.0 passes it with 90 but
    // comes to 90.5 here and is refused.
    if (result > limit) {
        return std::nullopt;
    }
    return negative ? -result : result;
}

bool is_decoded_sentence_type(std::string_view sentence_type) {
    return nmea_type_of(sentence_type) != NmeaType::Other;
}

NmeaType nmea_type_of(std::string_view sentence_type) {
    // The length test protects packed_type, which reads three characters unchecked. Letters are
    // compared as given, so a lower-case type yields Other.
    if (sentence_type.size() != 3) {
        return NmeaType::Other;
    }
    const std::uint32_t wanted = packed_type(sentence_type);
    for (const TypeRule& rule : kDecodedTypes) {
        if (rule.type == wanted) {
            return rule.code;
        }
    }
    return NmeaType::Other;
}

} // namespace kestrune
