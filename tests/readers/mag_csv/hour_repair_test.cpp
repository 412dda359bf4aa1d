/*
 * Checks how times written as minutes and seconds only get their hour back, first through
 * count_hour_rollovers and is_hourless_time_sample alone, then through parse_mag_log on whole log
 * texts. The hour starts at the banner's when the rows fit it, otherwise at zero, and rises by one
 * at a fall-back that counts as a new hour. The log tests read the outcome from log.time_repair,
 * the rebuilt times and the quality counts. An ASSERT on the repair or on a size comes before the
 * lines that dereference or index it.
 */
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/hour_repair.hpp"
#include "readers/mag_csv/parser.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

const double kJan5 = static_cast<double>(days_from_civil(2024, 1, 5)) * 86400.0;

// Sets just the two members that the rollover count is tested on. Leaving out the identifier
// stands for a row that has none, which is a case of its own in the table.
MagReading reading_at(double time, std::optional<std::uint64_t> id = std::nullopt) {
    MagReading r;
    r.time = time;
    r.reading_id = id;
    return r;
}

TEST(CountHourRollovers, FallBacksDaysAndIdentifiers) {
    struct Case {
        const char* name;
        std::uint32_t start;
        std::vector<MagReading> readings;
        std::vector<std::uint32_t> hours;
        std::uint32_t rollovers;
    };
    // Times carry the date plus minutes and seconds, so t + 3599 is 59:59 and t + 1 is 00:01. That
    // fall raises the hour, giving 0, 0, 1, 1.
    const double t = kJan5;
    // The fall is measured against the reading before: 600 to 570 is exactly 30 s and keeps hour
    // 5, 600 to 569 is 31 s and gives 6. When both readings have identifiers, their direction
    // decides a larger fall; with one missing, the fall alone does. A new date resets the hour to
    // 0 and adds nothing to the rollover count, hence 14, 15, 0 with one rollover.
    const Case cases[] = {
        {"minutes wrap",
         0,
         {reading_at(t + 3598), reading_at(t + 3599), reading_at(t + 1), reading_at(t + 2)},
         {0, 0, 1, 1},
         1},
        {"a 30 s fall-back is no rollover",
         5,
         {reading_at(t + 600), reading_at(t + 570)},
         {5, 5},
         0},
        {"a 31 s fall-back is one", 5, {reading_at(t + 600), reading_at(t + 569)}, {5, 6}, 1},
        {"falling identifiers mean rows out of order",
         0,
         {reading_at(t + 600, 5), reading_at(t + 100, 4)},
         {0, 0},
         0},
        {"rising identifiers mean a new hour",
         0,
         {reading_at(t + 600, 4), reading_at(t + 100, 5)},
         {0, 1},
         1},
        {"one identifier missing: a new hour",
         0,
         {reading_at(t + 600, 5), reading_at(t + 100)},
         {0, 1},
         1},
        {"a new date starts at hour 0, not at the start hour",
         14,
         {reading_at(t + 3000), reading_at(t + 100), reading_at(t + 86400 + 50)},
         {14, 15, 0},
         1},
        {"no readings", 3, {}, {}, 0},
    };
    for (const Case& c : cases) {
        const HourRollovers counted = count_hour_rollovers(c.start, c.readings);
        EXPECT_EQ(counted.hours, c.hours) << c.name;
        EXPECT_EQ(counted.rollovers, c.rollovers) << c.name;
    }
}

// One full time among fifty cells is enough to refuse the sample, since "12:07:31.2" has two
// colons. "0731" has none, and an empty sample is refused as well instead of passing for want of a
// counterexample.
TEST(HourlessTimeSample, EveryCellHoldsExactlyOneColon) {
    EXPECT_TRUE(is_hourless_time_sample(std::vector<std::string>(50, "14:05")));
    std::vector<std::string> one_full(50, "07:31.2");
    one_full[49] = "12:07:31.2";
    EXPECT_FALSE(is_hourless_time_sample(one_full));
    EXPECT_FALSE(is_hourless_time_sample(std::vector<std::string>{}));
    EXPECT_FALSE(is_hourless_time_sample(std::vector<std::string>{"0731"}));
}

// A re-saved log: the banner's date and time, then rows "date,mm:ss,field,a,b".
std::string hourless_log(std::string_view banner, const std::vector<std::string>& times,
                         std::string_view date = "01/05/2024") {
    // The four commas after the banner pad it to the width of the five-column header.
    std::string text = "/Marine Magnetics Corp. Magnetometer Data Log [" + std::string(banner) +
                       "],,,,\nReading_Date,Reading_Time,Field,Signal_Strength,Depth\n";
    for (const std::string& t : times) {
        text += std::string(date) + "," + t + ",48000,180,5\n";
    }
    return text;
}

// The banner's hour is used only if its date is that of the readings, the first reading is not
// before the banner's minutes, and the last hour stays within 23. Otherwise the anchor is "zero"
// and the start hour 0.
TEST(RepairHourlessTimes, AnchorsOnTheBannerWhenItFits) {
    struct Case {
        const char* name;
        std::string banner;
        std::vector<std::string> times;
        std::string anchor;
        std::uint32_t start_hour;
        std::uint32_t rollovers;
    };
    // n fall-backs of the minutes after a first reading at 50:00.
    const auto rollovers = [](int n) {
        // Each pair adds one fall of 40 minutes; the rise from 10:00 back to 50:00 counts for
        // nothing, so n pairs make 2n rows and n rollovers.
        std::vector<std::string> t;
        for (int i = 0; i < n; ++i) {
            t.push_back("50:00");
            t.push_back("10:00");
        }
        return t;
    };
    // With banner 14:20, a first reading at 21:33 fits and one at 19:59 does not. From hour 20
    // four rollovers would reach 24, so the anchor falls back to zero while the four are still
    // reported. In the same way 14 + 9 = 23 fits and 14 + 10 = 24 does not.
    const Case cases[] = {
        {"banner hour, first reading after its minutes",
         "01/05/2024 14:20:00",
         {"21:33.0", "40:00.0", "05:00.0"},
         "banner",
         14,
         1},
        {"first reading before the banner's minutes",
         "01/05/2024 14:20:00",
         {"19:59.0", "40:00.0"},
         "zero",
         0,
         0},
        {"banner on another day", "01/06/2024 14:20:00", {"21:33.0"}, "zero", 0, 0},
        {"banner without a time", "01/05/2024", {"21:33.0"}, "zero", 0, 0},
        {"hours would run past the day",
         "01/05/2024 20:00:00",
         {"10:00", "50:00", "10:00", "50:00", "10:00", "50:00", "10:00", "50:00", "10:00"},
         "zero",
         0,
         4},
        {"banner with 12-hour time", "01/05/2024 2:20:00 pm", {"21:33.0"}, "banner", 14, 0},
        {"nine rollovers after hour 14 end at 23", "01/05/2024 14:00:00", rollovers(9), "banner",
         14, 9},
        {"ten rollovers after hour 14 run past the day", "01/05/2024 14:00:00", rollovers(10),
         "zero", 0, 10},
    };
    for (const Case& c : cases) {
        const MagLog log = parse_mag_log(hourless_log(c.banner, c.times));
        // A failed ASSERT leaves the whole test, not just this case, which keeps the dereference
        // below from touching an empty optional.
        ASSERT_TRUE(log.time_repair) << c.name;
        const MagTimeRepair& repair = *log.time_repair;
        EXPECT_EQ(repair.anchor, c.anchor) << c.name;
        EXPECT_EQ(repair.start_hour, c.start_hour) << c.name;
        EXPECT_EQ(repair.hour_rollovers, c.rollovers) << c.name;
        // The banner is reported as written, even where it was not used as the anchor.
        EXPECT_EQ(repair.banner, c.banner) << c.name;
        EXPECT_EQ(repair.rows, c.times.size()) << c.name;
        EXPECT_EQ(repair.note, kTimeRepairNote);
        EXPECT_EQ(repair.caveat, kTimeRepairCaveat);
    }
}

TEST(RepairHourlessTimes, RebuildsReadingAndCompanionTimes) {
    // Reading times run across the top of hour 14; the system clock sits a few seconds apart,
    // once across the hour boundary on each side.
    const std::string text =
        "/Marine Magnetics Corp. Magnetometer Data Log [01/05/2024 14:50:00]\n"
        "Reading_Date,Reading_Time,Field,System_Date,System_Time,Marker_Label,Marker_Time\n"
        "01/05/2024,59:40.0,48000,01/05/2024,00:20.0,Buoy,59:40\n"
        "01/05/2024,00:10.0,48001,01/05/2024,59:50.0,*,*\n"
        "01/05/2024,00:30.0,48002,01/05/2024,00:31.0,*,*\n";
    // The start hour is 14, and the fall from 59:40 to 00:10 moves the second reading to 15. A
    // system time can need a different hour from its reading: 00:20 beside 14:59:40 becomes
    // 15:00:20, and 59:50 beside 15:00:10 becomes 14:59:50.
    const MagLog log = parse_mag_log(text);
    ASSERT_EQ(log.readings.size(), 3U);
    ASSERT_TRUE(log.time_repair);
    EXPECT_EQ(log.time_repair->anchor, "banner");
    EXPECT_EQ(log.time_repair->start_hour, 14U);
    EXPECT_EQ(log.time_repair->hour_rollovers, 1U);
    const auto at = [](int h, int m, double s) { return kJan5 + h * 3600.0 + m * 60.0 + s; };
    EXPECT_EQ(log.readings[0].time, at(14, 59, 40.0));
    EXPECT_EQ(log.readings[1].time, at(15, 0, 10.0));
    EXPECT_EQ(log.readings[2].time, at(15, 0, 30.0));
    EXPECT_EQ(log.readings[0].system_time, at(15, 0, 20.0));
    EXPECT_EQ(log.readings[1].system_time, at(14, 59, 50.0));
    EXPECT_EQ(log.readings[2].system_time, at(15, 0, 31.0));
    // Order is judged on the repaired times, which only rise here; the written minutes fall once.
    EXPECT_EQ(log.qc.out_of_order_rows, 0U);
    EXPECT_EQ(log.date_order, "month-day-year");
    ASSERT_EQ(log.markers.size(), 1U);
    EXPECT_EQ(log.markers[0].time, at(14, 59, 40.0));
}

TEST(RepairHourlessTimes, CountsRowsOutOfOrderAfterTheRepair) {
    // Identifiers 1, 3, 2: the fall-back at id 2 is a row out of order, not a new hour.
    const std::string text = "Reading_Date,Reading_Time,Field,Reading_ID,Depth\n"
                             "2024-01-05,10:00,48000,1,5\n"
                             "2024-01-05,10:05,48000,3,5\n"
                             "2024-01-05,09:00,48000,2,5\n";
    const MagLog log = parse_mag_log(text);
    ASSERT_TRUE(log.time_repair);
    EXPECT_EQ(log.time_repair->anchor, "zero");
    EXPECT_FALSE(log.time_repair->banner);
    EXPECT_EQ(log.time_repair->hour_rollovers, 0U);
    EXPECT_EQ(log.qc.out_of_order_rows, 1U);
    ASSERT_EQ(log.readings.size(), 3U);
    EXPECT_EQ(log.readings[0].reading_id, 2U);
    EXPECT_EQ(log.readings[0].line_number, 4U);
}

TEST(RepairHourlessTimes, RunsOnALogWithoutReadings) {
    // Neither row becomes a reading: one has two of five fields, the other no readable date. The
    // repair is still recorded, with no rows and the banner's text, but without a first reading
    // the banner cannot serve as anchor.
    const MagLog log = parse_mag_log("/x Magnetometer Data Log [2024-01-05 10:00:00]\n"
                                     "Reading_Date,Reading_Time,Field,a,b\n2024-01-05,10:00\n"
                                     "nodate,10:00,48000,1,2\n");
    EXPECT_TRUE(log.readings.empty());
    ASSERT_TRUE(log.time_repair);
    EXPECT_EQ(log.time_repair->anchor, "zero");
    EXPECT_EQ(log.time_repair->rows, 0U);
    EXPECT_EQ(log.time_repair->banner, "2024-01-05 10:00:00");
}

} // namespace
} // namespace kestrune
