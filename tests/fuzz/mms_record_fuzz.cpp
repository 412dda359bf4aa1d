// The row decoder, its accessors and the column value decoder over arbitrary bytes.
#include "fixtures/mssql_backup_builder.hpp"
#include "fuzz_target.hpp"
#include "mms-read/record.hpp"
#include "mms-read/value.hpp"

using namespace kestrune;
using namespace kestrune::mms;
using namespace kestrune::fixtures;

namespace {

// The input is treated as a page: its first two bytes set where the record area ends, and records
// are tried at the offsets after them. Columns found in a record go through the value decoder
// under each type listed here, whatever type they would really have. The seeds are built so that
// their record starts at offset 2, the first one tried.
constexpr std::uint8_t kTypeIds[] = {36,  40,  41,  42,  43,  48,  52,  56,  58,
                                     59,  60,  61,  62,  104, 106, 108, 122, 127,
                                     165, 167, 173, 175, 189, 231, 239, 241};

// Tries 26 types at three scales, 78 decodes a call, so longer lists slow down each input
// noticeably.
void decode_all(ByteSpan bytes) {
    for (const std::uint8_t type : kTypeIds) {
        for (const std::uint8_t scale : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{7}}) {
            (void)decode_column_value(type, scale, bytes);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan page(data, size);
    // The first two bytes choose the record area end, as a slot count would.
    const std::uint64_t area_end = size < 2 ? size : load_le<std::uint16_t>(data) % (size + 8);
    // Starts past the two chosen bytes. A start equal to size is let through, to try a record with
    // no bytes left.
    for (std::uint64_t start = 2; start < 40 && start <= size; ++start) {
        const auto record = parse_record(page, start, area_end);
        if (!record) {
            continue;
        }
        // Goes two past the last index: with two variable columns it asks for 0 to 3, and the last
        // two do not exist.
        for (std::uint64_t i = 0; i <= record->variable_ends.size() + 1; ++i) {
            if (const auto column = variable_column(*record, i)) {
                decode_all(column->bytes);
            }
        }
        // Eight-byte windows at 0, 3, 6 and so on to 21 overlap and ignore real column boundaries.
        for (std::uint64_t offset = 0; offset < 24; offset += 3) {
            if (const auto column = fixed_column(*record, offset, 8)) {
                decode_all(*column);
            }
        }
    }
    // Gives the decoder raw input even when no record parses.
    decode_all(clipped_subspan(page, 0, 24));
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    // Prepends the total length, low byte first, which the target reads back as the area end. A
    // 20-byte record makes a 22-byte seed, and 22 % (22 + 8) is still 22, so the area covers the
    // whole seed.
    auto with_area = [](Bytes record) {
        Bytes seed = {0, 0};
        seed.insert(seed.end(), record.begin(), record.end());
        const auto end = static_cast<std::uint16_t>(seed.size());
        seed[0] = static_cast<std::uint8_t>(end & 0xFF);
        seed[1] = static_cast<std::uint8_t>(end >> 8);
        return seed;
    };
    seeds.push_back(with_area(build_record({.fixed = {1, 2, 3, 4, 5, 6, 7, 8},
                                            .nulls = std::vector<bool>{false, true, false},
                                            .variable = {{0x41, 0, 0x42, 0}, {1}},
                                            .complex = {false, true}})));
    seeds.push_back(with_area(build_record({.fixed = Bytes(16, 0xFF)})));
    seeds.push_back(with_area(Bytes{0x04, 0, 0, 0}));
    return seeds;
}
