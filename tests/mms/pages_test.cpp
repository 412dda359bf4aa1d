/*
 * Builds database pages in memory and checks how they are indexed by page number, how a page's
 * header and slot array are read, and how a page's status byte is found on a PFS page. The helpers
 * lay pages end to end under one run; index_pages turns bytes and runs into a store, which
 * page_bytes, sorted_page_ids and pfs_byte then query. The slot array tests work on a single page
 * and need its header read first.
 */
#include "fixtures/mssql_backup_builder.hpp"
#include "mms-read/catalog/pages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

// The pages laid end to end as one run starting at byte 0.
struct PageFile {
    Bytes bytes;
    std::vector<PageRun> runs;
};

PageFile page_file(const std::vector<Bytes>& pages) {
    PageFile file;
    for (const Bytes& page : pages) {
        file.bytes.insert(file.bytes.end(), page.begin(), page.end());
    }
    file.runs.push_back(PageRun{0, pages.size()});
    return file;
}

Bytes data_page(std::uint32_t id, std::uint8_t marker = 0) {
    Bytes page = build_page({.page_id = id});
    // Byte 200 lies past the 96-byte header, so the marker tells two copies of one page id apart.
    page[200] = marker;
    return page;
}

// A PFS page whose slot 0 record starts at `record_at`, giving `status` to page `described`.
Bytes pfs_page(std::uint32_t id, std::uint16_t record_at, std::uint32_t described,
               std::uint8_t status) {
    Bytes page = build_page({.page_type = kPfsPageType, .page_id = id});
    set_slot_count(page, 1);
    set_slot(page, 0, record_at);
    // The status bytes start 4 bytes into the record, one per page of the interval. For a record
    // at 96 and page 16175 the position is 16175 % 8088 = 8087, so the byte is 96 + 4 + 8087 =
    // 8187.
    const std::uint64_t at = record_at + 4 + described % kPagesPerPfsInterval;
    // A record that starts too late puts the position outside the page (200 + 4 + 8087 = 8291),
    // and writing there would overrun the buffer.
    if (at < page.size()) {
        page[at] = status;
    }
    return page;
}

} // namespace

// Pages with header version 0 and pages of another file are counted and left out without an error.
// Of the two copies of page 3 the later in run order wins, shown by marker 2, and the ids come
// back ascending although page 1 is stored last.
TEST(IndexPages, KeepsFormattedPagesOfFileOneAndTheLaterDuplicate) {
    Bytes unformatted = build_page({.header_version = 0, .page_id = 5});
    Bytes other_file = build_page({.page_id = 6, .file_id = 2});
    const PageFile file =
        page_file({data_page(3, 1), unformatted, other_file, data_page(3, 2), data_page(1)});
    const auto store = index_pages(file.bytes, file.runs);
    ASSERT_TRUE(store) << backup_error_text(store.error());
    EXPECT_EQ(store->unformatted_pages, 1U);
    EXPECT_EQ(store->other_file_pages, 1U);
    EXPECT_EQ(sorted_page_ids(*store), (std::vector<std::uint32_t>{1, 3}));
    const auto page = page_bytes(*store, 3);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)[200], 2);
    EXPECT_EQ(page_bytes(*store, 5), std::nullopt);
}

// A run fails at its first page that does not fit whole in the 16384 bytes, and the error names
// that page's start. From offset 100 the first page ends at 8292 and fits; the second would end at
// 16484.
TEST(IndexPages, RunsPastTheEndFail) {
    const PageFile file = page_file({data_page(1), data_page(2)});
    const struct {
        const char* name;
        // Start byte and page count. Near 2^64 the sum of start and 8192 wraps round to 191, so a
        // bounds check on the plain sum would accept that run.
        PageRun run;
        std::string text;
    } cases[] = {
        {"third page",
         {0, 3},
         "truncated: database page at byte 16384 runs past the end of its data"},
        {"offset inside the last page",
         {100, 2},
         "truncated: database page at byte 8292 runs past the end of its data"},
        {"offset near 2^64",
         {~0ULL - 8000, 1},
         fmt::format("truncated: database page at byte {} runs past the end of its data",
                     ~0ULL - 8000)},
        {"huge page count stops at the end",
         {8192, ~0ULL},
         "truncated: database page at byte 16384 runs past the end of its data"},
    };
    for (const auto& c : cases) {
        const auto store = index_pages(file.bytes, {c.run});
        ASSERT_FALSE(store) << c.name;
        EXPECT_EQ(backup_error_text(store.error()), c.text) << c.name;
    }
    const auto empty = index_pages(file.bytes, {PageRun{0, 0}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->page_offsets.empty());
}

TEST(ReadPageHeader, FieldsAndShortSlice) {
    Bytes page = build_page({.page_type = 13,
                             .level = 2,
                             .index_id = 0x0102,
                             .object_id = 0x0A0B0C0D,
                             .page_id = 77,
                             .file_id = 1,
                             .records = {Bytes(10, 1), Bytes(6, 2)}});
    const auto header = read_page_header(page);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->header_version, 1);
    EXPECT_EQ(header->page_type, 13);
    EXPECT_EQ(header->level, 2);
    EXPECT_EQ(header->index_id, 0x0102);
    EXPECT_EQ(header->slot_count, 2);
    EXPECT_EQ(header->object_id, 0x0A0B0C0DU);
    // Records of 10 and 6 bytes follow the 96-byte header: 96 + 10 + 6 = 112.
    EXPECT_EQ(header->free_data_offset, 112);
    EXPECT_EQ(header->page_id, 77U);
    EXPECT_EQ(header->file_id, 1);
    const auto short_slice = read_page_header(ByteSpan(page).first(95));
    ASSERT_FALSE(short_slice);
    EXPECT_EQ(backup_error_text(short_slice.error()),
              "truncated: page header at byte 0 runs past the end of its data");
}

TEST(ReadSlotArray, UsedSlotsInOrder) {
    Bytes page =
        build_page({.page_id = 4, .records = {Bytes(8, 1), Bytes(8, 2), Bytes(8, 3), Bytes(8, 4)}});
    // Offset 0 marks a slot as unused. The reader drops it but keeps the other slots' numbers, so
    // the third result is slot 3, at 96 + 3 x 8 = 120.
    set_slot(page, 2, 0);
    const auto header = read_page_header(page);
    const auto slots = read_slot_array(page, *header);
    ASSERT_TRUE(slots) << backup_error_text(slots.error());
    ASSERT_EQ(slots->size(), 3U);
    EXPECT_EQ((*slots)[0].slot, 0);
    EXPECT_EQ((*slots)[0].offset, 96U);
    EXPECT_EQ((*slots)[1].slot, 1);
    EXPECT_EQ((*slots)[2].slot, 3);
    EXPECT_EQ((*slots)[2].offset, 120U);
}

// Slots take 2 bytes each and grow down from the page end, so at most (8192 - 96) / 2 = 4048 fit.
// With 3 slots the array starts at 8186, and a record may start at 8185 but not at 8186.
TEST(ReadSlotArray, Limits) {
    const struct {
        const char* name;
        std::uint16_t count;
        std::uint16_t slot0;
        std::size_t page_size;
        std::string text; // empty: accepted
    } cases[] = {
        {"4048 empty slots", 4048, 0, 8192, ""},
        {"no slots", 0, 0, 8192, ""},
        {"4049 slots", 4049, 0, 8192,
         "bad structure: page 9 claims 4049 slots, more than fit in a page"},
        {"last record byte", 3, 8192 - 6 - 1, 8192, ""},
        {"first slot-array byte", 3, 8192 - 6, 8192,
         "bad structure: page 9 slot 0 points to byte 8186, outside the record area 96..8186"},
        {"inside the header", 1, 95, 8192,
         "bad structure: page 9 slot 0 points to byte 95, outside the record area 96..8190"},
        {"short page", 2, 100, 8189,
         "truncated: slot array at byte 8190 runs past the end of its data"},
    };
    for (const auto& c : cases) {
        Bytes page = build_page({.page_id = 9});
        set_slot_count(page, c.count);
        set_slot(page, 0, c.slot0);
        // Cut only after set_slot, because slot 0's entry is the last two bytes of the full page.
        // The header at the front stays readable.
        page.resize(c.page_size);
        const auto header = read_page_header(page);
        const auto slots = read_slot_array(page, *header);
        if (c.text.empty()) {
            EXPECT_TRUE(slots) << c.name << ": " << backup_error_text(slots.error());
            if (slots) {
                EXPECT_EQ(slots->size(), c.slot0 == 0 ? 0U : 1U) << c.name;
            }
        } else {
            ASSERT_FALSE(slots) << c.name;
            EXPECT_EQ(backup_error_text(slots.error()), c.text) << c.name;
        }
    }
}

// Page 1 describes the pages up to 8087 and page 8088 those from 8088 to 16175, so both lookups of
// a set byte test the last position of an interval.
TEST(PfsByte, FindsTheDescribingPage) {
    const PageFile file = page_file({pfs_page(1, 96, 8087, 0x44), pfs_page(8088, 96, 16175, 0x40),
                                     data_page(8087), data_page(16175)});
    const auto store = index_pages(file.bytes, file.runs);
    ASSERT_TRUE(store);
    EXPECT_EQ(pfs_byte(*store, 8087), 0x44);
    EXPECT_EQ(pfs_byte(*store, 16175), 0x40);
    EXPECT_EQ(pfs_byte(*store, 8088), 0);             // its own entry in page 8088's PFS page
    EXPECT_EQ(pfs_byte(*store, 16176), std::nullopt); // no PFS page 16176
}

// These pages are indexed without error; it is the lookup that must return nothing instead of a
// byte from the wrong place.
TEST(PfsByte, IrregularPfsPagesGiveNothing) {
    const struct {
        const char* name;
        Bytes pfs;
        std::uint32_t page;
    } cases[] = {
        {"slot 0 empty", pfs_page(1, 0, 5, 0x40), 5},
        {"slot 0 inside the header", pfs_page(1, 95, 5, 0x40), 5},
        {"not a PFS page", build_page({.page_id = 1}), 5},
        {"position reaches the slot array", pfs_page(1, 200, 8087, 0x40), 8087},
    };
    for (const auto& c : cases) {
        const PageFile file = page_file({c.pfs});
        const auto store = index_pages(file.bytes, file.runs);
        ASSERT_TRUE(store) << c.name;
        EXPECT_EQ(pfs_byte(*store, c.page), std::nullopt) << c.name;
    }
}
