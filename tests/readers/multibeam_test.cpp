/*
 * Checks how KMALL multibeam data turns into a survey of pings, soundings, bounds and counters,
 * and which input is skipped, rejected or refused. The in-memory tests fill a KmallPingSpec
 * through ping_at, mostly spoil one part of it, let the fixtures encode it as a datagram and pass
 * the bytes to read_kmall_datagrams. Expected values therefore lean on the fixtures' defaults,
 * such as the start time and a longitude near 10. The tests at the end go through paths on disk
 * with is_kmall_file and read_kmall_file, and one of them skips itself without its data folder.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "readers/multibeam.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using fixtures::KmallPingSpec;
using Bytes = std::vector<std::uint8_t>;

// Joins the parts with nothing between them, so each datagram starts right where the previous one
// ends. Order matters to the callers: a good datagram placed last shows that reading went on past
// a bad one.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Sets latitude, depth and the number of soundings, and leaves the rest at the spec's defaults.
// The totals expected in the first test are built on the default of 21.
KmallPingSpec ping_at(double latitude, float depth, std::size_t soundings = 21) {
    KmallPingSpec p;
    p.latitude = latitude;
    p.soundings = fixtures::kmall_swath(soundings, depth);
    return p;
}

TEST(KmallReader, ReadsSoundingsAfterAnotherDatagram) {
    KmallPingSpec first = ping_at(59.0, 10.0F);
    first.time_nanosec = 500000000;
    first.soundings[3].detection_type = 2;  // rejected
    first.soundings[4].z_m = 0.0F;          // depth 0: rejected
    first.soundings[5].z_m = std::nanf(""); // not a number: rejected
    const Bytes file =
        concat({fixtures::kmall_other_datagram("#IIP", 2040), fixtures::kmall_mrz_datagram(first),
                fixtures::kmall_mrz_datagram(ping_at(59.0001, 12.0F))});
    const auto survey = read_kmall_datagrams(file);
    ASSERT_TRUE(survey) << survey.error().full_text();
    EXPECT_EQ(survey->format, "Kongsberg KMALL multibeam");
    EXPECT_EQ(survey->echo_sounder_id, 2040);
    ASSERT_EQ(survey->pings.size(), 2U);
    // 21 soundings less the 3 spoiled above leave 18; the second ping adds its full 21, which
    // makes the total of 39.
    EXPECT_EQ(survey->pings[0].soundings.size(), 18U);
    EXPECT_EQ(survey->sounding_count, 39U);
    EXPECT_EQ(survey->rejected_count, 3U);
    EXPECT_EQ(survey->skipped_partitioned, 0U);
    // The nanosecond field adds 500000000 / 1e9 = 0.5 to the whole seconds.
    EXPECT_DOUBLE_EQ(survey->pings[0].time_s, 1700000000.5);
    EXPECT_EQ(survey->pings[0].heading_deg, 90.0F);
    // One sounding had depth 0, yet the minimum stays at 10: rejected soundings must not reach the
    // depth range.
    EXPECT_EQ(survey->depth_min_m, 10.0F);
    EXPECT_EQ(survey->depth_max_m, 12.0F);
    EXPECT_DOUBLE_EQ(survey->south, 59.0);
    EXPECT_DOUBLE_EQ(survey->north, 59.0001);
    EXPECT_LT(survey->west, 10.0);
    EXPECT_GT(survey->east, 10.0);
    const MultibeamSounding& s = survey->pings[0].soundings[0];
    EXPECT_EQ(s.across_m, -5.0F);
    EXPECT_EQ(s.backscatter_db, -30.0F);
}

// Separates three outcomes: the whole input is refused with an error, one datagram is skipped and
// counted, or single soundings are rejected while their ping stays. Most skip cases append a good
// datagram, because with nothing readable left the result is the "no soundings" error instead.
TEST(KmallReader, SkippedAndFailingFiles) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error; // nullptr: success
        // Compared only for cases that succeed. The counter covers more than partitioned pings: a
        // position out of range and soundings that overrun the datagram raise it too.
        std::uint64_t skipped;
    };
    KmallPingSpec partitioned = ping_at(59.0, 10.0F);
    partitioned.partitions = 2;
    KmallPingSpec short_records = ping_at(59.0, 10.0F);
    short_records.sounding_bytes = 107;
    KmallPingSpec far_away = ping_at(91.0, 10.0F);
    KmallPingSpec all_rejected = ping_at(59.0, 10.0F, 3);
    for (auto& s : all_rejected.soundings) {
        s.detection_type = 2;
    }
    const Bytes good = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F));
    // Dropping 10 bytes leaves the first datagram whole and the second incomplete. The incomplete
    // one ends the reading quietly, with no error and no skip counted.
    Bytes cut_tail = concat({good, good});
    cut_tail.resize(cut_tail.size() - 10);
    // The offset patched below is a sum of block sizes, so it has to follow any change in the
    // datagram layout that the builder writes.
    Bytes too_many = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F, 2));
    // Declare far more soundings than the datagram holds: the datagram is skipped whole.
    too_many[24 + 12 + 144 + 48 + 2] = 0xFF;

    // The table keeps c_str() pointers into this string, so it has to outlive cases and stay
    // unmodified.
    const std::string no_soundings = "no soundings found (no readable #MRZ datagrams)";
    const Case cases[] = {
        {"not kmall", Bytes{1, 2, 3, 4, 'x', 'Y', 'Z', 'W', 0, 0},
         "not a KMALL file (no '#...' datagram at the start)", 0},
        {"lower case type", Bytes{20, 0, 0, 0, '#', 'm', 'R', 'Z'},
         "not a KMALL file (no '#...' datagram at the start)", 0},
        {"short buffer", Bytes{20, 0, 0, 0, '#', 'M', 'R', 'Z', 0, 0, 0}, no_soundings.c_str(), 0},
        {"partitioned", concat({fixtures::kmall_mrz_datagram(partitioned), good}), nullptr, 1},
        {"records too small", fixtures::kmall_mrz_datagram(short_records), no_soundings.c_str(), 1},
        {"position out of range", concat({fixtures::kmall_mrz_datagram(far_away), good}), nullptr,
         1},
        {"all rejected", concat({fixtures::kmall_mrz_datagram(all_rejected), good}), nullptr, 0},
        {"cut-off last datagram", cut_tail, nullptr, 0},
        {"soundings run past the end", concat({too_many, good}), nullptr, 1},
        {"only another type", fixtures::kmall_other_datagram("#SPO", 1), no_soundings.c_str(), 0},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message. A failed ASSERT leaves the whole test, so the
        // cases after it do not run.
        SCOPED_TRACE(c.what);
        const auto survey = read_kmall_datagrams(c.bytes);
        if (c.error != nullptr) {
            ASSERT_FALSE(survey);
            EXPECT_EQ(survey.error().full_text(), c.error);
            continue;
        }
        ASSERT_TRUE(survey) << survey.error().full_text();
        EXPECT_EQ(survey->skipped_partitioned, c.skipped);
    }
    // The loop compares only the skip counter, so the ping counts of two cases are checked
    // separately here.
    const auto rejected =
        read_kmall_datagrams(concat({fixtures::kmall_mrz_datagram(all_rejected), good}));
    ASSERT_EQ(rejected->pings.size(), 2U);
    EXPECT_TRUE(rejected->pings[0].soundings.empty())
        << "a ping with every sounding rejected still counts";
    EXPECT_EQ(read_kmall_datagrams(cut_tail)->pings.size(), 1U);
}

// A damaged sounding record can carry any float as its position delta; such a sounding
// lies off the earth and must not stretch the bounds (and with them every grid and picture).
TEST(KmallReader, SoundingsOffTheEarthAreRejected) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float delta_latitude;
        float delta_longitude;
    };
    // The ping sits at latitude 59 and longitude 10, so 59 + 31.5 = 90.5 and 10 - 190.5 = -180.5
    // fall just outside the valid range. The two huge deltas are finite floats, so a check for
    // infinity alone would let them through.
    const Case cases[] = {
        {"huge latitude delta", 1.7e38F, 0.0F},
        {"huge longitude delta", 0.0F, -8.4e10F},
        {"latitude past the pole", 31.5F, 0.0F},
        {"longitude past the date line", 0.0F, -190.5F},
        {"latitude not a number", std::nanf(""), 0.0F},
        {"longitude infinite", 0.0F, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KmallPingSpec ping = ping_at(59.0, 10.0F, 5);
        // Only the middle one of five soundings is spoiled; the other four must survive, which
        // gives the counts of 4 and 1 below.
        ping.soundings[2].delta_latitude_deg = c.delta_latitude;
        ping.soundings[2].delta_longitude_deg = c.delta_longitude;
        const auto survey = read_kmall_datagrams(fixtures::kmall_mrz_datagram(ping));
        ASSERT_TRUE(survey) << survey.error().full_text();
        EXPECT_EQ(survey->sounding_count, 4U);
        EXPECT_EQ(survey->rejected_count, 1U);
        ASSERT_EQ(survey->pings.size(), 1U);
        EXPECT_EQ(survey->pings[0].soundings.size(), 4U);
        EXPECT_DOUBLE_EQ(survey->south, 59.0);
        EXPECT_DOUBLE_EQ(survey->north, 59.0);
        EXPECT_GT(survey->west, 9.999);
        EXPECT_LT(survey->east, 10.001);
    }
    // On the edge of the valid range a sounding is still accepted.
    KmallPingSpec edge = ping_at(89.5, 10.0F, 1);
    // 179.5 + 0.5 is exactly 180 and 89.5 + 0.5 exactly 90, with no rounding in binary, so this
    // tests that both limits are inclusive.
    edge.longitude = 179.5;
    edge.soundings[0].delta_latitude_deg = 0.5F;
    edge.soundings[0].delta_longitude_deg = 0.5F;
    const auto at_edge = read_kmall_datagrams(fixtures::kmall_mrz_datagram(edge));
    ASSERT_TRUE(at_edge) << at_edge.error().full_text();
    EXPECT_EQ(at_edge->rejected_count, 0U);
    EXPECT_DOUBLE_EQ(at_edge->north, 90.0);
    EXPECT_DOUBLE_EQ(at_edge->east, 180.0);
}

// A depth below 1 m shows that the maximum comes from the data; one that started at 1 would stay
// there.
TEST(KmallReader, ShallowSurveyKeepsItsDepthRange) {
    const auto survey = read_kmall_datagrams(fixtures::kmall_mrz_datagram(ping_at(59.0, 0.6F)));
    ASSERT_TRUE(survey);
    EXPECT_EQ(survey->depth_max_m, 0.6F);
}

TEST(KmallReader, FileRecognitionAndReadErrors) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrune_kmall_test";
    // Clears what an aborted run may have left, since a failed ASSERT below returns before the
    // final cleanup. Nothing here creates the directory again, so write_file has to.
    std::filesystem::remove_all(dir);
    const Bytes good = fixtures::kmall_mrz_datagram(ping_at(59.0, 10.0F));
    // Three meaningless bytes: this file can be recognised by its extension alone, and in upper
    // case. The next one has a neutral extension and is recognised by its content.
    fixtures::write_file(dir / "upper.KMALL", Bytes{1, 2, 3});
    fixtures::write_file(dir / "renamed.bin", good);
    // Ends one byte short of a full four-character type after the length field, so the content
    // check has to cope with a file this small.
    fixtures::write_file(dir / "other.bin", Bytes{0, 0, 0, 0, '#', 'M', 'R'});
    EXPECT_TRUE(is_kmall_file(dir / "upper.KMALL"));
    EXPECT_TRUE(is_kmall_file(dir / "renamed.bin"));
    EXPECT_FALSE(is_kmall_file(dir / "other.bin"));
    EXPECT_FALSE(is_kmall_file(dir / "missing.bin"));
    EXPECT_TRUE(read_kmall_file(dir / "renamed.bin"));
    const auto missing = read_kmall_file(dir / "missing.kmall");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read " + (dir / "missing.kmall").string());
    std::filesystem::remove_all(dir);
}

TEST(KmallReader, RealFileWithOnlyComments) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    // A null root is replaced by an empty string because a path must not be built from a null
    // pointer.
    const auto path =
        std::filesystem::path(root ? root : "") / "mbsystem_TN136HS.309.snipped.mb261.kmall";
    // The null test is needed besides exists(): with an empty root the path is relative and could
    // match a file in the working directory.
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real data folder not available";
    }
    // Being recognised as KMALL does not promise soundings: the same file then fails to read with
    // the "no soundings" error.
    EXPECT_TRUE(is_kmall_file(path));
    const auto survey = read_kmall_file(path);
    ASSERT_FALSE(survey);
    EXPECT_EQ(survey.error().full_text(), "no soundings found (no readable #MRZ datagrams)");
}

} // namespace
} // namespace kestrune
