/*
 * Locates the database's pages inside the backup and parses their fixed structures. index_pages
 * runs first and records where each page of file 1 begins; page_bytes then turns a page id into a
 * view of the backup, which the header, slot and allocation readers take apart. Page contents are
 * not copied, so the views last only as long as the backup's memory.
 */
#include "mms-read/catalog/pages.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace kestrune::mms {

// Checks only that the header is complete. Its values are passed on untested, so callers must
// check the version, type and slot count themselves.
BackupResult<PageHeader> read_page_header(ByteSpan page) {
    if (page.size() < kPageHeaderSize) {
        return backup_fail(BackupError::truncated("page header", 0));
    }
    const std::uint8_t* p = page.data();
    PageHeader header;
    header.header_version = p[0];
    header.page_type = p[1];
    header.level = p[3];
    header.index_id = load_le<std::uint16_t>(p + 6);
    header.slot_count = load_le<std::uint16_t>(p + 22);
    header.object_id = load_le<std::uint32_t>(p + 24);
    header.free_data_offset = load_le<std::uint16_t>(p + 30);
    header.page_id = load_le<std::uint32_t>(p + 32);
    header.file_id = load_le<std::uint16_t>(p + 36);
    return header;
}

BackupResult<PageStore> index_pages(ByteSpan backup, const std::vector<PageRun>& runs) {
    PageStore store;
    store.backup = backup;
    for (const PageRun& run : runs) {
        for (std::uint64_t i = 0; i < run.page_count; ++i) {
            std::uint64_t step = 0;
            std::uint64_t offset = 0;
            // An overflowing position becomes the largest possible offset, which lies beyond any
            // backup, so the bounds check below rejects it like any other page past the end.
            if (__builtin_mul_overflow(i, kDatabasePageSize, &step) ||
                __builtin_add_overflow(run.offset, step, &offset)) {
                offset = std::numeric_limits<std::uint64_t>::max();
            }
            if (!fits(backup.size(), offset, kDatabasePageSize)) {
                return backup_fail(BackupError::truncated("database page", offset));
            }
            const auto header = read_page_header(backup.subspan(offset, kDatabasePageSize));
            if (!header) {
                return std::unexpected(header.error());
            }
            // The version is tested first because the other header fields mean nothing on an
            // unformatted page.
            if (header->header_version != 1) {
                ++store.unformatted_pages;
            } else if (header->file_id != 1) {
                ++store.other_file_pages;
            } else {
                // If a page id occurs more than once, the copy latest in run order wins.
                store.page_offsets.insert_or_assign(header->page_id, offset);
            }
        }
    }
    return store;
}

std::optional<ByteSpan> page_bytes(const PageStore& store, std::uint32_t page_id) {
    const auto found = store.page_offsets.find(page_id);
    if (found == store.page_offsets.end() ||
        !fits(store.backup.size(), found->second, kDatabasePageSize)) {
        return std::nullopt;
    }
    return store.backup.subspan(found->second, kDatabasePageSize);
}

std::vector<std::uint32_t> sorted_page_ids(const PageStore& store) {
    std::vector<std::uint32_t> ids;
    ids.reserve(store.page_offsets.size());
    for (const auto& entry : store.page_offsets) {
        ids.push_back(entry.first);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<std::uint8_t> pfs_byte(const PageStore& store, std::uint32_t page_id) {
    // Page 1 covers ids below 8088; after that, each multiple of 8088 covers the interval it
    // starts. Page 20000 belongs to PFS page 16176 and is entry 3824 there.
    const std::uint32_t pfs_id =
        page_id < kPagesPerPfsInterval ? 1 : page_id / kPagesPerPfsInterval * kPagesPerPfsInterval;
    const auto page = page_bytes(store, pfs_id);
    if (!page) {
        return std::nullopt;
    }
    const auto header = read_page_header(*page);
    if (!header || header->page_type != kPfsPageType) {
        return std::nullopt;
    }
    // Slot 0 is the last two bytes of the page and gives the start of the record. The status bytes
    // begin 4 bytes into it, so with a start of 96, entry 3824 is at byte 3924.
    const std::uint64_t slot0 = load_le<std::uint16_t>(page->data() + kDatabasePageSize - 2);
    if (slot0 < kPageHeaderSize) {
        return std::nullopt;
    }
    const std::uint64_t position = slot0 + 4 + page_id % kPagesPerPfsInterval;
    // The last byte allowed is 8189, just before slot 0 at 8190.
    if (position > kDatabasePageSize - 3) {
        return std::nullopt;
    }
    return (*page)[position];
}

BackupResult<std::vector<SlotEntry>> read_slot_array(ByteSpan page, const PageHeader& header) {
    const std::uint64_t n = header.slot_count;
    if (n > kMaxSlotsPerPage) {
        return backup_fail(BackupError::bad_structure(
            fmt::format("page {} claims {} slots, more than fit in a page", header.page_id, n)));
    }
    // The array grows backwards from the page's end. Three slots lie at 8190, 8188 and 8186, so
    // records must start below 8186. The limit on `n` above keeps this subtraction from wrapping.
    const std::uint64_t area_end = kDatabasePageSize - 2 * n;
    std::vector<SlotEntry> slots;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t at = kDatabasePageSize - 2 - 2 * i;
        if (page.size() < at + 2) {
            return backup_fail(BackupError::truncated("slot array", at));
        }
        const std::uint64_t v = load_le<std::uint16_t>(page.data() + at);
        // An unused slot is left out, but the later ones keep their own numbers.
        if (v == 0) {
            continue;
        }
        if (v < kPageHeaderSize || v >= area_end) {
            return backup_fail(BackupError::bad_structure(
                fmt::format("page {} slot {} points to byte {}, outside the record area {}..{}",
                            header.page_id, i, v, kPageHeaderSize, area_end)));
        }
        slots.push_back(SlotEntry{static_cast<std::uint16_t>(i), v});
    }
    return slots;
}

} // namespace kestrune::mms
