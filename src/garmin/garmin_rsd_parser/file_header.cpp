/*
 * Finds the header block near the start of a Garmin recording and reads the start details and
 * channel table from it. The block is located by its magic number, then parsed as a field map
 * whose fields hold further nested maps. Start details and channels are read independently, so a
 * header can come back with either one absent. Lengths and counts taken from the data are checked
 * before use, and damaged parts yield none or an empty list. The note function turns the start
 * details into one readable line.
 */
#include "garmin/garmin_rsd_parser/file_header.hpp"

#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"

#include <chrono>
#include <date/date.h>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint64_t kBlockMagicWindow = 128;
constexpr std::uint64_t kMaxMapBackOff = 8;

// Field 5 of the block holds a nested map. Its fields 0 to 3 must all be present, each asked for
// with the width loaded below (2, 4, 2 and 4 bytes); one missing field drops the whole start info.
std::optional<GarminStartInfo> read_start_info(const FieldMap& block) {
    const auto field = block.find(5);
    if (!field) {
        return std::nullopt;
    }
    const auto nested = parse_field_map(*field, 0, field->size());
    if (!nested) {
        return std::nullopt;
    }
    const FieldMap& m = nested->map;
    const auto firmware = m.find_min(0, 2);
    const auto unit = m.find_min(1, 4);
    const auto product = m.find_min(2, 2);
    const auto start = m.find_min(3, 4);
    if (!firmware || !unit || !product || !start) {
        return std::nullopt;
    }
    GarminStartInfo info;
    info.firmware = load_le<std::uint16_t>(firmware->data());
    info.unit_id = load_le<std::uint32_t>(unit->data());
    info.product_id = load_le<std::uint16_t>(product->data());
    info.start_raw = load_le<std::uint32_t>(start->data());
    // The offset moves the raw count of seconds to the Unix epoch, which the header note relies on
    // when it formats the date. The raw value is kept beside it.
    info.start_time_s = info.start_raw + kGarminEpochOffsetS;
    return info;
}

// The offset just after two leading varints of a value, or none.
std::optional<std::uint64_t> skip_two_varints(ByteSpan value, std::uint32_t* second = nullptr) {
    const auto a = read_varint(value, 0, value.size());
    if (!a) {
        return std::nullopt;
    }
    const auto b = read_varint(value, a->end, value.size());
    if (!b) {
        return std::nullopt;
    }
    // Callers that need only the offset leave the pointer null; the record field uses the second
    // value as the byte length of its nested map.
    if (second != nullptr) {
        *second = b->value;
    }
    return b->end;
}

// Reads the varint at the front of the field and ignores any bytes after it.
std::optional<std::uint32_t> varint_field(const FieldMap& map, std::uint32_t number) {
    const auto value = map.find(number);
    if (!value) {
        return std::nullopt;
    }
    const auto v = read_varint(*value, 0, value->size());
    return v ? std::optional(v->value) : std::nullopt;
}

std::vector<std::uint32_t> read_value_table(const FieldMap& inner) {
    const auto field = inner.find(3);
    if (!field) {
        return {};
    }
    const auto count = read_varint(*field, 0, field->size());
    // These are the same limits garmin_word_list enforces as an invariant, so bad data ends here
    // as an empty table instead of reaching that check. A count of 3 needs 12 bytes after the
    // count itself.
    if (!count || count->value > kGarminValueTableMaxWords ||
        !fits(field->size(), count->end, 4ULL * count->value)) {
        return {};
    }
    return garmin_word_list(*field, static_cast<std::size_t>(count->end), count->value);
}

// Reads one channel from fields 0 (id), 1 (word) and 2 (record). The record holds two varints and
// then a map, whose field 1 is another map with the three parameters and whose field 3 is the
// value table. Only the value table may be missing; any other gap rejects the descriptor.
std::optional<GarminHeaderChannel> read_descriptor(const FieldMap& descriptor) {
    GarminHeaderChannel channel;

    const auto id_field = descriptor.find(0);
    if (!id_field) {
        return std::nullopt;
    }
    const auto id_at = skip_two_varints(*id_field);
    // At least one byte must follow the two varints, as the id is read from what remains.
    if (!id_at || *id_at >= id_field->size()) {
        return std::nullopt;
    }
    channel.channel_id = field_u32(id_field->subspan(static_cast<std::size_t>(*id_at)));

    const auto word = descriptor.find_min(1, 8);
    if (!word) {
        return std::nullopt;
    }
    channel.word = load_le<std::uint64_t>(word->data());

    const auto record_field = descriptor.find(2);
    if (!record_field) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    const auto record_at = skip_two_varints(*record_field, &length);
    if (!record_at || !fits(record_field->size(), *record_at, length)) {
        return std::nullopt;
    }
    // Parsing stops at the record's stated length, so bytes after it in the field are not taken
    // for map fields.
    const auto inner = parse_field_map(*record_field, *record_at, *record_at + length);
    if (!inner) {
        return std::nullopt;
    }
    const auto params_field = inner->map.find(1);
    if (!params_field) {
        return std::nullopt;
    }
    const auto params = parse_field_map(*params_field, 0, params_field->size());
    if (!params) {
        return std::nullopt;
    }
    const auto p0 = varint_field(params->map, 0);
    const auto p1 = varint_field(params->map, 1);
    const auto p2 = varint_field(params->map, 2);
    if (!p0 || !p1 || !p2) {
        return std::nullopt;
    }
    channel.param0 = *p0;
    channel.param1 = *p1;
    channel.param2 = *p2;
    channel.value_table = read_value_table(inner->map);
    return channel;
}

std::vector<GarminHeaderChannel> read_channel_table(const FieldMap& block) {
    std::vector<GarminHeaderChannel> channels;
    const auto field = block.find(6);
    if (!field) {
        return channels;
    }
    const auto count = read_varint(*field, 0, field->size());
    if (!count) {
        return channels;
    }
    std::uint64_t at = count->end;
    // The stored count is capped, so a corrupt value cannot make the loop run on without limit.
    const std::size_t maps = std::min<std::size_t>(count->value, kGarminHeaderMaxChannels);
    for (std::size_t i = 0; i < maps; ++i) {
        const auto descriptor = parse_field_map(*field, at, field->size());
        if (!descriptor) {
            // Maps lie end to end, so without this one's end the next start is unknown; channels
            // read so far are kept.
            break;
        }
        // Advancing before the descriptor is judged lets a rejected one be skipped while those
        // after it are still read.
        at = descriptor->end;
        if (auto channel = read_descriptor(descriptor->map)) {
            channels.push_back(std::move(*channel));
        }
    }
    return channels;
}

} // namespace

std::vector<std::uint32_t> garmin_word_list(ByteSpan payload, std::size_t offset, std::size_t n) {
    // The caller must check count and range beforehand; a violation here is a programming error,
    // not an outcome for bad input.
    check_invariant(n <= kGarminValueTableMaxWords && fits(payload.size(), offset, 4ULL * n),
                    "Garmin word list outside its payload");
    std::vector<std::uint32_t> words(n);
    for (std::size_t k = 0; k < n; ++k) {
        words[k] = load_le<std::uint32_t>(payload.data() + offset + 4 * k);
    }
    return words;
}

std::optional<GarminFileHeader> read_garmin_file_header(ByteSpan data) {
    const std::uint64_t window = std::min<std::uint64_t>(data.size(), kBlockMagicWindow);
    std::optional<std::uint64_t> magic_at;
    // The magic must lie wholly inside the window, so the last position tried is 124; data under 4
    // bytes is not read at all.
    for (std::uint64_t p = 0; p + 4 <= window; ++p) {
        if (load_le<std::uint32_t>(data.data() + p) == kGarminHeaderBlockMagic) {
            magic_at = p;
            break;
        }
    }
    if (!magic_at) {
        return std::nullopt;
    }
    // The map begins a few bytes before the magic, which is the value of its field 0, so nearby
    // starts are tried, closest first. The second condition stops at the start of the data: magic
    // at 2 allows only starts 1 and 0.
    for (std::uint64_t k = 1; k <= kMaxMapBackOff && k <= *magic_at; ++k) {
        const auto block = parse_field_map(data, *magic_at - k, data.size());
        if (!block) {
            continue;
        }
        const auto field0 = block->map.find(0);
        // A wrong start may still parse by chance, so it counts only if field 0 is exactly the
        // four magic bytes.
        if (!field0 || field0->size() != 4 ||
            load_le<std::uint32_t>(field0->data()) != kGarminHeaderBlockMagic) {
            continue;
        }
        GarminFileHeader header;
        header.start = read_start_info(block->map);
        header.channels = read_channel_table(block->map);
        return header;
    }
    return std::nullopt;
}

std::optional<std::string> garmin_file_header_note(const GarminFileHeader& header) {
    if (!header.start) {
        return std::nullopt;
    }
    const GarminStartInfo& s = *header.start;
    // The firmware number is stored in hundredths: 1234 is shown as 12.34.
    const float firmware = static_cast<float>(s.firmware) / 100.0F;
    const date::sys_seconds start{std::chrono::seconds(static_cast<std::int64_t>(s.start_time_s))};
    return fmt::format("File header: fw {}, unit {}, product {}, start {} UTC",
                       fixed_text(firmware, 2), s.unit_id, s.product_id,
                       date::format("%Y-%m-%d %H:%M:%S", start));
}

} // namespace kestrune
