#pragma once

#include "mms-read/lib.hpp"
#include "mms-read/mtf.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// The database's 8 KB pages, indexed by page id, and the page-level readers.
namespace kestrune::mms {

inline constexpr std::uint64_t kPageHeaderSize = 96;
inline constexpr std::uint64_t kMaxSlotsPerPage = (kDatabasePageSize - kPageHeaderSize) / 2;
inline constexpr std::uint32_t kPagesPerPfsInterval = 8088;

inline constexpr std::uint8_t kDataPageType = 1;
inline constexpr std::uint8_t kPfsPageType = 11;
inline constexpr std::uint8_t kBootPageType = 13;

struct PageHeader {
    std::uint8_t header_version = 0;
    std::uint8_t page_type = 0;
    std::uint8_t level = 0;
    std::uint16_t index_id = 0;
    std::uint16_t slot_count = 0;
    std::uint32_t object_id = 0;
    std::uint16_t free_data_offset = 0;
    std::uint32_t page_id = 0;
    std::uint16_t file_id = 0;
};

struct SlotEntry {
    std::uint16_t slot = 0;
    std::uint64_t offset = 0; // the record's byte position within the page
};

// Borrows the backup bytes; never outlives them.
struct PageStore {
    ByteSpan backup;
    std::unordered_map<std::uint32_t, std::uint64_t> page_offsets;
    std::uint64_t unformatted_pages = 0;
    std::uint64_t other_file_pages = 0;
};

BackupResult<PageHeader> read_page_header(ByteSpan page);

BackupResult<PageStore> index_pages(ByteSpan backup, const std::vector<PageRun>& runs);

std::optional<ByteSpan> page_bytes(const PageStore& store, std::uint32_t page_id);

// Every page id of the store once, ascending.
std::vector<std::uint32_t> sorted_page_ids(const PageStore& store);

// The page's allocation status byte from its PFS page, or nothing when that is unreadable.
std::optional<std::uint8_t> pfs_byte(const PageStore& store, std::uint32_t page_id);

inline constexpr std::uint8_t kPfsAllocated = 0x40;

// The used slots in slot-number order.
BackupResult<std::vector<SlotEntry>> read_slot_array(ByteSpan page, const PageHeader& header);

} // namespace kestrune::mms
