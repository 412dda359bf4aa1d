/*
 * Writes small H.264 and AV1 files into a temporary folder, reads them back and compares their
 * bytes and box tables with values worked out by hand. The H.264 path goes through write_h264,
 * which builds the decoder config, opens the body, adds samples one at a time, finishes and
 * commits. The AV1 path hands all its packets to a single call. The H.264 layout puts mdat before
 * moov and the AV1 layout puts moov before mdat, so each has its own offset arithmetic.
 */
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "mp4_box_reader.hpp"
#include "video/mp4_av1_body.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::be32;
using test::be64;
using test::find_box;

// The closing slash lets a box name be appended directly to make a find_box path.
const char* const kStbl = "moov/trak/mdia/minf/stbl/";

// Starting at byte 4 skips the version and flags that open a full box. Fewer than four bytes left
// at the end are dropped.
std::vector<std::uint32_t> words(std::span<const std::uint8_t> payload, std::size_t from = 4) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = from; at + 4 <= payload.size(); at += 4) {
        out.push_back(be32(payload, at));
    }
    return out;
}

// A missing box gives an empty list, so a comparison with expected numbers fails instead of
// reading an empty optional.
std::vector<std::uint32_t> table(const Bytes& file, const std::string& box) {
    const auto found = find_box(file, kStbl + box);
    return found ? words(found->payload) : std::vector<std::uint32_t>{};
}

Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Uses EXPECT because the ASSERT macros need a function that returns void; a failed step is
// recorded but does not stop the helper.
Bytes write_h264(const fixtures::TemporaryFolder& temp, std::span<const Bytes> samples,
                 std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
    const auto path = temp / "v.mp4";
    auto file = BufferedFile::create(path, 64);
    EXPECT_TRUE(file);
    // The three bytes after 0x67 are profile, compatibility and level, which must return at the
    // start of the avcC box.
    const Bytes sps = {0x67, 66, 0xC0, 52, 0xAA};
    const Bytes pps = {0x68, 0xCE};
    const auto avcc = avc_decoder_config(sps, pps);
    EXPECT_TRUE(avcc);
    auto writer = mp4_avc_body(*file, *avcc, width, height, fps);
    EXPECT_TRUE(writer);
    for (const Bytes& sample : samples) {
        // A sample is a list of NAL units. A list of one makes each stored sample the NAL size
        // plus a 4-byte length prefix.
        EXPECT_TRUE(mp4_write_sample(*writer, std::span<const Bytes>(&sample, 1)));
    }
    // Finishing comes before the commit because the movie box follows the samples in the file and
    // its tables depend on them.
    EXPECT_TRUE(mp4_finish_avc(std::move(*writer)));
    EXPECT_TRUE(file->commit());
    return read_file_bytes(path).value();
}

TEST(Mp4AvcWriter, OneFrameFileHasTheFixedHeaderAndSingleEntryTables) {
    fixtures::TemporaryFolder temp;
    const Bytes nal = {0x65, 1, 2, 3, 4, 5};
    const Bytes file = write_h264(temp, std::span<const Bytes>(&nal, 1), 1920, 1080, 24);

    Bytes head = {0, 0, 0, 0x20};
    for (auto part : {"ftyp", "isom"}) {
        auto b = ascii(part);
        head.insert(head.end(), b.begin(), b.end());
    }
    head.insert(head.end(), {0, 0, 0, 0});
    for (auto part : {"isom", "iso2", "avc1", "mp41"}) {
        auto b = ascii(part);
        head.insert(head.end(), b.begin(), b.end());
    }
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, so this mdat header
    // takes 16 bytes, from 32 to 47.
    head.insert(head.end(), {0, 0, 0, 1, 'm', 'd', 'a', 't'});
    ASSERT_GE(file.size(), 48U);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 40), head);
    const std::uint32_t sample_size = 4 + 6;
    EXPECT_EQ(be64(file, 40), sample_size + 16);
    EXPECT_EQ(be32(file, 48), 6U); // the NAL length prefix
    EXPECT_EQ(file[52], 0x65);

    EXPECT_EQ(table(file, "stts"), (std::vector<std::uint32_t>{1, 1, 1}));
    EXPECT_EQ(table(file, "stsc"), (std::vector<std::uint32_t>{1, 1, 1, 1}));
    // The leading 0 says that sizes are listed per sample; then come the count and one size of 10.
    EXPECT_EQ(table(file, "stsz"), (std::vector<std::uint32_t>{0, 1, sample_size}));
    EXPECT_EQ(table(file, "stco"), (std::vector<std::uint32_t>{1, 48}));
    // Without an stss box, readers take every sample as a sync sample.
    EXPECT_FALSE(find_box(file, std::string(kStbl) + "stss"));

    const auto mvhd = find_box(file, "moov/mvhd").value();
    EXPECT_EQ(be32(mvhd.payload, 12), 24U); // time scale
    EXPECT_EQ(be32(mvhd.payload, 16), 1U);  // duration
    const auto tkhd = find_box(file, "moov/trak/tkhd").value();
    EXPECT_EQ(be32(tkhd.payload, 0), 3U); // version 0, flags 3
    EXPECT_EQ(be32(tkhd.payload, 20), 1U);
    // Track width and height are 16.16 fixed point: 1920 is 0x0780, shifted up by 16 bits.
    EXPECT_EQ(be32(tkhd.payload, 76), 0x07800000U);
    EXPECT_EQ(be32(tkhd.payload, 80), 0x04380000U);
    const auto mdhd = find_box(file, "moov/trak/mdia/mdhd").value();
    EXPECT_EQ(be32(mdhd.payload, 16), 1U);
    // Three letters of five bits each, counted from a = 1: u, n, d are 21, 14, 4, which pack to
    // 0x55C4, the undetermined language.
    EXPECT_EQ(be32(mdhd.payload, 20) >> 16, 0x55C4U);

    const auto entry = find_box(file, std::string(kStbl) + "stsd/avc1").value();
    EXPECT_EQ(be32(entry.payload, 24) >> 16, 0x0780U);
    EXPECT_EQ(be32(entry.payload, 24) & 0xFFFF, 0x0438U);
    const auto avcc = find_box(file, std::string(kStbl) + "stsd/avc1/avcC").value();
    // 0xFF holds six reserved bits and 3, meaning 4-byte NAL lengths; 0xE1 holds three reserved
    // bits and one SPS. Each parameter set follows its 16-bit size.
    EXPECT_EQ(
        Bytes(avcc.payload.begin(), avcc.payload.end()),
        (Bytes{1, 66, 0xC0, 52, 0xFF, 0xE1, 0, 5, 0x67, 66, 0xC0, 52, 0xAA, 1, 0, 2, 0x68, 0xCE}));
    // the movie box follows the samples and ends the file
    const auto moov = find_box(file, "moov").value();
    EXPECT_EQ(moov.offset, 48U + sample_size);
    EXPECT_EQ(moov.offset + 8 + moov.payload.size(), file.size());
}

TEST(Mp4AvcWriter, ZeroFpsBecomesTimeScaleOneAndErrorsAreReported) {
    fixtures::TemporaryFolder temp;
    const Bytes nal = {0x65, 9};
    const Bytes samples[] = {nal, nal, nal};
    const Bytes file = write_h264(temp, samples, 16, 16, 0);
    EXPECT_EQ(be32(find_box(file, "moov/mvhd")->payload, 12), 1U);
    // Each sample lasts one unit of the time scale, so three samples give 3.
    EXPECT_EQ(be32(find_box(file, "moov/mvhd")->payload, 16), 3U);
    EXPECT_EQ(table(file, "stsz"), (std::vector<std::uint32_t>{0, 3, 6, 6, 6}));

    auto empty = BufferedFile::create(temp / "empty.mp4", 64);
    auto writer = mp4_avc_body(*empty, Bytes{1, 2, 3}, 16, 16, 1);
    ASSERT_TRUE(writer);
    // The 3-byte config is accepted when the body opens; the error comes from finishing with no
    // sample written.
    EXPECT_EQ(mp4_finish_avc(std::move(*writer)).error().message(), "no samples");
    // A two-byte SPS ends before the compatibility and level bytes.
    EXPECT_FALSE(avc_decoder_config(Bytes{0x67, 66}, Bytes{0x68}));
}

// A temporal delimiter then the sequence header, the way an encoder's first packet starts.
Bytes first_packet() {
    return {0x12, 0x00,                   // temporal delimiter, size 0
            0x0A, 0x03, 0xAA, 0xBB, 0xCC, // sequence header, size 3
            0x32, 0x02, 0x01, 0x02};      // frame
}

TEST(Mp4Av1Writer, CopiesTheSequenceHeaderAndListsKeyFrames) {
    fixtures::TemporaryFolder temp;
    std::vector<Av1Packet> packets;
    for (std::size_t i = 0; i < 241; ++i) {
        // Packet indexes count from 0 but stss counts samples from 1, so 0, 120 and 240 are listed
        // as 1, 121 and 241.
        const bool key = i == 0 || i == 120 || i == 240;
        packets.push_back(
            {i == 0 ? first_packet() : Bytes{0x32, 0x01, static_cast<std::uint8_t>(i)}, key});
    }
    const auto path = temp / "a.mp4";
    auto file = BufferedFile::create(path, 8192);
    ASSERT_TRUE(mp4_av1_body(*file, packets, 1920, 1080, 24, 8));
    ASSERT_TRUE(file->commit());
    const Bytes bytes = read_file_bytes(path).value();

    EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 28), ascii("av01"));
    EXPECT_EQ(Bytes(bytes.begin() + 36, bytes.begin() + 40), ascii("moov"));
    const std::uint32_t moov_size = be32(bytes, 32);
    EXPECT_EQ(Bytes(bytes.begin() + 32 + moov_size + 4, bytes.begin() + 32 + moov_size + 8),
              ascii("mdat"));
    const std::uint64_t total = first_packet().size() + 240 * 3;
    EXPECT_EQ(be32(bytes, 32 + moov_size), total + 8);
    // The movie box comes first, so the chunk offset stored inside it depends on its own size: 32
    // bytes of ftyp, then moov, then the 8-byte mdat header.
    EXPECT_EQ(table(bytes, "stco"), (std::vector<std::uint32_t>{1, 32 + moov_size + 8}));
    EXPECT_EQ(bytes[32 + moov_size + 8], 0x12); // the first sample right after the header
    EXPECT_EQ(bytes.size(), 40 + moov_size + total);
    EXPECT_EQ(table(bytes, "stss"), (std::vector<std::uint32_t>{3, 1, 121, 241}));

    const auto av1c = find_box(bytes, std::string(kStbl) + "stsd/av01/av1C").value();
    // After four config bytes comes the sequence header OBU with its own header and size; the
    // temporal delimiter and the frame are left out.
    EXPECT_EQ(Bytes(av1c.payload.begin(), av1c.payload.end()),
              (Bytes{0x81, 0x08, 0x0C, 0x00, 0x0A, 0x03, 0xAA, 0xBB, 0xCC}));
}

TEST(Mp4Av1Writer, RefusesInputsWithoutPacketsOrSequenceHeader) {
    fixtures::TemporaryFolder temp;
    auto file = BufferedFile::create(temp / "a.mp4", 64);
    EXPECT_EQ(mp4_av1_body(*file, {}, 8, 8, 1, 8).error().message(), "no packets");
    // a size field that runs past the packet stops the scan of that packet
    const std::vector<Av1Packet> packets = {
        {{0x32, 0x01, 0x00}, true}, {{0x0A, 0x09, 0x01}, false}, {{0x0A, 0x80, 0x80}, false}};
    // The first packet holds only a frame, the second claims 9 bytes but has 1, and in the third
    // the continuation bit is set in each size byte, so the size never ends.
    EXPECT_EQ(mp4_av1_body(*file, packets, 8, 8, 1, 8).error().message(),
              "no AV1 sequence header OBU");
}

TEST(Mp4Av1Writer, MediaDataHeaderTakesTheLargeFormBeyond32Bits) {
    EXPECT_EQ(mp4_av1_mdat_header(100), (Bytes{0, 0, 0, 108, 'm', 'd', 'a', 't'}));
    const std::uint64_t big = 0xFFFFFFF8ULL; // total + 8 = 2^32: no longer fits
    // The 64-bit size counts the 16-byte header: 0xFFFFFFF8 + 16 = 0x100000008.
    EXPECT_EQ(mp4_av1_mdat_header(big),
              (Bytes{0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 8}));
    // One byte less gives 0xFFFFFFFF, the largest total that the short form can hold.
    EXPECT_EQ(mp4_av1_mdat_header(0xFFFFFFF7ULL).size(), 8U);
}

TEST(BufferedFile, UncommittedFileLeavesNothingBehind) {
    fixtures::TemporaryFolder temp;
    {
        auto file = BufferedFile::create(temp / "x.mp4", 4);
        // The scope ends without a commit, so the destructor runs before the folder is checked; a
        // leftover temporary file would fail the test too.
        ASSERT_TRUE(file->write(Bytes{1, 2, 3, 4, 5, 6}));
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

} // namespace
} // namespace kestrune
