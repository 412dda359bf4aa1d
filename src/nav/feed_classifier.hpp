#pragma once

#include "model/nan_optional.hpp"
#include "nav/mag_rule.hpp"
#include "nav/nmea.hpp"
#include "nav/shared_text.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The classifier of every text line read from a navigation or magnetometer feed: what the
// line is, its counters and rejected examples, the calendar day of its time of day, and the
// timed observations made from it. It learns a magnetometer rule from held-back lines when
// none was given.
namespace kestrune {

struct FeedOptions {
    std::optional<std::int64_t> date_hint; // the day assumed before any time is known
    std::optional<MagRule> mag_rule;
    bool no_auto_mag = false; // true: never learn a magnetometer rule
    // A time of day without a date takes the date of the latest sentence that carried one (a
    // live feed, which has no second pass to place its first undated times, never lets a
    // guess from the receive clock outweigh the feed's own date).
    bool times_follow_last_date = false;
};

// A line held back until a magnetometer rule is known, with the time state of the moment it
// was held, so that it is timed as if it had been read then.
struct PendingLine {
    std::optional<double> receive_time;
    std::string line;
    std::string source;
    std::optional<double> held_latest_time;
    std::optional<double> held_clock_offset;
};

// The counters of the last few sentence types, found without a search of the classifier's
// map of them. A copy starts empty: its entries point into the map it came from.
class SentenceCounterCache {
  public:
    SentenceCounterCache() = default;
    SentenceCounterCache(const SentenceCounterCache&) noexcept {}
    SentenceCounterCache& operator=(const SentenceCounterCache&) noexcept {
        entries_ = {};
        return *this;
    }
    ~SentenceCounterCache() = default;

    std::uint64_t& counter(std::map<std::string, std::uint64_t>& sentences,
                           const std::string& type);

  private:
    struct Entry {
        std::uint64_t key = 0; // the type's length and bytes; 0 for none
        std::uint64_t* counter = nullptr;
    };
    std::array<Entry, 8> entries_{};
    std::size_t next_ = 0;
};

// What a line is, worked out from the line alone: the part of classifying that needs no
// classifier, so that many lines can be parsed side by side and then classified in order.
struct ParsedFeedLine {
    enum class Shape : std::uint8_t { Blank, NotSentence, Sentence };
    Shape shape = Shape::Blank;
    std::string_view line; // without line ends; valid while the raw line is
    // Sentences only:
    std::string sentence_type;
    ChecksumState checksum = ChecksumState::Missing;
    bool decoded_type = false;    // a type read for values, neither proprietary nor encapsulated
    std::optional<NmeaData> data; // its values; not looked for behind a bad checksum
    bool no_value = false;        // whole, but every value field empty
};

// Parses into `out`, with `scratch` as the sentence's working storage.
void parse_feed_line(std::string_view raw_line, NmeaSentenceView& scratch, ParsedFeedLine& out);

struct FeedClassifier {
    FeedOptions options;
    std::optional<std::int64_t> first_date_days;
    std::vector<std::string> rejected_samples; // at most 20
    std::uint64_t lines = 0;
    std::map<std::string, std::uint64_t> sentences;
    std::uint64_t checksum_ok = 0;
    std::uint64_t checksum_missing = 0;
    std::uint64_t checksum_bad = 0;
    std::uint64_t partial = 0;
    std::uint64_t without_value = 0; // whole sentences whose value fields are empty
    std::uint64_t mag_lines = 0;
    std::uint64_t other_lines = 0;
    std::optional<double> latest_time;
    std::optional<double> clock_offset;
    std::optional<double> last_dated_time; // of the latest sentence that carried a date
    std::optional<MagRule> active_rule;
    std::vector<PendingLine> pending; // at most 2000
    std::uint64_t next_detect_at = 10;
    std::uint64_t binary_frames = 0; // counted by the caller
    // Whether sentences that give no value become Sentence observations with their line; a
    // reader that keeps only values turns this off and saves a copy of every such line.
    bool keep_sentence_lines = true;
    NmeaSentenceView scratch; // the line being classified, its storage kept from line to line
    ParsedFeedLine parsed;    // the same
    SharedText last_source;   // shared by the observations of consecutive lines of one source
    SentenceCounterCache sentence_counters;
};

FeedClassifier new_feed_classifier(FeedOptions options);

enum class TimeBasis : std::uint8_t {
    Sentence = 0, // the line carried its own time of day
    Receive = 1,  // the receive time, moved onto the sentence clock when the offset is known
    Carried = 2,  // the latest known time; NaN before the feed's first time
};

// "sentence", "receive", "carried".
std::string_view time_basis_text(TimeBasis basis);

namespace obs {
// Absent values are NaN (NanOptional): a decoded log holds millions of these.
struct Fix {
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> satellites;
    NanOptional<float> hdop;
    NanOptional<double> lat;
    NanOptional<double> lon;
    NanOptional<double> altitude_m;
    friend bool operator==(const Fix&, const Fix&) = default;
};
// Headings, depths and temperatures are kept as the sentence decoded them.
using HeadingTrue = nmea::HeadingTrue;
using HeadingMagnetic = nmea::HeadingMagnetic;
using Depth = nmea::Depth;
using WaterTemp = nmea::WaterTemp;
struct Motion {
    NanOptional<double> speed_kn;
    NanOptional<double> course_deg;
    friend bool operator==(const Motion&, const Motion&) = default;
};
struct Mag {
    bool auto_detected = false;
    double field_nt = 0.0;
    NanOptional<double> signal;
    NanOptional<double> depth;
    NanOptional<double> altitude;
    friend bool operator==(const Mag&, const Mag&) = default;
};
// Shared texts keep this kind, the largest otherwise, the size of two pointers.
struct Sentence {
    SharedText sentence_type;
    SharedText line;
    friend bool operator==(const Sentence&, const Sentence&) = default;
};
} // namespace obs

// The kinds in their numbered order (Fix 0 ... Sentence 7) with the values each carries.
using ObservationKind = std::variant<obs::Fix, obs::HeadingTrue, obs::HeadingMagnetic, obs::Motion,
                                     obs::Depth, obs::WaterTemp, obs::Mag, obs::Sentence>;

// Built as {source, kind, time, time_basis}, but laid out so that the basis byte sits in the
// kind's padding: 64 bytes, not 72.
struct FeedObservation {
    FeedObservation() = default;
    FeedObservation(SharedText source_, ObservationKind kind_, double time_ = 0.0,
                    TimeBasis time_basis_ = TimeBasis::Carried) noexcept
        : source(std::move(source_)), time(time_), kind(std::move(kind_)), time_basis(time_basis_) {
    }

    SharedText source;
    double time = 0.0; // Unix seconds; NaN before the feed's first time
    [[no_unique_address]] ObservationKind kind;
    TimeBasis time_basis = TimeBasis::Carried;

    // Two observations that both have no time are alike in that (NaN equals nothing).
    friend bool operator==(const FeedObservation& a, const FeedObservation& b) {
        const bool same_time = a.time == b.time || (std::isnan(a.time) && std::isnan(b.time));
        return same_time && a.source == b.source && a.kind == b.kind &&
               a.time_basis == b.time_basis;
    }
};
static_assert(sizeof(FeedObservation) <= 64);

// Places a time of day on the calendar day given, or else on the day nearest to the latest
// resolved time, the date hint or the receive time, and updates the classifier's clock.
double resolve_time_of_day(FeedClassifier& classifier, double time_of_day,
                           std::optional<std::int64_t> day_number,
                           std::optional<double> receive_time);

// The observations made from one line, in order; counts the line and records rejections.
std::vector<FeedObservation> classify_feed_line(FeedClassifier& classifier, std::string_view line,
                                                std::optional<double> receive_time,
                                                std::string_view source);

// The same, appended to `output`.
void classify_feed_line_into(FeedClassifier& classifier, std::string_view line,
                             std::optional<double> receive_time, std::string_view source,
                             std::vector<FeedObservation>& output);

// classify_feed_line_into for a line parsed beforehand.
void classify_parsed_feed_line(FeedClassifier& classifier, const ParsedFeedLine& parsed,
                               std::optional<double> receive_time, std::string_view source,
                               std::vector<FeedObservation>& output);

// True when the line was read as a magnetometer reading or held back; readings are appended.
bool classify_mag_line(FeedClassifier& classifier, std::string_view line,
                       std::optional<double> receive_time, std::string_view source, bool may_hold,
                       std::vector<FeedObservation>& output);

// End of input: every held line becomes an other line.
void flush_unclassified_lines(FeedClassifier& classifier);

// Records "reason: " and the first 120 characters of the line while fewer than 20 are kept.
void add_rejected_example(FeedClassifier& classifier, std::string_view reason,
                          std::string_view line);

inline constexpr std::string_view kRejectNotNmea = "not NMEA, not a magnetometer line";
inline constexpr std::string_view kRejectBadChecksum = "bad checksum";
inline constexpr std::string_view kRejectPartial = "cut-off or unreadable";

} // namespace kestrune
