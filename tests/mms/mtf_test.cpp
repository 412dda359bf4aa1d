/*
 * Assembles Microsoft Tape Format files from block and stream descriptions, walks them with
 * walk_tape_format, and checks the blocks, streams and page runs found. Damaged files are checked
 * by their exact error text, including the byte position. The last tests pass a layout and the
 * same file bytes to config_stream_database_name, which finds the database name in an MQCI stream.
 * The expected offsets are worked out by hand from a 52-byte block header and a 22-byte stream
 * header, so a change to a fixture shifts the numbers after it.
 */
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/mtf.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

std::string id_text(const FourCc& code) {
    return std::string(code.begin(), code.end());
}

Bytes blank_pages(std::size_t count) {
    return Bytes(count * kDatabasePageSize, 0);
}

// Reduces a walk to one string, with "no error" for success, so each failure case needs a single
// comparison.
std::string walk_error(const Bytes& file) {
    const auto layout = walk_tape_format(file);
    return layout ? std::string("no error") : backup_error_text(layout.error());
}

// An MSDA block whose MQDA stream carries one run of zeroed pages, followed by the SPAD stream
// that ends the block.
MtfBlockSpec msda(std::size_t pages) {
    return {"MSDA", {{"MQDA", mqda_data({blank_pages(pages)}), {}}, {"SPAD", {}, {}}}, 52};
}

} // namespace

TEST(TapeWalk, FindsBlocksStreamsAndPageRuns) {
    // A stream of 5 bytes is padded to the next multiple of 4; SPAD ends each block unpadded.
    const Bytes file = build_tape({
        {"TAPE", {{"SPAD", Bytes(3, 0xAA), {}}}, 52},
        {"SFMB", {}, 60},
        {"MSCI", {{"MQCI", Bytes(5, 1), {}}, {"SPAD", Bytes(1, 0), {}}}, 56},
        msda(2),
        msda(1),
    });
    const auto layout = walk_tape_format(file);
    ASSERT_TRUE(layout) << backup_error_text(layout.error());
    ASSERT_EQ(layout->blocks.size(), 5U);
    const std::vector<std::string> types = {"TAPE", "SFMB", "MSCI", "MSDA", "MSDA"};
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(id_text(layout->blocks[i].type), types[i]);
    }
    // TAPE: 52 + 22 + 3 = 77, not rounded; SFMB advances by its first-event offset.
    EXPECT_EQ(layout->blocks[1].offset, 77U);
    EXPECT_TRUE(layout->blocks[1].streams.empty());
    const TapeBlock& config = layout->blocks[2];
    // The SFMB block starts at 77 and has first-event offset 60: 77 + 60 = 137.
    EXPECT_EQ(config.offset, 137U);
    ASSERT_EQ(config.streams.size(), 2U);
    EXPECT_EQ(config.streams[0].header_offset, 137U + 56U);
    EXPECT_EQ(config.streams[0].data_offset, 137U + 56U + 22U);
    EXPECT_EQ(config.streams[0].data_length, 5U);
    EXPECT_EQ(config.streams[1].header_offset, 220U); // 215 + 5 = 220, already a multiple of 4
    // This gives 243, an odd offset: the block after a SPAD starts right behind its data, with no
    // rounding to a multiple of 4.
    EXPECT_EQ(layout->blocks[3].offset, 220U + 22U + 1U);
    ASSERT_EQ(layout->page_runs.size(), 2U);
    // The pages start 24 bytes after the stream header begins: 22 bytes of header and the 2 bytes
    // that precede the pages in MQDA data.
    EXPECT_EQ(layout->page_runs[0].offset, layout->blocks[3].streams[0].header_offset + 24);
    EXPECT_EQ(layout->page_runs[0].page_count, 2U);
    EXPECT_EQ(layout->page_runs[1].page_count, 1U);
}

TEST(TapeWalk, MqdaStreamsThatGiveNoRun) {
    // Length 2 is a run of no pages; length 0 and an MQDA outside MSDA are recorded, no run.
    const Bytes file = build_tape({
        {"TAPE", {{"SPAD", {}, {}}}, 52},
        {"MSDA", {{"MQDA", {}, {}}, {"SPAD", {}, {}}}, 52},
        {"MSCI", {{"MQDA", mqda_data({blank_pages(1)}), {}}, {"SPAD", {}, {}}}, 52},
        {"MSDA", {{"MQDA", mqda_data({}), {}}, {"SPAD", {}, {}}}, 52},
    });
    const auto layout = walk_tape_format(file);
    ASSERT_TRUE(layout) << backup_error_text(layout.error());
    // Both streams are still listed although the empty MQDA yields no pages; the same holds for
    // the MQDA inside MSCI below.
    EXPECT_EQ(layout->blocks[1].streams.size(), 2U);
    EXPECT_EQ(layout->blocks[2].streams.size(), 2U);
    // The single run comes from the last block: a length of 2 leaves (2 - 2) / 8192 = 0 pages.
    ASSERT_EQ(layout->page_runs.size(), 1U);
    EXPECT_EQ(layout->page_runs[0].page_count, 0U);
}

// Zero bytes after the last block count as padding only if there are enough for a whole 52-byte
// block header. 52 zeros are accepted and add no block, while 51 are reported as a truncated
// header.
TEST(TapeWalk, TrailingPadding) {
    const Bytes backup = build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52}, msda(1)});
    const auto plain = walk_tape_format(backup);
    ASSERT_TRUE(plain);

    Bytes padded = backup;
    padded.resize(backup.size() + 52, 0);
    const auto with_padding = walk_tape_format(padded);
    ASSERT_TRUE(with_padding) << backup_error_text(with_padding.error());
    EXPECT_EQ(with_padding->blocks.size(), plain->blocks.size());

    Bytes short_padding = backup;
    short_padding.resize(backup.size() + 51, 0);
    EXPECT_EQ(walk_error(short_padding),
              fmt::format("truncated: MTF descriptor block header at byte {} runs past the end of "
                          "its data",
                          backup.size()));

    // The tail is 100 bytes, long enough for a header, so the error concerns content and not
    // length. The message quotes the first four bytes, where the 0x1F set at index 1 appears.
    Bytes dirty = backup;
    dirty.resize(backup.size() + 100, 0);
    dirty[backup.size() + 1] = 0x1F;
    dirty.back() = 1;
    EXPECT_EQ(walk_error(dirty),
              fmt::format("bad structure: expected an MTF descriptor block at byte {}, found "
                          "bytes [00, 1f, 00, 00]",
                          backup.size()));
}

TEST(TapeWalk, Failures) {
    const Bytes good = build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52}, msda(1)});
    // The TAPE block is 52 + 22 = 74 bytes long, so MSDA starts at 74 and its MQDA stream header
    // at 126. The messages below contain these positions.
    const std::size_t msda_at = 52 + 22;
    const std::size_t mqda_at = msda_at + 52;

    // Starts with the right type but is one byte shorter than a block header; this is reported as
    // not being a backup, not as a truncation.
    Bytes short_file(51, 0);
    std::copy_n("TAPE", 4, short_file.begin());
    Bytes not_tape = good;
    not_tape[0] = 'X';
    Bytes low_first_event = good;
    // Lowers the first-event offset, stored from byte 8 of the block header, from 52 to 51, one
    // below the smallest accepted value.
    low_first_event[msda_at + 8] = 51;
    Bytes bad_type = good;
    bad_type[msda_at + 1] = 's';
    bad_type[msda_at + 2] = 0x01;
    Bytes bad_stream_id = good;
    bad_stream_id[mqda_at + 3] = '!';
    // The third stream field overrides the declared length: 20 bytes are announced but only 10
    // follow.
    const Bytes past_end =
        build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52}, {"MSDA", {{"MQDA", Bytes(10, 0), 20}}, 52}});
    // The declared length is 2^64 - 6. The data starts at 126 + 22 = 148, and adding the length in
    // 64 bits would wrap to 142, inside the 158-byte file. The bounds check therefore must not
    // rely on that sum.
    const Bytes huge_length = build_tape(
        {{"TAPE", {{"SPAD", {}, {}}}, 52}, {"MSDA", {{"MQDA", Bytes(10, 0), ~0ULL - 5}}, 52}});
    // 8195 is 2 + 8192 + 1, one byte more than a single page allows.
    const Bytes bad_mqda = build_tape(
        {{"TAPE", {{"SPAD", {}, {}}}, 52}, {"MSDA", {{"MQDA", Bytes(8195, 0), {}}}, 52}});
    const Bytes no_pages = build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52}});
    Bytes cut_stream_header = build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52}});
    // Leaves 21 bytes of the 22-byte stream header.
    cut_stream_header.resize(52 + 21);

    // The cases hold references to the files, so each file has to be a named local that outlives
    // the loop.
    const struct {
        const char* name;
        const Bytes& file;
        std::string text;
    } cases[] = {
        {"51 bytes", short_file,
         "not a SQL Server backup: the file does not start with a Microsoft Tape Format TAPE "
         "block"},
        {"not TAPE", not_tape,
         "not a SQL Server backup: the file does not start with a Microsoft Tape Format TAPE "
         "block"},
        {"first event", low_first_event,
         "bad structure: MTF block MSDA at byte 74 has first-event offset 51, below the 52-byte "
         "header"},
        {"bad type", bad_type,
         "bad structure: expected an MTF descriptor block at byte 74, found bytes [4d, 73, 01, "
         "41]"},
        {"bad stream id", bad_stream_id,
         "bad structure: MTF block MSDA at byte 74: stream header at byte 126 has no valid id "
         "([4d, 51, 44, 21])"},
        {"stream header", cut_stream_header,
         "truncated: MTF stream header at byte 52 runs past the end of its data"},
        {"stream data", past_end,
         "truncated: MTF stream data at byte 126 runs past the end of its data"},
        {"length overflow", huge_length,
         "truncated: MTF stream data at byte 126 runs past the end of its data"},
        {"mqda length", bad_mqda,
         "not supported: MQDA stream at byte 126 has length 8195; expected 2 + n x 8192 "
         "(measured layout)"},
        {"no pages", no_pages,
         "bad structure: no database pages: the backup has no MSDA/MQDA data stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk_error(c.file), c.text) << c.name;
    }
}

TEST(ConfigStreamName, ReadsTheFirstMsciName) {
    const Bytes file = build_backup({blank_pages(1)}, u"Survey \u00e9t\u00e9");
    const auto layout = walk_tape_format(file);
    ASSERT_TRUE(layout);
    // The name is stored as UTF-16 and returned as UTF-8, so each U+00E9 becomes the two bytes C3
    // A9.
    EXPECT_EQ(config_stream_database_name(*layout, file), "Survey \xc3\xa9t\xc3\xa9");
}

TEST(ConfigStreamName, UnusableNamesGiveNothing) {
    auto with_config = [](Bytes config) {
        return build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52},
                           {"MSCI", {{"MQCI", std::move(config), {}}, {"SPAD", {}, {}}}, 52},
                           msda(1)});
    };
    // Overwrites one 16-bit little-endian value in otherwise normal MQCI data. Bytes 104 and 105
    // hold the name's length in bytes, so 5 cannot be whole UTF-16 units and 0 means no name.
    auto patched = [](std::u16string_view name, std::size_t at, std::uint16_t value) {
        Bytes data = mqci_data(name);
        data[at] = static_cast<std::uint8_t>(value & 0xFF);
        data[at + 1] = static_cast<std::uint8_t>(value >> 8);
        return data;
    };
    // 129 UTF-16 units take 258 bytes, just over the limit of 256.
    const std::u16string long_name(129, u'a');
    const struct {
        const char* name;
        Bytes config;
    } cases[] = {
        {"odd length", patched(u"Abc", 104, 5)},
        {"longer than 256 bytes", mqci_data(long_name)},
        {"runs past the stream", patched(u"Abc", 106, 110)},
        {"control character", mqci_data(u"Ab\u0009c")},
        {"C1 control", mqci_data(u"Ab\u0085c")},
        {"unpaired surrogate", mqci_data(u"Ab\xd800")},
        {"stream below 108 bytes", Bytes(107, 0)},
        {"empty name", patched(u"", 104, 0)},
    };
    for (const auto& c : cases) {
        const Bytes file = with_config(c.config);
        const auto layout = walk_tape_format(file);
        // The walk itself must succeed: an unusable name yields no name but does not make the tape
        // invalid.
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(config_stream_database_name(*layout, file), std::nullopt) << c.name;
    }

    // Only the first MSCI block with an MQCI stream decides.
    const Bytes two =
        build_tape({{"TAPE", {{"SPAD", {}, {}}}, 52},
                    {"MSCI", {{"MQCI", mqci_data(u"Ab\u0009c"), {}}, {"SPAD", {}, {}}}, 52},
                    {"MSCI", {{"MQCI", mqci_data(u"Good"), {}}, {"SPAD", {}, {}}}, 52},
                    msda(1)});
    const auto layout = walk_tape_format(two);
    ASSERT_TRUE(layout);
    EXPECT_EQ(config_stream_database_name(*layout, two), std::nullopt);
}
