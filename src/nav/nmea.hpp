#pragma once

#include "nav/mag_rule.hpp"
#include "nav/nmea_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Floor 4, the inputs: NMEA sentences, feeds and live sources.
// NMEA 0183 sentences: the outer grammar of a line (TAG block, start character, checksum,
// address, fields) and the navigation values of the sentence types the system understands.
namespace kestrune {

enum class ChecksumState : std::uint8_t {
    Ok = 0,      // the two hexadecimal digits after the last '*' match the XOR of the body
    Bad = 1,     // two hexadecimal digits that do not match
    Missing = 2, // no '*', or not exactly two hexadecimal digits after the last one
};

struct NmeaSentence {
    // The address without its two talker letters; for a proprietary sentence the whole
    // address, its leading P included. Upper case.
    std::string sentence_type;
    // The comma-separated fields after the address, trimmed; empty fields count.
    std::vector<std::string> fields;
    bool proprietary = false;  // '$' and an address beginning with 'P'
    bool encapsulated = false; // '!'
    ChecksumState checksum = ChecksumState::Missing;
};

// Decoded values. Times of day are seconds since midnight UTC, dates days since 1970-01-01,
// positions signed decimal degrees (north and east positive). Absent stays absent.
namespace nmea {
struct Gga {
    std::optional<double> time_of_day;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> altitude_m;
    std::optional<float> hdop;
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> satellites;
};
struct Rmc {
    std::optional<double> time_of_day;
    std::optional<std::int64_t> date_days;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> speed_kn;
    std::optional<double> course_deg;
};
struct Gll {
    std::optional<double> time_of_day;
    std::optional<double> lat;
    std::optional<double> lon;
};
struct Vtg {
    std::optional<double> course_deg;
    std::optional<double> speed_kn;
};
struct HeadingTrue {
    double heading_deg = 0.0;
    friend bool operator==(const HeadingTrue&, const HeadingTrue&) = default;
};
struct HeadingMagnetic {
    double heading_deg = 0.0;
    friend bool operator==(const HeadingMagnetic&, const HeadingMagnetic&) = default;
};
struct Zda {
    std::optional<double> time_of_day;
    std::optional<std::int64_t> date_days;
};
struct Depth {
    double depth_m = 0.0;
    bool from_dpt = false; // DPT; else DBT or DBS
    friend bool operator==(const Depth&, const Depth&) = default;
};
struct WaterTemp {
    double temp_c = 0.0;
    friend bool operator==(const WaterTemp&, const WaterTemp&) = default;
};
} // namespace nmea

using NmeaData = std::variant<nmea::Gga, nmea::Rmc, nmea::Gll, nmea::Vtg, nmea::HeadingTrue,
                              nmea::HeadingMagnetic, nmea::Zda, nmea::Depth, nmea::WaterTemp>;

// The sentence types that are decoded, as a code; Other for every other type.
enum class NmeaType : std::uint8_t {
    Other,
    Gga,
    Rmc,
    Gll,
    Vtg,
    Hdt,
    Hdm,
    Hdg,
    Zda,
    Dbt,
    Dbs,
    Dpt,
    Mtw
};

// A sentence parsed for reading at once: the fields are views into the line, so the sentence
// is valid only while that line is and until the next parse into it. Parsing into the same
// record again and again keeps its storage, so a sentence costs no allocation.
struct NmeaSentenceView {
    std::string sentence_type; // as in NmeaSentence
    NmeaType type = NmeaType::Other;
    std::vector<std::string_view> fields;
    bool proprietary = false;
    bool encapsulated = false;
    ChecksumState checksum = ChecksumState::Missing;
    // What the fields are split from: the body after the address and its comma.
    std::string_view field_text;
    bool has_fields = false; // the body has a comma
};

// Nothing when the line is not a well-formed sentence; a sentence with a Bad or Missing
// checksum is still returned, with that state.
std::optional<NmeaSentence> parse_nmea_sentence(std::string_view line);
// The same into `sentence`, reusing its storage; false (and `sentence` unspecified) when the
// line is not a sentence.
bool parse_nmea_sentence_into(std::string_view line, NmeaSentence& sentence);
bool parse_nmea_sentence_into(std::string_view line, NmeaSentenceView& sentence);
// The same without splitting the fields, which most unknown sentences never need: `fields` is
// left as it was until split_nmea_fields.
bool parse_nmea_sentence_head(std::string_view line, NmeaSentenceView& sentence);
void split_nmea_fields(NmeaSentenceView& sentence);

// Nothing for proprietary and encapsulated sentences, for types it does not decode, and for
// sentences it cannot read (a sentence without checksum that is cut short, a heading out of
// range, no depth).
std::optional<NmeaData> decode_nmea_sentence(const NmeaSentence& sentence);
std::optional<NmeaData> decode_nmea_sentence(const NmeaSentenceView& sentence);

// One latitude or longitude from ddmm.mmm / dddmm.mmm and its hemisphere letter.
std::optional<double> parse_nmea_coordinate(std::string_view value, std::string_view hemisphere,
                                            bool is_longitude);

// GGA, RMC, GLL, VTG, HDT, HDG, HDM, ZDA, DBT, DBS, DPT, MTW.
bool is_decoded_sentence_type(std::string_view sentence_type);
NmeaType nmea_type_of(std::string_view sentence_type);

} // namespace kestrune
