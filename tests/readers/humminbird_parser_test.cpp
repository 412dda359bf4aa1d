/*
 * Covers the path from raw bytes to a finished log: finding the recording's folder, listing record
 * offsets by index or by scan, decoding tagged records into pings, then repairing and smoothing
 * positions and filling range and depth from the echo. Most tests drive one stage with hand-made
 * pings or records; the last sends a whole recording through read_humminbird and checks the
 * combined result. The position and bottom stages change the pings in place, so tests that compare
 * before and after keep a copy. Folder tests write real files, as the search works on directory
 * entries.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/humminbird_builder.hpp"
#include "readers/format_dispatcher.hpp"
#include "readers/humminbird_parser.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::encode_humminbird_son;
using fixtures::HumminbirdRecordSpec;

// A fresh folder per test, removed afterwards.
class TempFolder {
  public:
    // The process id keeps parallel runs apart and the test name keeps tests apart. An object must
    // be made inside a running test, since current_test_info() is null elsewhere, and one test may
    // hold one object: a second would get the same path and wipe the files of the first.
    TempFolder() {
        path_ = fs::temp_directory_path() /
                ("kestrune_humminbird_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run that ended early may have left under the same name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Gives n records at one place, 10 degrees east and 45 north, with times 0, step_ms, 2 * step_ms
// and so on. depth_dm is in tenths of a metre, so 50 means 5 m.
std::vector<HumminbirdRecordSpec> records(std::size_t n, std::uint32_t step_ms = 100) {
    std::vector<HumminbirdRecordSpec> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].time_ms = static_cast<std::uint32_t>(i) * step_ms;
        out[i].easting = fixtures::humminbird_easting(10.0);
        out[i].northing = fixtures::humminbird_northing(45.0);
        out[i].depth_dm = 50;
    }
    return out;
}

// Places a ping by metres from 45 N, 10 E. A degree of latitude counts as 111320 m; a degree of
// longitude is shorter by cos 45, about 78715 m, so 5 m east is about 0.0000635 degrees.
SonarPing ping_at(std::uint32_t channel, std::uint64_t time_ms, double north_m, double east_m) {
    SonarPing p;
    p.channel_id = channel;
    p.time_ms = time_ms;
    p.latitude = 45.0 + north_m / 111320.0;
    p.longitude = 10.0 + east_m / (111320.0 * std::cos(45.0 * M_PI / 180.0));
    return p;
}

TEST(HumminbirdFolder, FindsTheRecordingDespiteLetterCase) {
    TempFolder tmp;
    fixtures::write_humminbird_recording(tmp.path(), "R00012.DAT", "r00012",
                                         {{"b002.son", encode_humminbird_son(records(3)).son}});
    // The whole name has to match apart from letter case: "R00012" finds the folder and not
    // R00012.DAT beside it, and "R0001" finds neither. The result has the spelling on disk.
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "R00012"), tmp.path() / "r00012");
    EXPECT_EQ(find_entry_ignore_case(tmp.path() / "r00012", "B002.SON"),
              tmp.path() / "r00012" / "b002.son");
    EXPECT_EQ(find_entry_ignore_case(tmp.path(), "R0001"), std::nullopt);
    // A folder that does not exist counts as no match, not as an error.
    EXPECT_EQ(find_entry_ignore_case(tmp.path() / "missing", "x"), std::nullopt);

    const SonarLog log = read_humminbird(tmp.path() / "R00012.DAT");
    ASSERT_FALSE(log.error) << *log.error;
    ASSERT_EQ(log.pings.size(), 3U);
    EXPECT_EQ(log.pings[0].channel_id, 2U);
    EXPECT_EQ(log.pings[0].beam_side, kBeamSidePort);
    ASSERT_EQ(log.channels.size(), 1U);
    EXPECT_EQ(log.channels[0].name, "Humminbird Port Sidescan");
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{2, 3}}));
}

TEST(HumminbirdFolder, Errors) {
    TempFolder tmp;
    // Two good records, so the HIGH recording is refused for the number in its file name, B005,
    // and not for its content.
    const auto son = encode_humminbird_son(records(2)).son;
    fixtures::write_file(tmp.path() / "LONE.DAT", std::vector<std::uint8_t>(4, 0));
    fixtures::write_file(tmp.path() / "PLAIN.DAT", std::vector<std::uint8_t>(4, 0));
    // An entry with the right name that is a file and not a folder, which must not be taken for
    // the recording.
    fixtures::write_file(tmp.path() / "plain", std::vector<std::uint8_t>(4, 0));
    fixtures::write_humminbird_recording(tmp.path(), "HIGH.DAT", "HIGH", {{"B005.SON", son}});
    // Here the SON file has an accepted name but holds 40 zero bytes, without any record marker,
    // which leads to a different message from having no SON file.
    fixtures::write_humminbird_recording(
        tmp.path(), "", "EMPTYSON",
        {{"B001.SON", std::vector<std::uint8_t>(40, 0)}, {"other.bin", {0xC0, 0xDE, 0xAB, 0x21}}});
    struct Case {
        fs::path path;
        std::string error;
    };
    const Case cases[] = {
        {tmp.path() / "ABSENT.DAT", "File not found: " + (tmp.path() / "ABSENT.DAT").string()},
        {tmp.path() / "LONE.DAT",
         "No Humminbird recording folder near: " + (tmp.path() / "LONE.DAT").string()},
        {tmp.path() / "PLAIN.DAT",
         "No Humminbird recording folder near: " + (tmp.path() / "PLAIN.DAT").string()},
        {tmp.path() / "HIGH.DAT",
         "No Humminbird SON files found in: " + (tmp.path() / "HIGH").string()},
        {tmp.path() / "EMPTYSON" / "other.bin",
         "Humminbird SON files found but no valid ping records decoded"},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_humminbird(c.path);
        EXPECT_EQ(log.error, c.error) << c.path;
        EXPECT_TRUE(log.pings.empty());
        EXPECT_EQ(log.generation, kNotGarmin);
    }
}

TEST(HumminbirdFolder, AnyFileOfTheFolderReadsEveryChannel) {
    TempFolder tmp;
    auto port = records(2);
    port[0].samples = {1, 255};
    // The files are listed out of channel order with 3, 1 and 2 records, so the order checked
    // below has to come from the reader: ping 0 is B000, pings 1 and 2 are B002, pings 3 to 5 are
    // B003.
    fixtures::write_humminbird_recording(tmp.path(), "", "REC",
                                         {{"B003.SON", encode_humminbird_son(records(3)).son},
                                          {"B000.SON", encode_humminbird_son(records(1)).son},
                                          {"B002.SON", encode_humminbird_son(port).son},
                                          {"scan.bin", {0xC0, 0xDE, 0xAB, 0x21, 0}}});
    for (const char* chosen : {"B003.SON", "scan.bin"}) {
        const SonarLog log = read_humminbird(tmp.path() / "REC" / chosen);
        ASSERT_FALSE(log.error) << chosen;
        ASSERT_EQ(log.pings.size(), 6U) << chosen;
        // B000 first, then B002, then B003; sequence runs over the whole recording.
        EXPECT_EQ(log.pings[0].channel_id, 0U);
        EXPECT_FALSE(log.pings[0].beam_side);
        EXPECT_EQ(log.pings[1].channel_id, 2U);
        EXPECT_EQ(log.pings[3].channel_id, 3U);
        EXPECT_EQ(log.pings[3].beam_side, kBeamSideStarboard);
        EXPECT_EQ(log.pings[5].sequence, 5U);
        // Samples are widened from 8 to 16 bits by 257, which maps 1 to 257 and 255 to 65535 and
        // so uses the full range.
        EXPECT_EQ(log.pings[1].samples, (std::vector<std::uint16_t>{257, 65535}));
        EXPECT_EQ(log.records_parsed, 6U);
        ASSERT_EQ(log.channels.size(), 3U);
        EXPECT_EQ(log.channels[0].key, "primary");
        EXPECT_EQ(log.channels[2].key, "starboard_sidescan");
    }
}

// An index holds only the offsets of a SON file's records: opened on its own, beside its SON
// file or copied away from it, it says which files to open instead of that the program reads
// no such file. A file named .idx that is no index stays unknown.
TEST(HumminbirdFolder, AnIndexOpenedAloneNamesTheFilesToOpen) {
    TempFolder tmp;
    const auto channel = encode_humminbird_son(records(3));
    fixtures::write_humminbird_recording(tmp.path(), "R00001.DAT", "R00001",
                                         {{"B002.SON", channel.son}, {"B002.IDX", channel.idx}});
    fixtures::write_file(tmp.path() / "copied.idx", channel.idx);
    std::vector<std::uint8_t> falling = channel.idx;
    // An entry is 8 bytes. With the first two exchanged, both times and offsets go backwards,
    // which no real index does.
    std::swap_ranges(falling.begin(), falling.begin() + 8, falling.begin() + 8);
    fixtures::write_file(tmp.path() / "falling.idx", falling);
    // Times from 9.3 h after the unit came on: the entry's first bytes, 02 00, are also the
    // version word of a Lowrance SL2.
    auto late = records(3);
    for (auto& r : late) {
        // 0x02000000 ms are 33,554,432 ms. The same amount is added to all three records, so the
        // times still rise and the index stays valid.
        r.time_ms += 0x02000000U;
    }
    fixtures::write_file(tmp.path() / "late.idx", encode_humminbird_son(late).idx);
    const std::string text = "an index of words\n";
    // Has the right extension but is text, so the name alone must not be enough.
    fixtures::write_file(tmp.path() / "words.idx",
                         std::vector<std::uint8_t>(text.begin(), text.end()));
    struct Case {
        fs::path path;
        bool index;
    };
    // "copied.idx" has no SON file beside it, so an index must be recognised from its own bytes.
    const Case cases[] = {
        {tmp.path() / "R00001" / "B002.IDX", true},
        {tmp.path() / "copied.idx", true},
        {tmp.path() / "late.idx", true},
        {tmp.path() / "falling.idx", false},
        {tmp.path() / "words.idx", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The direct check and the dispatcher are asked about the same file, so the two cannot
        // drift apart unnoticed.
        EXPECT_EQ(is_humminbird_index(c.path), c.index);
        const OpenedSonarLog opened = open_sonar_log(c.path);
        EXPECT_TRUE(opened.log.pings.empty());
        if (c.index) {
            EXPECT_EQ(opened.format, SonarFormat::Humminbird);
            EXPECT_EQ(opened.log.error,
                      "this is a Humminbird index file, which holds no pings; open the .DAT or "
                      ".SON of this recording");
        } else {
            EXPECT_EQ(opened.format, SonarFormat::Unknown);
        }
        EXPECT_EQ(opened.log.format, opened.format);
    }
}

TEST(HumminbirdRecords, DecodesTagsAndSkipsWhatIsNotAPing) {
    HumminbirdRecordSpec spec;
    spec.time_ms = 123456;
    spec.depth_dm = 123;
    spec.easting = fixtures::humminbird_easting(-70.25);
    spec.northing = fixtures::humminbird_northing(41.44);
    spec.samples = {0, 1, 2, 3};
    const auto bytes = fixtures::encode_humminbird_record(spec);
    const auto ping = decode_humminbird_record(bytes, 0, 4);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->encoding, "humminbird/u8");
    EXPECT_EQ(ping->time_ms, 123456U);
    EXPECT_FLOAT_EQ(ping->depth_m, 12.3F);
    EXPECT_NEAR(ping->depth_ft, 40.35F, 0.01F);
    // A recorded depth leaves the altitude at 0; it is set when the depth is filled in from the
    // echo.
    EXPECT_EQ(ping->altitude_m, 0.0F);
    EXPECT_NEAR(ping->latitude, 41.44, 1e-5);
    EXPECT_NEAR(ping->longitude, -70.25, 1e-5);
    EXPECT_EQ(ping->samples, (std::vector<std::uint16_t>{0, 257, 514, 771}));
    // The samples are the last bytes of the record, so four samples start four bytes before its
    // end.
    EXPECT_EQ(ping->sample_offset, bytes.size() - 4);
    EXPECT_EQ(ping->sample_count, 4U);
    EXPECT_EQ(ping->channel_id, 4U);
    EXPECT_FALSE(ping->beam_side);
    EXPECT_FALSE(ping->heading_deg);
    // The range is not in the record; the bottom stage works it out later from many pings.
    EXPECT_FALSE(ping->range_m);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // Empty means that the bytes give no ping at all, which differs from 0, a ping without
        // samples.
        std::optional<std::size_t> samples;
    };
    // The parameter is auto because each lambda passed in has a type of its own.
    const auto with = [](auto change) {
        HumminbirdRecordSpec s;
        s.samples = {9, 9, 9};
        change(s);
        return fixtures::encode_humminbird_record(s);
    };
    const auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
        b.resize(n);
        return b;
    };
    const auto plain = with([](auto&) {});
    // A declared count of 1000 is cut to the 3 bytes that are there, and without a count the ping
    // has no samples. The cut lengths follow the layout: 4 marker bytes, then four tags of 5 bytes
    // (one for the tag, four for its value), then a tag with a one-byte value. So 4 + 20 + 1 ends
    // between that tag and its value, and 4 + 20 + 2 ends before the end-of-header byte.
    const Case cases[] = {
        {"plain", plain, 3},
        {"declared count past the end", with([](auto& s) { s.declared_count = 1000; }), 3},
        {"no sample count tag", with([](auto& s) { s.sample_count_tag = false; }), 0},
        {"later tag wins", with([](auto& s) {
             s.extra_tags = {0xA0, 0, 0, 0, 1};
             s.sample_count_tag = false;
         }),
         1},
        {"unknown tag", with([](auto& s) {
             s.extra_tags = {0x52, 1};
         }),
         std::nullopt},
        {"one-byte tag cut", cut(plain, 4 + 5 * 4 + 1), std::nullopt},
        {"four-byte tag cut", cut(plain, 4 + 3), std::nullopt},
        {"no end of header", cut(plain, 4 + 5 * 4 + 2), std::nullopt},
        {"marker only", cut(plain, 4), std::nullopt},
        {"end of header at the last byte", cut(plain, plain.size() - 3), 0},
    };
    for (const Case& c : cases) {
        const auto got = decode_humminbird_record(c.bytes, 0, 2);
        ASSERT_EQ(got.has_value(), c.samples.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(got->samples.size(), *c.samples) << c.what;
            EXPECT_EQ(got->sample_bytes, *c.samples) << c.what;
        }
    }
    EXPECT_EQ(decode_humminbird_record(plain, plain.size(), 2), std::nullopt);
    // UINT64_MAX + 4 wraps to 3, so a bounds check that adds the marker length to the offset would
    // accept this one.
    EXPECT_EQ(decode_humminbird_record(plain, UINT64_MAX, 2), std::nullopt);
}

// Tag 0x85 holds the GPS's speed over ground in its low half, in tenths of a metre a second.
TEST(HumminbirdRecords, SpeedOverGround) {
    struct Case {
        std::optional<std::uint16_t> tag;
        std::optional<float> speed_ms;
    };
    // A tag of 0 is a real speed and must stay apart from a missing tag. The comparison is exact,
    // so 23 has to become the float nearest to 2.3.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {23, 2.3F},
        {0, 0.0F},             // at rest
        {65535, std::nullopt}, // 6.5 km/s: no speed
    };
    for (const Case& c : cases) {
        HumminbirdRecordSpec spec;
        spec.speed_dms = c.tag;
        const auto ping = decode_humminbird_record(fixtures::encode_humminbird_record(spec), 0, 2);
        ASSERT_TRUE(ping);
        // 9999 just labels the case without a tag in the failure message.
        EXPECT_EQ(ping->speed_ms, c.speed_ms) << c.tag.value_or(9999);
    }
}

TEST(HumminbirdRecords, IndexOrScan) {
    auto recs = records(3);
    // Sample data that holds a marker: found by a scan, never through a good index.
    recs[1].samples = {1, 2, 0xC0, 0xDE, 0xAB, 0x21, 0x21, 5, 6};
    const auto file = encode_humminbird_son(recs);
    const auto r0 = 0U;
    const auto r1 = static_cast<std::uint64_t>(fixtures::encode_humminbird_record(recs[0]).size());
    // Offsets follow from the encoded lengths: record 1 starts where record 0 ends, and record 2
    // after both.
    const auto r2 = r1 + fixtures::encode_humminbird_record(recs[1]).size();
    const std::uint64_t false_marker = r1 + (file.son.size() - r2) - 9 + 2;
    (void)false_marker;
    auto decreasing = file.idx;
    // Exchanges the first two entries of 8 bytes, so the offsets no longer rise.
    std::swap_ranges(decreasing.begin(), decreasing.begin() + 8, decreasing.begin() + 8);
    auto off_marker = file.idx;
    // Byte 15 is the low byte of the second entry's offset, so that offset now points one byte
    // past its marker.
    off_marker[15] += 1;
    auto partial = file.idx;
    partial.insert(partial.end(), {1, 2, 3});
    struct Case {
        const char* what;
        std::optional<std::vector<std::uint8_t>> idx;
        std::size_t offsets;
    };
    // One bad entry discards the whole index and the file is scanned, which finds the false marker
    // too, hence 4. A few bytes left over at the end do no harm, while an index without entries
    // counts as no index.
    const Case cases[] = {
        {"index", file.idx, 3},
        {"index with a partial entry", partial, 3},
        {"no index", std::nullopt, 4},
        {"empty index", std::vector<std::uint8_t>{}, 4},
        {"offsets not increasing", decreasing, 4},
        {"offset off a marker", off_marker, 4},
    };
    for (const Case& c : cases) {
        std::optional<ByteSpan> idx;
        if (c.idx) {
            idx = ByteSpan(*c.idx);
        }
        const auto offsets = humminbird_record_offsets(file.son, idx);
        EXPECT_EQ(offsets.size(), c.offsets) << c.what;
        EXPECT_EQ(offsets.front(), r0) << c.what;
        // The false marker lies between records 1 and 2, so first and last offset are the same by
        // either route.
        EXPECT_EQ(offsets.back(), r2) << c.what;
    }
    // The false marker's bytes decode as a ping only when they read as tags up to a 0x21.
    const std::vector<HumminbirdChannelFile> scanned = {{2, file.son, std::nullopt}};
    // In this file the false marker is followed directly by 0x21, so it reads as a header without
    // tags and adds a fourth ping.
    EXPECT_EQ(humminbird_log_from_files(scanned).pings.size(), 4U);
    const std::vector<HumminbirdChannelFile> indexed = {{2, file.son, ByteSpan(file.idx)}};
    EXPECT_EQ(humminbird_log_from_files(indexed).pings.size(), 3U);
}

TEST(HumminbirdPositions, JumpRepair) {
    struct Case {
        const char* what;
        std::vector<SonarPing> pings;
        std::uint64_t replaced;
        std::size_t checked;    // ping whose position is checked
        double north_m, east_m; // its expected position
    };
    // Pings on a line due east, step_ms apart in time and step_m apart in distance.
    const auto line = [](std::size_t n, std::uint64_t step_ms, double step_m) {
        std::vector<SonarPing> out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(ping_at(2, i * step_ms, 0.0, static_cast<double>(i) * step_m));
        }
        return out;
    };
    auto far = line(7, 200, 1.0);
    // Ping 3 goes 50 km north while its neighbours stay at 2 m and 4 m east, so the repair has to
    // give 3 m, half way between them.
    far[3] = ping_at(2, 600, 50000.0, 0.0);
    auto kept = line(6, 1000, 0.0);
    kept[3] = ping_at(2, 3000, 44.0, 0.0);
    // The later pings stay at 44 m as well, so this is one quick move and not a fix that jumps
    // away and back.
    kept[4] = ping_at(2, 4000, 44.0, 0.0);
    kept[5] = ping_at(2, 5000, 44.0, 0.0);
    auto repaired = line(6, 1000, 0.0);
    repaired[3] = ping_at(2, 3000, 46.0, 0.0);
    // With a step of 0 ms all times are equal, so a speed cannot be formed; a distance is still
    // allowed, and 8 m is over it.
    auto same_time = line(6, 0, 0.0);
    same_time[2] = ping_at(2, 0, 8.0, 0.0);
    auto stale_start = line(8, 1000, 2.0);
    // Nothing good comes before these two, so they cannot be interpolated and take the position of
    // ping 2, which is 2 * 2 m = 4 m east.
    stale_start[0] = ping_at(2, 0, 9000.0, 0.0);
    stale_start[1] = ping_at(2, 1000, 9000.0, 0.0);
    // The four-ping line moves 1000 m in 100 ms, far beyond what the other cases allow, and is
    // kept because there are too few pings to judge. The long line covers 2599 * 5 m, about 13 km,
    // so distance from the middle alone must not condemn a fix.
    const Case cases[] = {
        {"a far fix between good ones", far, 1, 3, 0.0, 3.0},
        {"44 m in a second is kept", kept, 0, 3, 44.0, 0.0},
        {"46 m in a second is repaired", repaired, 1, 3, 0.0, 0.0},
        {"same time allows 7 m", same_time, 1, 2, 0.0, 0.0},
        {"stale fixes at the start copy the first good one", stale_start, 2, 0, 0.0, 4.0},
        {"four pings are left alone", line(4, 100, 1000.0), 0, 3, 0.0, 3000.0},
        // Its first pings lie 6.5 km from the median: still track, checked back from there.
        {"a 13 km line keeps its start", line(2600, 1000, 5.0), 0, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        auto pings = c.pings;
        EXPECT_EQ(repair_humminbird_gps_jumps(pings), c.replaced) << c.what;
        // The expected place goes through the same conversion as the input, so a tolerance of 1e-7
        // degrees, about 1 cm, is enough.
        const SonarPing expected = ping_at(2, 0, c.north_m, c.east_m);
        EXPECT_NEAR(pings[c.checked].latitude, expected.latitude, 1e-7) << c.what;
        EXPECT_NEAR(pings[c.checked].longitude, expected.longitude, 1e-7) << c.what;
    }
}

TEST(HumminbirdPositions, PingsWithoutAFixNeverOutvoteTheRealFixes) {
    std::vector<SonarPing> pings;
    for (std::uint64_t i = 0; i < 20; ++i) {
        SonarPing p = ping_at(3, i * 100, 0.0, static_cast<double>(i) * 0.2);
        // Three pings in four have no fix, so 0, 0 is the majority: a median over all pings would
        // land there and make the 5 real fixes look wrong.
        if (i % 4 != 0) {
            p.latitude = 0.0;
            p.longitude = 0.0;
        }
        pings.push_back(p);
    }
    const auto before = pings;
    // Filling in a missing fix is not counted as a repair.
    EXPECT_EQ(repair_humminbird_gps_jumps(pings), 0U);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        if (i % 4 == 0) {
            EXPECT_EQ(pings[i].latitude, before[i].latitude) << i;
        } else {
            // Filled from the real fixes around them.
            EXPECT_NEAR(pings[i].latitude, 45.0, 1e-6) << i;
            EXPECT_NEAR(pings[i].longitude, 10.0, 1e-4) << i;
        }
    }
}

TEST(HumminbirdPositions, SmoothingSpreadsRepeatedFixes) {
    // Pings every 100 ms, the fix moves 5 m east once a second.
    std::vector<SonarPing> pings;
    for (std::uint64_t i = 0; i < 60; ++i) {
        // i / 10 is an integer division, so ten pings share a fix and then it moves on by 5 m.
        // Spread over ten pings that is 0.5 m each.
        pings.push_back(ping_at(2, i * 100, 0.0, static_cast<double>(i / 10) * 5.0));
    }
    smooth_humminbird_positions(pings);
    // Inside the track the positions run evenly: 0.5 m a ping.
    for (std::size_t i = 20; i < 35; ++i) {
        // Turns the difference in degrees back into metres, the reverse of ping_at.
        const double step = (pings[i + 1].longitude - pings[i].longitude) * 111320.0 *
                            std::cos(45.0 * M_PI / 180.0);
        EXPECT_NEAR(step, 0.5, 1e-6) << i;
    }

    struct Case {
        const char* what;
        std::vector<SonarPing> pings;
    };
    std::vector<SonarPing> nine;
    std::vector<SonarPing> one_fix;
    std::vector<SonarPing> two_fixes;
    for (std::uint64_t i = 0; i < 12; ++i) {
        if (i < 9) {
            // Nine different fixes, so it is the number of pings that stops the smoothing here;
            // the other two series have 12 pings but one or two fixes.
            nine.push_back(ping_at(2, i * 100, 0.0, static_cast<double>(i)));
        }
        one_fix.push_back(ping_at(2, i * 100, 0.0, 0.0));
        two_fixes.push_back(ping_at(2, i * 100, 0.0, i < 6 ? 0.0 : 5.0));
    }
    for (const Case& c :
         {Case{"nine pings", nine}, Case{"one fix", one_fix}, Case{"two fixes", two_fixes}}) {
        auto pings_copy = c.pings;
        smooth_humminbird_positions(pings_copy);
        // The pings are compared whole, so a series that is too short must come back without even
        // a rounding difference.
        EXPECT_EQ(pings_copy, c.pings) << c.what;
    }
}

TEST(HumminbirdBottom, FindsTheFirstStrongReturn) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        std::optional<std::uint64_t> expected;
    };
    const auto step = [](std::size_t n, std::size_t at) {
        std::vector<std::uint16_t> s(n, 1000);
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(at), s.end(), 5000);
        return s;
    };
    // The rises that are found, 160 of 400 and 128 of 320, lie at 0.4 of the row. At 136 of 320
    // the rise comes before the middle of the row and is still not found, so the search stops well
    // short of it.
    const Case cases[] = {
        {"199 samples", step(199, 100), std::nullopt},
        {"400 samples, rise at 160", step(400, 160), 160},
        {"320 samples, last searched chunk 16", step(320, 128), 128},
        {"320 samples, rise past the searched half", step(320, 136), std::nullopt},
        {"flat", std::vector<std::uint16_t>(400, 3000), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_bottom_return(c.samples), c.expected) << c.what;
    }
}

// Side-scan pings of channel 2 with a bottom return at sample `bottom`.
std::vector<SonarPing> side_scan(std::size_t n, std::size_t samples, std::size_t bottom,
                                 float depth_m) {
    std::vector<SonarPing> out;
    for (std::size_t i = 0; i < n; ++i) {
        SonarPing p;
        p.channel_id = 2;
        p.samples.assign(samples, 1000);
        std::fill(p.samples.begin() + static_cast<std::ptrdiff_t>(bottom), p.samples.end(), 5000);
        p.depth_m = depth_m;
        out.push_back(p);
    }
    return out;
}

TEST(HumminbirdBottom, MetresPerSampleAndDepthFill) {
    struct Case {
        const char* what;
        std::size_t with_depth;
        float depth_m; // of those pings, bottom at sample 160
        float expected_range;
    };
    // Each ping with a depth gives a ratio of depth to bottom index: 8 / 160 = 0.05 m a sample, 80
    // / 160 = 0.5, 96 / 160 = 0.6. Below 20 ratios, or with a median that is too large, 0.0184 is
    // used. The range is this value times the 1000 samples.
    const Case cases[] = {
        {"19 ratios: the fallback", 19, 8.0F, 0.0184F * 1000.0F},
        {"20 ratios of 0.05 m", 20, 8.0F, 0.05F * 1000.0F},
        {"median of 0.5 accepted", 20, 80.0F, 0.5F * 1000.0F},
        {"median of 0.6 refused", 20, 96.0F, 0.0184F * 1000.0F},
    };
    for (const Case& c : cases) {
        auto pings = side_scan(40, 1000, 160, 0.0F);
        // Gives a depth to the first pings only; with at most 20 of 40 set, the last ping is left
        // to be filled.
        for (std::size_t i = 0; i < c.with_depth; ++i) {
            pings[i].depth_m = c.depth_m;
        }
        apply_humminbird_bottom_return(pings);
        EXPECT_FLOAT_EQ(*pings[0].range_m, c.expected_range) << c.what;
        // The last ping had no depth: filled from the bottom returns around it.
        const float mps = c.expected_range / 1000.0F;
        EXPECT_FLOAT_EQ(pings.back().depth_m, mps * 160.0F) << c.what;
        EXPECT_EQ(pings.back().altitude_m, pings.back().depth_m) << c.what;
        EXPECT_FLOAT_EQ(pings.back().depth_ft, pings.back().depth_m * kFeetPerMetre) << c.what;
        EXPECT_EQ(pings[0].altitude_m, 0.0F) << c.what; // recorded depth kept
    }
}

TEST(HumminbirdBottom, DepthWindow) {
    auto pings = side_scan(40, 1000, 160, 0.0F);
    // 0.05 m counts as no depth and is replaced by 0.0184 * 160 = 2.944 m, while 0.06 m is kept as
    // recorded.
    pings[0].depth_m = 0.05F;
    pings[1].depth_m = 0.06F;
    // Ping 39's window (pings 24..39) holds only 4 bottom returns.
    for (std::size_t i = 20; i < 36; ++i) {
        // Flat samples have no rise and so no bottom return. Of pings 24 to 39 just 36 to 39 keep
        // one, which is too few to fill a depth.
        std::fill(pings[i].samples.begin(), pings[i].samples.end(), 1000);
    }
    // Downscan pings are left alone.
    SonarPing down;
    down.channel_id = 4;
    down.samples.assign(1000, 1000);
    pings.push_back(down);
    apply_humminbird_bottom_return(pings);
    EXPECT_FLOAT_EQ(pings[0].depth_m, 0.0184F * 160.0F);
    EXPECT_EQ(pings[1].depth_m, 0.06F);
    EXPECT_EQ(pings[39].depth_m, 0.0F);
    EXPECT_FALSE(pings.back().range_m);
    EXPECT_EQ(pings.back().depth_m, 0.0F);

    std::vector<SonarPing> no_side_scan(3);
    for (auto& p : no_side_scan) {
        p.channel_id = 0;
        p.samples.assign(400, 1000);
    }
    const auto before = no_side_scan;
    apply_humminbird_bottom_return(no_side_scan);
    // Without side-scan pings the whole step does nothing, not even with the range.
    EXPECT_EQ(no_side_scan, before);
}

TEST(HumminbirdReader, CleansAWholeRecording) {
    TempFolder tmp;
    auto port = records(40, 100);
    for (std::size_t i = 0; i < port.size(); ++i) {
        port[i].samples.assign(1000, 4);
        std::fill(port[i].samples.begin() + 200, port[i].samples.end(), 20);
        // No depths are recorded, so range and depth have to come from the fallback of 0.0184 m a
        // sample: 1000 samples give 18.4 m and the bottom at 200 gives 3.68 m.
        port[i].depth_dm = 0;
        // The fix moves east by 0.0001 degrees, about 7.9 m, once in ten pings, and the latitude
        // stays the same, so the course worked out from the positions must be close to 90 degrees.
        port[i].easting = fixtures::humminbird_easting(10.0 + static_cast<double>(i / 10) * 1e-4);
    }
    // One degree is about 79 km. All 40 longitudes are checked, so this fix may neither survive
    // nor be spread to its neighbours by the smoothing.
    port[25].easting = fixtures::humminbird_easting(11.0); // a foreign fix
    const auto son = encode_humminbird_son(port);
    fixtures::write_humminbird_recording(tmp.path(), "R1.dat", "R1",
                                         {{"B002.SON", son.son}, {"B002.IDX", son.idx}});
    const SonarLog log = read_humminbird(tmp.path() / "R1.dat");
    ASSERT_FALSE(log.error);
    ASSERT_EQ(log.pings.size(), 40U);
    for (const SonarPing& p : log.pings) {
        EXPECT_NEAR(p.longitude, 10.0, 5e-4);
        EXPECT_NEAR(*p.range_m, 18.4F, 1e-4);
        EXPECT_NEAR(p.depth_m, 0.0184F * 200.0F, 1e-5);
        ASSERT_TRUE(p.heading_deg);
        EXPECT_NEAR(*p.heading_deg, 90.0F, 1.0F);
    }
    // The index leads from record to record, so no bytes are skipped and no marker has to be
    // searched for.
    EXPECT_EQ(log.skipped_bytes, 0U);
    EXPECT_EQ(log.resync_count, 0U);
}

} // namespace
} // namespace kestrune
