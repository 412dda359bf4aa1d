/*
 * Turns text lines into timed observations in two steps. parse_feed_line works from the line alone
 * and keeps no state, so several threads may run it; classify_parsed_feed_line then updates
 * counters, clock state and rule state in the FeedClassifier, and must see the lines one at a time
 * in input order. Lines that are no sentence go to classify_mag_line, which holds them until a
 * magnetometer rule can be detected and then releases them as readings. Once the input ends,
 * flush_unclassified_lines must run so that lines still held are counted as rejected.
 */
#include "nav/feed_classifier.hpp"

#include "nav/nmea.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kestrune {
namespace {

// A whole sentence (its checksum checks) without a digit in any field: only units and
// status letters are left.
bool has_no_value(const NmeaSentenceView& sentence) {
    // Without a checksum that checks, missing digits may just as well mean a line cut short, so
    // such a sentence is left to count as partial.
    if (sentence.checksum != ChecksumState::Ok) {
        return false;
    }
    return std::ranges::none_of(sentence.fields, [](std::string_view field) {
        return std::ranges::any_of(field, [](char c) { return c >= '0' && c <= '9'; });
    });
}

constexpr std::size_t kMaxRejectedSamples = 20;
constexpr std::size_t kExampleChars = 120;
// Bounds the memory spent on lines waiting for a rule. Once this many are held, further lines are
// refused and detection is not tried again, because it runs only after a line is added.
constexpr std::size_t kMaxPendingLines = 2000;
constexpr std::size_t kMaxDetectionSample = 400;
constexpr std::uint64_t kDetectStep = 20;

// Spaces and tabs are not stripped: they may be part of a line's columns.
bool is_line_junk(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

std::string_view strip_line_ends(std::string_view line) {
    while (!line.empty() && is_line_junk(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && is_line_junk(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where
        // the next character starts, so none is split: with count 2, "aéb" (4 bytes) is cut at
        // byte 3, after the two bytes of "é".
        if ((byte & 0xC0) != 0x80) {
            if (chars == count) {
                return text.substr(0, i);
            }
            ++chars;
        }
    }
    return text;
}

// The time of a line that carries no time of day: its receive time on the sentence clock, or
// the latest known time. Before the first time of the feed there is none: such a line's time
// is NaN, which no time span takes. Reads the time state without changing it.
struct UntimedTime {
    double time;
    TimeBasis basis;
};
UntimedTime untimed_time(std::optional<double> receive_time, std::optional<double> latest_time,
                         std::optional<double> clock_offset) {
    // The offset is receive time minus sentence time, as last seen. If a sentence for time 100
    // arrived at 103, the offset is 3 and an untimed line received at 110 gets time 107. Until a
    // timed line sets an offset, the receive time is used unchanged.
    if (receive_time) {
        return {*receive_time - clock_offset.value_or(0.0), TimeBasis::Receive};
    }
    return {latest_time.value_or(std::numeric_limits<double>::quiet_NaN()), TimeBasis::Carried};
}

// The label of a line's observations: the one of the line before when the source is the same,
// so that a file's observations share one.
const SharedText& label_of(FeedClassifier& c, std::string_view source) {
    if (c.last_source != source) {
        c.last_source = SharedText(source);
    }
    return c.last_source;
}

// Leaves latest_time and clock_offset alone, so an untimed line never shifts the times of the
// lines after it.
void add_untimed(FeedClassifier& c, std::string_view source, ObservationKind kind,
                 std::optional<double> receive_time, std::vector<FeedObservation>& out) {
    const UntimedTime t = untimed_time(receive_time, c.latest_time, c.clock_offset);
    out.push_back(FeedObservation{label_of(c, source), std::move(kind), t.time, t.basis});
}

void add_timed(FeedClassifier& c, std::string_view source, ObservationKind kind, double time_of_day,
               std::optional<std::int64_t> day, std::optional<double> receive_time,
               std::vector<FeedObservation>& out) {
    // This call also advances the clock state, so the order in which timed lines are added affects
    // how later ones are dated.
    const double t = resolve_time_of_day(c, time_of_day, day, receive_time);
    out.push_back(FeedObservation{label_of(c, source), std::move(kind), t, TimeBasis::Sentence});
}

// A position report, timed by its own time of day when it has one.
void add_fix(FeedClassifier& c, std::string_view source, const obs::Fix& fix,
             std::optional<double> time_of_day, std::optional<std::int64_t> day,
             std::optional<double> receive_time, std::vector<FeedObservation>& out) {
    if (time_of_day) {
        add_timed(c, source, fix, *time_of_day, day, receive_time, out);
    } else {
        add_untimed(c, source, fix, receive_time, out);
    }
}

void add_observations_from(FeedClassifier& c, const NmeaData& data,
                           std::optional<double> receive_time, std::string_view source,
                           std::vector<FeedObservation>& out) {
    if (const auto* gga = std::get_if<nmea::Gga>(&data)) {
        add_fix(
            c, source,
            obs::Fix{gga->quality, gga->satellites, gga->hdop, gga->lat, gga->lon, gga->altitude_m},
            gga->time_of_day, std::nullopt, receive_time, out);
    } else if (const auto* rmc = std::get_if<nmea::Rmc>(&data)) {
        // The first date found stays; an RMC without a date leaves this empty for a later sentence
        // to fill. decode_feed compares it with the times already placed and uses it as the hint
        // for a second pass.
        if (!c.first_date_days) {
            c.first_date_days = rmc->date_days;
        }
        obs::Fix fix;
        fix.lat = rmc->lat;
        fix.lon = rmc->lon;
        add_fix(c, source, fix, rmc->time_of_day, rmc->date_days, receive_time, out);
        if (rmc->speed_kn || rmc->course_deg) {
            // add_fix has just appended exactly one observation, so back() is this RMC's position.
            // The motion copies its time instead of resolving it again. The new observation is
            // complete before push_back can reallocate the list, so the reference is still valid
            // when it is read.
            const FeedObservation& position = out.back();
            out.push_back(FeedObservation{position.source,
                                          obs::Motion{rmc->speed_kn, rmc->course_deg},
                                          position.time, position.time_basis});
        }
    } else if (const auto* gll = std::get_if<nmea::Gll>(&data)) {
        obs::Fix fix;
        fix.lat = gll->lat;
        fix.lon = gll->lon;
        add_fix(c, source, fix, gll->time_of_day, std::nullopt, receive_time, out);
    } else if (const auto* vtg = std::get_if<nmea::Vtg>(&data)) {
        add_untimed(c, source, obs::Motion{vtg->speed_kn, vtg->course_deg}, receive_time, out);
    } else if (const auto* hdt = std::get_if<nmea::HeadingTrue>(&data)) {
        add_untimed(c, source, *hdt, receive_time, out);
    } else if (const auto* hdm = std::get_if<nmea::HeadingMagnetic>(&data)) {
        add_untimed(c, source, *hdm, receive_time, out);
    } else if (const auto* zda = std::get_if<nmea::Zda>(&data)) {
        if (!c.first_date_days) {
            c.first_date_days = zda->date_days;
        }
        // ZDA gives no observation of its own. It only moves the clock state that dates the lines
        // after it.
        if (zda->time_of_day) {
            resolve_time_of_day(c, *zda->time_of_day, zda->date_days, receive_time);
        }
    } else if (const auto* depth = std::get_if<nmea::Depth>(&data)) {
        add_untimed(c, source, *depth, receive_time, out);
    } else if (const auto* temp = std::get_if<nmea::WaterTemp>(&data)) {
        add_untimed(c, source, *temp, receive_time, out);
    }
}

obs::Mag mag_reading(const MagLineValues& values, bool auto_detected) {
    return obs::Mag{auto_detected, values.field_nt, values.signal, values.depth, values.altitude};
}

// Applies a newly learnt rule to every held line, oldest first, each timed as of its holding.
void release_held_lines(FeedClassifier& c, std::vector<FeedObservation>& output) {
    // The list is taken out of the classifier first, so c.pending is empty again whatever the rule
    // makes of the lines.
    std::vector<PendingLine> held = std::move(c.pending);
    c.pending.clear();
    std::uint64_t readings = 0;
    for (PendingLine& line : held) {
        const auto values = apply_mag_rule(*c.active_rule, line.line);
        if (!values) {
            // While held, the line was counted in `lines` but in no other counter, so its outcome
            // is settled here: a reading or a rejected line.
            ++c.other_lines;
            add_rejected_example(c, kRejectNotNmea, line.line);
            continue;
        }
        ++readings;
        if (values->time_of_day) {
            add_timed(c, line.source, mag_reading(*values, true), *values->time_of_day,
                      std::nullopt, line.receive_time, output);
        } else {
            // The time state saved with the line is used because sentences read since then may
            // have moved the classifier's own.
            const UntimedTime t =
                untimed_time(line.receive_time, line.held_latest_time, line.held_clock_offset);
            output.push_back(FeedObservation{label_of(c, line.source), mag_reading(*values, true),
                                             t.time, t.basis});
        }
    }
    c.mag_lines += readings;
}

} // namespace

// Finds a type's counter without a map lookup when the type was seen recently. Entries point into
// the map, whose nodes stay put when others are inserted, so nothing may be erased from it while
// the cache is in use, and each call must pass the same map.
std::uint64_t& SentenceCounterCache::counter(std::map<std::string, std::uint64_t>& sentences,
                                             const std::string& type) {
    // Length and characters must fit in 64 bits: one byte for the length leaves room for seven
    // characters. Other types go straight to the map.
    if (type.empty() || type.size() > 7) {
        return sentences[type];
    }
    // The length leads the key, so "GGA" becomes 0x03474741 and no key is ever 0.
    std::uint64_t key = type.size();
    for (const char c : type) {
        key = key << 8 | static_cast<unsigned char>(c);
    }
    for (const Entry& entry : entries_) {
        if (entry.key == key) {
            return *entry.counter;
        }
    }
    std::uint64_t& found = sentences[type];
    // Slots are replaced in turn, the oldest entry first, however often it was hit.
    entries_[next_] = Entry{key, &found};
    next_ = (next_ + 1) % entries_.size();
    return found;
}

FeedClassifier new_feed_classifier(FeedOptions options) {
    FeedClassifier c;
    // Copied before options is moved from on the next line. With a rule given here,
    // classify_mag_line never holds lines or runs detection.
    c.active_rule = options.mag_rule;
    c.options = std::move(options);
    return c;
}

std::string_view time_basis_text(TimeBasis basis) {
    switch (basis) {
    case TimeBasis::Sentence:
        return "sentence";
    case TimeBasis::Receive:
        return "receive";
    case TimeBasis::Carried:
        break;
    }
    return "carried";
}

// Places a time of day on a day and returns it in seconds counted from day number 0. With neither
// a date nor any reference the bare time of day is returned, as if on day 0; misplaced_times later
// spots such values.
double resolve_time_of_day(FeedClassifier& c, double time_of_day,
                           std::optional<std::int64_t> day_number,
                           std::optional<double> receive_time) {
    constexpr double kDay = 86400.0;
    double t = time_of_day;
    if (day_number) {
        t = kDay * static_cast<double>(*day_number) + time_of_day;
        c.last_dated_time = t;
    } else {
        std::optional<double> reference;
        // The references are tried in this order and the first one available decides; the receive
        // time comes last.
        if (c.options.times_follow_last_date && c.last_dated_time) {
            reference = c.last_dated_time;
        } else if (c.latest_time) {
            reference = c.latest_time;
        } else if (c.options.date_hint) {
            // Noon of the hinted day, so that times from 00:00 up to the next midnight all lie
            // nearest to that day. 00:00 itself is equally far from the next day's midnight, and
            // the tie goes to the earlier day.
            reference = kDay * static_cast<double>(*c.options.date_hint) + 43200.0;
        } else if (receive_time) {
            reference = *receive_time - c.clock_offset.value_or(0.0);
        }
        if (reference) {
            const double k = std::floor(*reference / kDay);
            // Of the candidate days around the reference, the nearest; the earlier on a tie.
            double best = kDay * (k - 1.0) + time_of_day;
            // Three days are tried so that a time can cross midnight either way. With reference
            // 86390 (ten seconds before midnight) and time of day 5, the candidates are -86395, 5
            // and 86405; the last is only 15 s away and wins.
            for (const double day : {k, k + 1.0}) {
                const double candidate = kDay * day + time_of_day;
                if (std::abs(candidate - *reference) < std::abs(best - *reference)) {
                    best = candidate;
                }
            }
            t = best;
        }
    }
    // Never moves back: a sentence out of order gets its own time, but untimed lines after it
    // still carry the latest one.
    c.latest_time = c.latest_time ? std::max(*c.latest_time, t) : t;
    if (receive_time) {
        c.clock_offset = *receive_time - t;
    }
    return t;
}

// The result can hold observations of earlier lines too: the line that completes the detection of
// a rule releases all those held before it.
std::vector<FeedObservation> classify_feed_line(FeedClassifier& c, std::string_view raw_line,
                                                std::optional<double> receive_time,
                                                std::string_view source) {
    std::vector<FeedObservation> out;
    classify_feed_line_into(c, raw_line, receive_time, source, out);
    return out;
}

// Changes only scratch and out, so threads that each bring their own may run it side by side.
// out.line is a view into raw_line, whose bytes must last until the line has been classified.
void parse_feed_line(std::string_view raw_line, NmeaSentenceView& scratch, ParsedFeedLine& out) {
    out.line = strip_line_ends(raw_line);
    // out is reused from line to line, so old results are cleared. The type, checksum and
    // decoded_type are set only for a sentence and are stale for the other shapes.
    out.data.reset();
    out.no_value = false;
    if (is_blank_text(out.line)) {
        out.shape = ParsedFeedLine::Shape::Blank;
        return;
    }
    NmeaSentenceView& sentence = scratch;
    if (!parse_nmea_sentence_head(out.line, sentence)) {
        out.shape = ParsedFeedLine::Shape::NotSentence;
        return;
    }
    out.shape = ParsedFeedLine::Shape::Sentence;
    out.sentence_type.assign(sentence.sentence_type);
    out.checksum = sentence.checksum;
    out.decoded_type =
        !sentence.proprietary && !sentence.encapsulated && sentence.type != NmeaType::Other;
    // classify_parsed_feed_line does not look at the values of these sentences, so splitting their
    // fields would be wasted work.
    if (out.checksum == ChecksumState::Bad || !out.decoded_type) {
        return;
    }
    // Must come before decoding and has_no_value, which both work on the fields.
    split_nmea_fields(sentence);
    out.data = decode_nmea_sentence(sentence);
    // An instrument with nothing to say still sends whole sentences ("$IIHDT,,T*0C"): they
    // are no fault of the line.
    out.no_value = !out.data && has_no_value(sentence);
}

void classify_parsed_feed_line(FeedClassifier& c, const ParsedFeedLine& parsed,
                               std::optional<double> receive_time, std::string_view source,
                               std::vector<FeedObservation>& out) {
    const std::string_view line = parsed.line;
    switch (parsed.shape) {
    case ParsedFeedLine::Shape::Blank:
        return;
    case ParsedFeedLine::Shape::NotSentence:
        ++c.lines;
        // True also means merely held: such a line is counted later, by release_held_lines or
        // flush_unclassified_lines, so counting it here would count it twice.
        if (!classify_mag_line(c, line, receive_time, source, true, out)) {
            ++c.other_lines;
            add_rejected_example(c, kRejectNotNmea, line);
        }
        return;
    case ParsedFeedLine::Shape::Sentence:
        break;
    }
    ++c.lines;
    ++c.sentence_counters.counter(c.sentences, parsed.sentence_type);
    switch (parsed.checksum) {
    case ChecksumState::Ok:
        ++c.checksum_ok;
        break;
    case ChecksumState::Missing:
        ++c.checksum_missing;
        break;
    // The sentence stays in the count of its type, but its contents are not used, not even by a
    // magnetometer rule.
    case ChecksumState::Bad:
        ++c.checksum_bad;
        add_rejected_example(c, kRejectBadChecksum, line);
        return;
    }
    if (parsed.decoded_type) {
        if (parsed.data) {
            add_observations_from(c, *parsed.data, receive_time, source, out);
        } else if (parsed.no_value) {
            // Kept apart from partial, so it neither adds to the rejected total nor takes up a
            // sample.
            ++c.without_value;
        } else {
            ++c.partial;
            add_rejected_example(c, kRejectPartial, line);
        }
        return;
    }
    // Proprietary, encapsulated and unknown sentences: a magnetometer rule may read them.
    if (classify_mag_line(c, line, receive_time, source, false, out)) {
        return;
    }
    if (c.keep_sentence_lines) {
        add_untimed(c, source, obs::Sentence{parsed.sentence_type, line}, receive_time, out);
    }
}

void classify_feed_line_into(FeedClassifier& c, std::string_view raw_line,
                             std::optional<double> receive_time, std::string_view source,
                             std::vector<FeedObservation>& out) {
    // Both buffers live in the classifier and are reused by every call, which saves allocations
    // but rules out concurrent calls on one classifier.
    parse_feed_line(raw_line, c.scratch, c.parsed);
    classify_parsed_feed_line(c, c.parsed, receive_time, source, out);
}

// Returns true when the line is dealt with, whether read, held or skipped as a comment; on false
// the caller must account for it. Under an active rule lines are read or refused at once. Without
// one, they are held and detection is tried from time to time.
bool classify_mag_line(FeedClassifier& c, std::string_view line, std::optional<double> receive_time,
                       std::string_view source, bool may_hold,
                       std::vector<FeedObservation>& output) {
    if (c.active_rule) {
        const MagRule& rule = *c.active_rule;
        if (rule.sourceLabel && *rule.sourceLabel != source) {
            return false;
        }
        const auto values = apply_mag_rule(rule, line);
        if (!values) {
            return false;
        }
        ++c.mag_lines;
        const obs::Mag reading = mag_reading(*values, rule.autoDetected);
        if (values->time_of_day) {
            add_timed(c, source, reading, *values->time_of_day, std::nullopt, receive_time, output);
        } else {
            add_untimed(c, source, reading, receive_time, output);
        }
        return true;
    }
    if (!may_hold || c.options.no_auto_mag || c.pending.size() >= kMaxPendingLines) {
        return false;
    }
    if (line.starts_with('#')) {
        return true;
    }
    // The text is copied because the caller's view may end with the call. The time state is saved
    // along with it for release_held_lines.
    c.pending.push_back(PendingLine{receive_time, std::string(line), std::string(source),
                                    c.latest_time, c.clock_offset});
    if (c.pending.size() < c.next_detect_at) {
        return true;
    }
    // Raised before the attempt, so a failed detection is not repeated on every line but waits for
    // 20 more.
    c.next_detect_at += kDetectStep;
    // The newest held lines, oldest first, so that a time column reads as advancing.
    const std::size_t first =
        c.pending.size() > kMaxDetectionSample ? c.pending.size() - kMaxDetectionSample : 0;
    std::vector<std::string_view> sample;
    sample.reserve(c.pending.size() - first);
    // With 1000 lines held the sample starts at index 600. The views point into the held strings,
    // so c.pending must not change until detection is done.
    for (std::size_t i = first; i < c.pending.size(); ++i) {
        sample.emplace_back(c.pending[i].line);
    }
    auto rule = detect_mag_rule(sample);
    if (!rule) {
        return true;
    }
    // Must be set before the release, which reads the rule from the classifier. The current line
    // is already among those held, so it is read there with the rest, as are lines older than the
    // sample.
    c.active_rule = std::move(rule);
    release_held_lines(c, output);
    return true;
}

// Held lines have no rule to read them once the input has ended, so they are rejected. Without
// this call they would be missing from other_lines.
void flush_unclassified_lines(FeedClassifier& c) {
    std::vector<PendingLine> held = std::move(c.pending);
    c.pending.clear();
    for (const PendingLine& line : held) {
        ++c.other_lines;
        add_rejected_example(c, kRejectNotNmea, line.line);
    }
}

void add_rejected_example(FeedClassifier& c, std::string_view reason, std::string_view line) {
    // Only the samples are limited; the counters go on. Held lines are added when released or
    // flushed, so samples need not be in input order.
    if (c.rejected_samples.size() >= kMaxRejectedSamples) {
        return;
    }
    std::string example(reason);
    example.append(": ");
    example.append(first_chars(line, kExampleChars));
    c.rejected_samples.push_back(std::move(example));
}

} // namespace kestrune
