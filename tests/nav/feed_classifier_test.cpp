/*
 * Checks how single lines of text turn into observations and counters. A classifier is built from
 * options, fed lines in order through classify, and then judged by the observations it returns and
 * by its public state. Call order matters, because the classifier carries the first date, the
 * latest time, the receive clock offset, held lines and a learnt magnetometer rule from one call
 * to the next. Lines that are not NMEA can wait in pending until a detection or a flush settles
 * them, so their counters move later than the line count.
 */
#include "fixtures/nmea_builder.hpp"
#include "nav/feed_classifier.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::nmea_sentence;
using fixtures::NmeaChecksum;
using namespace std::string_literals;

constexpr double kMarch1 = 1709251200.0; // 2024-03-01T00:00:00Z
constexpr std::int64_t kMarch1Days = 19783;

// Without a receive time a line can be timed only by its own clock fields or by the latest time
// the classifier has seen, so tests that need TimeBasis::Receive pass one explicitly.
std::vector<FeedObservation> classify(FeedClassifier& c, std::string_view line,
                                      std::optional<double> receive = std::nullopt,
                                      std::string_view source = "gps") {
    return classify_feed_line(c, line, receive, source);
}

TEST(ClassifyFeedLine, BlankLinesAreNotCounted) {
    FeedClassifier c = new_feed_classifier({});
    // The set goes beyond ASCII spaces: U+3000 is a wide space encoded in three bytes, so a check
    // made byte by byte for ASCII blanks would take it for text and count the line.
    for (const char* blank : {"", "   ", "\r\r\r", "\u3000\t"}) {
        EXPECT_TRUE(classify(c, blank).empty());
    }
    EXPECT_TRUE(classify(c, std::string_view("\0 \n", 3)).empty());
    EXPECT_EQ(c.lines, 0U);
    EXPECT_EQ(c.other_lines, 0U);
}

TEST(ClassifyFeedLine, CountersPerLineKind) {
    // Each row expects exactly one of ok, missing, bad or other, while partial comes on top of a
    // checksum state: the GGA cut after 08 expects missing 1 and partial 1. The default of 0 for
    // without_value lets rows that expect none leave it out.
    struct Case {
        std::string line;
        const char* type; // counted under this sentence type, or nullptr
        std::uint64_t ok, missing, bad, partial, other;
        std::size_t observations;
        const char* example; // start of the rejected example, or nullptr
        std::uint64_t without_value = 0;
    };
    // A matching checksum does not make a value usable: heading 400.0 is counted as ok and as
    // partial, and gives no observation. A bad checksum leaves partial at 0. The last row has line
    // ends and a zero byte around the sentence, which still passes its checksum.
    const Case cases[] = {
        {nmea_sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), "GGA", 1,
         0, 0, 0, 0, 1, nullptr},
        {nmea_sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                       NmeaChecksum::wrong),
         "GGA", 0, 0, 1, 0, 0, 0, "bad checksum: $GPGGA,123519"},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08", "GGA", 0, 1, 0, 1, 0, 0,
         "cut-off or unreadable: $GPGGA"},
        {nmea_sentence("GPHDT,400.0,T"), "HDT", 1, 0, 0, 1, 0, 0, "cut-off or unreadable"},
        // Whole sentences without a value are valid, counted on their own and not rejected;
        // without a checksum nothing shows that the line is whole.
        {nmea_sentence("IIHDT,,T"), "HDT", 1, 0, 0, 0, 0, 0, nullptr, 1},
        {nmea_sentence("SDDBT,,f,,M,,F"), "DBT", 1, 0, 0, 0, 0, 0, nullptr, 1},
        {"$IIHDT,,T", "HDT", 0, 1, 0, 1, 0, 0, "cut-off or unreadable"},
        {"$GPXDR,C,19.5,C,AIR", "XDR", 0, 1, 0, 0, 0, 1, nullptr},
        {"$PGRMZ,246,f,3*1B", "PGRMZ", 1, 0, 0, 0, 0, 1, nullptr},
        {"!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26", "VDM", 1, 0, 0, 0, 0, 1, nullptr},
        {"hello world", nullptr, 0, 0, 0, 0, 1, 0, "not NMEA, not a magnetometer line: hello"},
        {"\r\n\0$GPHDT,274.1,T*35\r"s, "HDT", 1, 0, 0, 0, 0, 1, nullptr},
    };
    for (const auto& k : cases) {
        FeedOptions options;
        // Learning is off so that hello world is settled within the call; with it on, the line
        // would wait in pending and other_lines would still be 0 here.
        options.no_auto_mag = true;
        FeedClassifier c = new_feed_classifier(options);
        const auto observations = classify(c, k.line);
        SCOPED_TRACE(k.line);
        EXPECT_EQ(c.lines, 1U);
        if (k.type != nullptr) {
            EXPECT_EQ(c.sentences, (std::map<std::string, std::uint64_t>{{k.type, 1}}));
        } else {
            EXPECT_TRUE(c.sentences.empty());
        }
        EXPECT_EQ(c.checksum_ok, k.ok);
        EXPECT_EQ(c.checksum_missing, k.missing);
        EXPECT_EQ(c.checksum_bad, k.bad);
        EXPECT_EQ(c.partial, k.partial);
        EXPECT_EQ(c.without_value, k.without_value);
        EXPECT_EQ(c.other_lines, k.other);
        EXPECT_EQ(observations.size(), k.observations);
        if (k.example != nullptr) {
            ASSERT_EQ(c.rejected_samples.size(), 1U);
            EXPECT_TRUE(c.rejected_samples[0].starts_with(k.example)) << c.rejected_samples[0];
        } else {
            EXPECT_TRUE(c.rejected_samples.empty());
        }
    }
}

TEST(ClassifyFeedLine, UnknownSentencesBecomeSentenceObservations) {
    FeedClassifier c = new_feed_classifier({});
    const auto out = classify(c, "$GPXDR,C,19.5,C,AIR", kMarch1 + 5.0);
    ASSERT_EQ(out.size(), 1U);
    const auto& sentence = std::get<obs::Sentence>(out[0].kind);
    EXPECT_EQ(sentence.sentence_type, "XDR");
    EXPECT_EQ(sentence.line, "$GPXDR,C,19.5,C,AIR");
    EXPECT_EQ(out[0].time_basis, TimeBasis::Receive);
    EXPECT_EQ(out[0].time, kMarch1 + 5.0);
}

TEST(ClassifyFeedLine, RmcGivesFixAndMotionAndTheFirstDate) {
    FeedClassifier c = new_feed_classifier({});
    const auto out =
        classify(c, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,290224,003.1,W", {}, "nav");
    ASSERT_EQ(out.size(), 2U);
    const auto& fix = std::get<obs::Fix>(out[0].kind);
    // 4807.038 is degrees and minutes run together: 48 + 7.038 / 60 = 48.1173. The division is
    // inexact in binary, hence the tolerance.
    EXPECT_NEAR(*fix.lat, 48.1173, 1e-12);
    EXPECT_FALSE(fix.quality);
    EXPECT_FALSE(fix.hdop);
    const auto& motion = std::get<obs::Motion>(out[1].kind);
    EXPECT_EQ(motion.speed_kn, 22.4);
    EXPECT_EQ(motion.course_deg, 84.4);
    // 290224 is 2024-02-29, day 19782, and 12:35:19 is 12 * 3600 + 35 * 60 + 19 = 45319 seconds
    // into it. Both observations of the line must carry that one time.
    const double expected = 19782 * 86400.0 + 45319.0;
    for (const auto& o : out) {
        EXPECT_EQ(o.time, expected);
        EXPECT_EQ(o.time_basis, TimeBasis::Sentence);
        EXPECT_EQ(o.source, "nav");
    }
    EXPECT_EQ(c.first_date_days, 19782);

    // A later date does not replace the first one; no speed and course: no Motion.
    const auto bare = classify(c, "$GPRMC,123520,A,4807.038,N,01131.000,E,,,010324,,");
    ASSERT_EQ(bare.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<obs::Fix>(bare[0].kind));
    EXPECT_EQ(c.first_date_days, 19782);

    // VTG with empty fields still yields a Motion.
    const auto vtg = classify(c, "$GPVTG,,T,,M,,N,,K");
    ASSERT_EQ(vtg.size(), 1U);
    const auto& empty_motion = std::get<obs::Motion>(vtg[0].kind);
    EXPECT_FALSE(empty_motion.speed_kn);
    EXPECT_FALSE(empty_motion.course_deg);
}

TEST(ClassifyFeedLine, ZdaSetsTheClockAndLaterLinesCarryIt) {
    FeedClassifier c = new_feed_classifier({});
    // ZDA returns no observation here and works through state alone: 10:36:07 on 2021-03-06 gives
    // day 18692 and second 36000 + 2160 + 7 = 38167, which the VTG below, having no time of its
    // own, then takes over.
    EXPECT_TRUE(classify(c, "$GNZDA,103607.00,06,03,2021,00,00*7F").empty());
    EXPECT_EQ(c.first_date_days, 18692);
    const double zda_time = 18692 * 86400.0 + 38167.0;
    EXPECT_EQ(c.latest_time, zda_time);
    const auto vtg = classify(c, "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
    ASSERT_EQ(vtg.size(), 1U);
    EXPECT_EQ(vtg[0].time_basis, TimeBasis::Carried);
    EXPECT_EQ(vtg[0].time, zda_time);

    // Before the feed's first time a line has no time at all, not 1970-01-01.
    FeedClassifier nothing = new_feed_classifier({});
    const auto carried = classify(nothing, "$GPHDT,274.1,T*35");
    EXPECT_TRUE(std::isnan(carried[0].time));
    EXPECT_EQ(carried[0].time_basis, TimeBasis::Carried);
}

TEST(ClassifyFeedLine, ReceiveTimesMoveOntoTheSentenceClock) {
    FeedClassifier c = new_feed_classifier({});
    // The receiver's clock runs 2.5 s ahead of the GPS time.
    const auto gga = classify(c, "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,",
                              kMarch1 + 43202.5);
    EXPECT_EQ(gga[0].time, kMarch1 + 43200.0);
    // The offset is receive time minus sentence time, 43202.5 - 43200 = 2.5. It is later
    // subtracted from the receive time of lines without a clock: the heading received at 43203.0
    // lands on 43200.5.
    EXPECT_EQ(c.clock_offset, 2.5);
    const auto hdt = classify(c, "$GPHDT,274.1,T*35", kMarch1 + 43203.0);
    ASSERT_EQ(hdt.size(), 1U);
    EXPECT_EQ(hdt[0].time_basis, TimeBasis::Receive);
    EXPECT_EQ(hdt[0].time, kMarch1 + 43200.5);
    EXPECT_EQ(std::get<obs::HeadingTrue>(hdt[0].kind).heading_deg, 274.1);
}

TEST(ClassifyFeedLine, RejectedExamplesAreBounded) {
    FeedOptions options;
    options.no_auto_mag = true;
    FeedClassifier c = new_feed_classifier(options);
    const std::string long_line = "x" + std::string(150, 'y') + "\u00E9" + std::string(150, 'z');
    classify(c, long_line);
    for (int i = 0; i < 25; ++i) {
        classify(c, fmt::format("junk {}", i));
    }
    EXPECT_EQ(c.other_lines, 26U);
    ASSERT_EQ(c.rejected_samples.size(), 20U);
    EXPECT_EQ(c.rejected_samples[0],
              "not NMEA, not a magnetometer line: x" + std::string(119, 'y'));
    // Samples stop at 20 while the counter runs on: the long line takes the first place and junk 0
    // to junk 18 the other 19, leaving junk 19 to junk 24 counted but not kept.
    EXPECT_EQ(c.rejected_samples[19], "not NMEA, not a magnetometer line: junk 18");

    // Cutting counts characters, never splitting one.
    FeedClassifier wide = new_feed_classifier(options);
    // Each of these letters takes two bytes in UTF-8, so 120 kept characters are 240 bytes; a cut
    // at 120 bytes would keep only 60 of them.
    std::string accents;
    for (int i = 0; i < 130; ++i) {
        accents += "\u00E9";
    }
    classify(wide, accents);
    std::string expected = "not NMEA, not a magnetometer line: ";
    for (int i = 0; i < 120; ++i) {
        expected += "\u00E9";
    }
    EXPECT_EQ(wide.rejected_samples[0], expected);
}

// Readings of an unknown magnetometer: field, hhmmss.s time, signal.
std::string mag_line(int i) {
    // The field grows with the square of i, so the steps between readings keep changing, while the
    // time rises by one second a line and the signal cycles through 80 to 84. For i = 3 the field
    // is 48123.45 + 0.37 * 9 = 48126.78, at 12:00:03 with signal 83.
    return fixtures::mag_csv_line(48123.45 + 0.37 * i * i, kMarch1 + 43200.0 + i, 80 + i % 5);
}

TEST(ClassifyMagLine, TenthLineTriggersDetectionAndReleasesAll) {
    FeedClassifier c = new_feed_classifier({});
    for (int i = 0; i < 9; ++i) {
        EXPECT_TRUE(classify(c, mag_line(i), kMarch1 + 43200.0 + i, "mag1").empty());
    }
    // Held lines raise lines at once but neither mag_lines nor other_lines, since it is still open
    // which of the two they belong to.
    EXPECT_EQ(c.mag_lines, 0U);
    EXPECT_EQ(c.other_lines, 0U);
    EXPECT_EQ(c.lines, 9U);
    EXPECT_EQ(c.pending.size(), 9U);

    const auto released = classify(c, mag_line(9), kMarch1 + 43209.0, "mag1");
    ASSERT_EQ(released.size(), 10U);
    EXPECT_EQ(c.mag_lines, 10U);
    EXPECT_TRUE(c.pending.empty());
    ASSERT_TRUE(c.active_rule);
    EXPECT_TRUE(c.active_rule->autoDetected);
    EXPECT_EQ(c.active_rule->timeField, 1U);
    for (int i = 0; i < 10; ++i) {
        const auto& reading = std::get<obs::Mag>(released[i].kind);
        EXPECT_TRUE(reading.auto_detected);
        EXPECT_DOUBLE_EQ(reading.field_nt, 48123.45 + 0.37 * i * i);
        EXPECT_EQ(released[i].time, kMarch1 + 43200.0 + i);
        EXPECT_EQ(released[i].time_basis, TimeBasis::Sentence);
        EXPECT_EQ(released[i].source, "mag1");
    }
    // Later lines are read at once.
    const auto next = classify(c, mag_line(10), kMarch1 + 43210.0, "mag1");
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(c.mag_lines, 11U);
}

TEST(ClassifyMagLine, HeldUntimedLinesKeepTheTimeOfTheirHolding) {
    FeedClassifier c = new_feed_classifier({});
    // Readings without a time column, slower than one a second, arriving while a GPS runs.
    std::vector<double> latest_when_held;
    // After the loop this holds the result of the tenth call alone. The last GGA says 12:00:27,
    // and readings stamped on release would all get that time instead of 12:00:00, 12:00:03 and so
    // on.
    std::vector<FeedObservation> released;
    for (int i = 0; i < 10; ++i) {
        classify(c, fmt::format("$GPGGA,{},4807.038,N,01131.000,E,1,08,0.9,1.0,M,,M,,",
                                fixtures::nmea_time_text(kMarch1 + 43200.0 + 3 * i)));
        latest_when_held.push_back(*c.latest_time);
        // The tenth reading completes the detection and returns all ten.
        released = classify(c, fmt::format("{:.2f} {}", 48123.45 + 0.37 * i * i, 70 + i));
    }
    ASSERT_EQ(released.size(), 10U);
    for (std::size_t i = 0; i < released.size(); ++i) {
        EXPECT_EQ(released[i].time_basis, TimeBasis::Carried);
        EXPECT_EQ(released[i].time, latest_when_held[i]) << i;
    }
}

TEST(ClassifyMagLine, NoAutoMagAndHoldingLimits) {
    FeedOptions off;
    off.no_auto_mag = true;
    FeedClassifier c = new_feed_classifier(off);
    for (int i = 0; i < 12; ++i) {
        classify(c, mag_line(i));
    }
    EXPECT_EQ(c.other_lines, 12U);
    EXPECT_TRUE(c.pending.empty());
    EXPECT_FALSE(c.active_rule);

    FeedClassifier full = new_feed_classifier({});
    for (int i = 0; i < 2005; ++i) {
        classify(full, fmt::format("status word {}", i));
    }
    // Holding stops at 2000 lines and the five after that are rejected at once. The threshold is
    // compared with the number of held lines, so at 2010 it lies beyond what the buffer can reach.
    EXPECT_EQ(full.pending.size(), 2000U);
    EXPECT_EQ(full.other_lines, 5U);
    EXPECT_EQ(full.next_detect_at, 2010U);
    flush_unclassified_lines(full);
    EXPECT_EQ(full.other_lines, 2005U);
    EXPECT_TRUE(full.pending.empty());
    EXPECT_EQ(full.rejected_samples.size(), 20U);
    // The first five samples are status word 2000 to 2004, rejected on arrival; the held lines
    // follow only with the flush, oldest first.
    EXPECT_EQ(full.rejected_samples[5], "not NMEA, not a magnetometer line: status word 0");
}

TEST(ClassifyMagLine, CommentLinesAreAcceptedWithoutHolding) {
    FeedClassifier c = new_feed_classifier({});
    EXPECT_TRUE(classify(c, "# sensor restarted").empty());
    EXPECT_EQ(c.lines, 1U);
    EXPECT_TRUE(c.pending.empty());
    EXPECT_EQ(c.other_lines, 0U);
}

TEST(ClassifyMagLine, GivenRuleWithSourceLabel) {
    FeedOptions options;
    MagRule rule;
    rule.delimiter = ",";
    rule.sourceLabel = "mag1";
    rule.timeField = 1;
    options.mag_rule = rule;
    FeedClassifier c = new_feed_classifier(options);
    // With a rule given, a line the rule does not take is rejected straight away instead of being
    // held. The text is the same as in the next call and only the source label differs.
    EXPECT_TRUE(classify(c, "48123.4,120000", {}, "gps").empty());
    EXPECT_EQ(c.other_lines, 1U);
    const auto out = classify(c, "48123.4,120000", {}, "mag1");
    ASSERT_EQ(out.size(), 1U);
    EXPECT_FALSE(std::get<obs::Mag>(out[0].kind).auto_detected);
    EXPECT_EQ(out[0].time, 43200.0); // nothing known of the date
    EXPECT_EQ(c.mag_lines, 1U);

    // A rule may read a proprietary sentence, never a decoded one.
    MagRule sentence_rule;
    sentence_rule.delimiter = ",";
    sentence_rule.prefix = "$PMAGX";
    FeedOptions with_prefix;
    with_prefix.mag_rule = sentence_rule;
    FeedClassifier p = new_feed_classifier(with_prefix);
    const auto proprietary = classify(p, "$PMAGX,48123.4");
    ASSERT_EQ(proprietary.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<obs::Mag>(proprietary[0].kind));
    // A sentence read by the rule is counted in two places, under its type and as a magnetometer
    // line.
    EXPECT_EQ(p.sentences.at("PMAGX"), 1U);
    EXPECT_EQ(p.mag_lines, 1U);
}

TEST(ClassifyMagLine, FlushThenHoldingStartsAfresh) {
    FeedClassifier c = new_feed_classifier({});
    for (int i = 0; i < 10; ++i) {
        classify(c, fmt::format("noise {}", i));
    }
    // The failed detection at ten lines moved the next one to 30. The flush empties pending but
    // leaves that threshold, so 29 new readings return nothing and the thirtieth releases all 30.
    EXPECT_EQ(c.next_detect_at, 30U);
    flush_unclassified_lines(c);
    EXPECT_EQ(c.other_lines, 10U);
    // The next detection runs at the same threshold, with the new lines only.
    for (int i = 0; i < 29; ++i) {
        EXPECT_TRUE(classify(c, mag_line(i)).empty());
    }
    EXPECT_EQ(classify(c, mag_line(29)).size(), 30U);
    EXPECT_EQ(c.mag_lines, 30U);
}

TEST(ClassifyMagLine, DetectionSampleIsOldestFirst) {
    // Readings slower than one a second: times advance by 5 s. Handed over newest first the
    // time column would fall and never be found.
    FeedClassifier c = new_feed_classifier({});
    std::vector<FeedObservation> out;
    for (int i = 0; i < 10; ++i) {
        out = classify(
            c, fixtures::mag_csv_line(48123.45 + 0.37 * i * i, kMarch1 + 43200.0 + 5 * i, 80));
    }
    ASSERT_TRUE(c.active_rule);
    EXPECT_EQ(c.active_rule->timeField, 1U);
    ASSERT_EQ(out.size(), 10U);
    EXPECT_EQ(out[9].time_basis, TimeBasis::Sentence);
}

TEST(ClassifyFeedLine, DateHintPlacesTimesBeforeAnyDate) {
    FeedOptions options;
    // The hint supplies the day for 23:59:59, second 86399. Without it the same line would land on
    // 1970-01-01, as the given-rule test shows for a reading at 12:00:00.
    options.date_hint = kMarch1Days;
    FeedClassifier c = new_feed_classifier(options);
    const auto gga = classify(c, "$GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,,M,,");
    EXPECT_EQ(gga[0].time, kMarch1 + 86399.0);
}

// Observations hold their source label shared: lines of one source give one label however
// many there are, and a label stays valid after the classifier that made it is gone.
// The basis byte lives in the kind's padding: setting the kind, of any size, and copying or
// moving the record must leave it and the other fields as they were.
TEST(FeedObservationRecord, KindChangesKeepTheBasis) {
    FeedObservation o("gps", obs::Mag{true, 48000.5, 1.0, std::nullopt, 3.0}, 12.5,
                      TimeBasis::Receive);
    const ObservationKind kinds[] = {obs::Sentence{"GSV", "$GPGSV,1"}, obs::Fix{},
                                     obs::HeadingTrue{90.0}, obs::Motion{1.0, std::nullopt},
                                     obs::Mag{false, 1.0, 2.0, 3.0, 4.0}};
    for (const ObservationKind& kind : kinds) {
        o.kind = kind;
        EXPECT_EQ(o.time_basis, TimeBasis::Receive) << kind.index();
        EXPECT_EQ(o.time, 12.5);
        EXPECT_EQ(o.source, "gps");
        FeedObservation copy = o;
        EXPECT_EQ(copy, o);
        FeedObservation moved(std::move(copy));
        EXPECT_EQ(moved, o);
        moved.kind = ObservationKind(obs::WaterTemp{4.0});
        EXPECT_EQ(moved.time_basis, TimeBasis::Receive);
    }
    EXPECT_EQ(sizeof(FeedObservation), 64U);
}

TEST(ClassifyFeedLine, ObservationsShareTheirSourceLabel) {
    std::vector<FeedObservation> kept;
    {
        FeedClassifier c = new_feed_classifier({});
        for (const char* source : {"gps", "gps", "sounder", "gps"}) {
            classify_feed_line_into(c, nmea_sentence("GPHDT,274.1,T"), std::nullopt, source, kept);
        }
    }
    ASSERT_EQ(kept.size(), 4U);
    EXPECT_EQ(kept[0].source, "gps");
    // Equal addresses show one shared text; equal strings alone would also pass with a copy per
    // observation. For the gps line after sounder only the text is checked, so a new label is
    // allowed there.
    EXPECT_EQ(kept[0].source.view().data(), kept[1].source.view().data());
    EXPECT_EQ(kept[2].source, "sounder");
    EXPECT_EQ(kept[3].source, "gps");

    SharedText label = kept[0].source;
    // Going through the reference makes this a self-assignment without writing label = label,
    // which compilers may warn about. A shared text that let go of its old value before taking the
    // new one could be freed here while still needed.
    const SharedText& same = label;
    label = same;
    EXPECT_EQ(label, "gps") << "assigned to itself";
    SharedText moved = std::move(label);
    EXPECT_EQ(moved, "gps");
    kept.clear();
    EXPECT_EQ(moved, "gps") << "outlives the observations it came from";
    EXPECT_EQ(SharedText(), "");
    EXPECT_EQ(SharedText(std::string("mag1")), "mag1");
}

// Counts go to the classifier's own map, also in a copy and past more types than are looked up
// quickly.
TEST(ClassifyFeedLine, SentenceCountsOfACopyAreItsOwn) {
    const char* const types[] = {"GGA", "GSA", "GSV", "RMC", "VTG", "XDR", "MWV",
                                 "DBT", "HDT", "ZDA", "GLL", "TXT", "ROT"};
    FeedClassifier first = new_feed_classifier({});
    for (int round = 0; round < 3; ++round) {
        for (const char* type : types) {
            classify(first, fmt::format("$GP{},1", type));
        }
    }
    // The copy is taken after the quick lookup has been filled. If its entries still pointed into
    // the first classifier's map, the GGA and ROT below would raise first to 4 and leave the copy
    // at 3.
    FeedClassifier copy = first;
    classify(copy, "$GPGGA,1");
    classify(copy, "$GPROT,1"); // the type classified last, still looked up quickly
    classify(copy, "$PGRMZ,246,f,3");
    for (const char* type : types) {
        EXPECT_EQ(first.sentences.at(type), 3U) << type;
    }
    EXPECT_EQ(first.sentences.count("PGRMZ"), 0U);
    EXPECT_EQ(copy.sentences.at("GGA"), 4U);
    EXPECT_EQ(copy.sentences.at("PGRMZ"), 1U);
    EXPECT_EQ(copy.sentences.at("ROT"), 4U);
    EXPECT_EQ(copy.sentences.at("RMC"), 3U);
}

} // namespace
} // namespace kestrune
