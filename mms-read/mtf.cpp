/*
 * Walks the tape container from front to back and records where its parts lie. The outer walk
 * steps from block to block, and walk_streams steps through the streams of one block and returns
 * where the next block starts. Page runs from all blocks collect in one list, in file order. The
 * database name is looked up afterwards from the finished layout, which holds offsets only and so
 * needs the same buffer again.
 */
#include "mms-read/mtf.hpp"

#include "mms-read/value.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kestrune::mms {
namespace {

constexpr std::uint64_t kBlockHeaderSize = 52;
constexpr std::uint64_t kStreamHeaderSize = 22;

bool is_fourcc_char(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Does no bounds check: the caller must have made sure that four bytes exist at the offset.
FourCc fourcc_at(ByteSpan file, std::uint64_t offset) {
    FourCc out{};
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), 4, out.begin());
    return out;
}

bool is_valid_fourcc(const FourCc& code) {
    return std::all_of(code.begin(), code.end(), is_fourcc_char);
}

bool is(const FourCc& code, std::string_view name) {
    return std::equal(code.begin(), code.end(), name.begin(), name.end());
}

// Keeps error texts readable by putting '?' for each byte that is not visible ASCII; a space is
// replaced too.
std::string printable_type(const FourCc& code) {
    std::string out;
    for (const std::uint8_t c : code) {
        out.push_back(c >= 0x21 && c <= 0x7E ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string hex_list(const FourCc& code) {
    return fmt::format("[{:02x}, {:02x}, {:02x}, {:02x}]", code[0], code[1], code[2], code[3]);
}

bool all_zero_from(ByteSpan file, std::uint64_t offset) {
    return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(offset), file.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// Where the block ends and the next one starts; streams are appended to `block`.
BackupResult<std::uint64_t> walk_streams(ByteSpan file, std::uint64_t block_offset,
                                         std::uint64_t first_stream, TapeBlock& block,
                                         std::vector<PageRun>& runs) {
    const std::uint64_t n = file.size();
    std::uint64_t s = first_stream;
    while (true) {
        // The whole 22-byte header must fit before the id and the length are read from it.
        if (!fits(n, s, kStreamHeaderSize)) {
            return backup_fail(BackupError::truncated("MTF stream header", s));
        }
        const FourCc id = fourcc_at(file, s);
        if (!is_valid_fourcc(id)) {
            return backup_fail(BackupError::bad_structure(fmt::format(
                "MTF block {} at byte {}: stream header at byte {} has no valid id ({})",
                printable_type(block.type), block_offset, s, hex_list(id))));
        }
        const auto length = load_le<std::uint64_t>(file.data() + s + 8);
        const std::uint64_t data = s + kStreamHeaderSize;
        // The length comes from the file and can be any 64-bit value, so it is checked before it
        // is added to the data offset.
        if (!fits(n, data, length)) {
            return backup_fail(BackupError::truncated("MTF stream data", s));
        }
        const std::uint64_t end = data + length;
        if (is(id, "MQDA") && length != 0 && is(block.type, "MSDA")) {
            // Two bytes precede the pages in the stream. Three pages give 3 x 8192 + 2 = 24578
            // bytes, which leaves remainder 2. The run then starts at s + 24, past the 22-byte
            // header and those two bytes, and the integer division 24578 / 8192 gives the 3 pages.
            if (length % kDatabasePageSize != 2) {
                return backup_fail(BackupError::not_supported(fmt::format(
                    "MQDA stream at byte {} has length {}; expected 2 + n x 8192 (measured layout)",
                    s, length)));
            }
            runs.push_back(PageRun{s + 24, length / kDatabasePageSize});
        }
        block.streams.push_back(TapeStream{id, s, data, length});
        // This stream closes the block, and its end is returned as it is, without the rounding to
        // four bytes used between streams.
        if (is(id, "SPAD")) {
            return end;
        }
        // end <= n, so rounding up cannot overflow.
        const std::uint64_t next = (end + 3) / 4 * 4;
        // Reports the end of the file when no further stream can start, which also ends the outer
        // loop. With n = 1001 and end = 1001, next is 1004, so 1001 is returned.
        if (next >= n) {
            return n;
        }
        s = next;
    }
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded C2 80..C2 9F).
bool has_control_character(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        if (c <= 0x1F || c == 0x7F) {
            return true;
        }
        // Needs no lower bound on the second byte: in valid UTF-8 a byte after C2 is at least 80.
        // The text must therefore be well-formed, as the strict decoder's result is.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

} // namespace

BackupResult<TapeLayout> walk_tape_format(ByteSpan file) {
    const std::uint64_t n = file.size();
    // A file too short for one header gets the same error as a wrong tag, and the size test keeps
    // the tag read inside the buffer.
    if (n < kBlockHeaderSize || !is(fourcc_at(file, 0), "TAPE")) {
        return backup_fail(BackupError::not_sql_server_backup());
    }
    TapeLayout layout;
    std::uint64_t p = 0;
    while (p < n) {
        if (!fits(n, p, kBlockHeaderSize)) {
            return backup_fail(BackupError::truncated("MTF descriptor block header", p));
        }
        TapeBlock block;
        block.type = fourcc_at(file, p);
        block.offset = p;
        if (!is_valid_fourcc(block.type)) {
            // Zero bytes after the last block are padding and end the walk normally, but only if
            // they run to the end of the file; one other byte among them makes it an error.
            if (all_zero_from(file, p)) {
                break;
            }
            return backup_fail(BackupError::bad_structure(
                fmt::format("expected an MTF descriptor block at byte {}, found bytes {}", p,
                            hex_list(block.type))));
        }
        const auto first_event = load_le<std::uint16_t>(file.data() + p + 8);
        // A smaller offset would place the first stream inside the block's own header. The check
        // also means that next starts at least 52 bytes past p.
        if (first_event < kBlockHeaderSize) {
            return backup_fail(BackupError::bad_structure(
                fmt::format("MTF block {} at byte {} has first-event offset {}, below the 52-byte "
                            "header",
                            printable_type(block.type), p, first_event)));
        }
        std::uint64_t next = p + first_event;
        // The streams of an SFMB block are not walked; the next block is taken to start right at
        // its first-event offset.
        if (!is(block.type, "SFMB")) {
            auto end = walk_streams(file, p, p + first_event, block, layout.page_runs);
            if (!end) {
                return std::unexpected(std::move(end.error()));
            }
            next = *end;
        }
        layout.blocks.push_back(std::move(block));
        // Every path above moves forward; the guard keeps a future change from looping forever.
        if (next <= p) {
            return backup_fail(BackupError::bad_structure(
                fmt::format("MTF block at byte {} does not advance", p)));
        }
        p = next;
    }
    if (layout.page_runs.empty()) {
        return backup_fail(BackupError::bad_structure(
            "no database pages: the backup has no MSDA/MQDA data stream"));
    }
    return layout;
}

std::optional<std::string> config_stream_database_name(const TapeLayout& layout, ByteSpan file) {
    const TapeStream* config = nullptr;
    for (const TapeBlock& block : layout.blocks) {
        // An MSCI block without an MQCI stream does not end the search; the first one that has
        // such a stream does.
        if (!is(block.type, "MSCI")) {
            continue;
        }
        const auto found = std::find_if(block.streams.begin(), block.streams.end(),
                                        [](const TapeStream& s) { return is(s.id, "MQCI"); });
        if (found != block.streams.end()) {
            config = &*found;
            break;
        }
    }
    // The two fields read below occupy bytes 104 to 107, so the stream must hold at least 108
    // bytes.
    if (config == nullptr || !fits(file.size(), config->data_offset, config->data_length) ||
        config->data_length < 108) {
        return std::nullopt;
    }
    const ByteSpan data = file.subspan(config->data_offset, config->data_length);
    const auto name_length = load_le<std::uint16_t>(data.data() + 104);
    const auto name_offset = load_le<std::uint16_t>(data.data() + 106);
    // The length counts bytes of UTF-16, so it must be even, and 256 bytes are 128 code units, the
    // longest name SQL Server allows. The name offset counts from the start of the stream's data,
    // not of the file.
    if (name_length % 2 != 0 || name_length < 2 || name_length > 256 ||
        !fits(data.size(), name_offset, name_length)) {
        return std::nullopt;
    }
    auto name = decode_utf16le_strict(data.subspan(name_offset, name_length));
    if (!name || name->empty() || has_control_character(*name)) {
        return std::nullopt;
    }
    return name;
}

} // namespace kestrune::mms
