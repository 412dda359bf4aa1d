/*
 * Decides which hardware generation a recording belongs to and explains the choice in a single
 * note. Channel ids from the preamble settle it alone when there are any. Otherwise sync positions
 * are tried in file order until one gives a readable header and body, and that record's channel,
 * field 7 and sonar size decide. The deciding functions append to a shared list of reasons, which
 * the note joins with semicolons.
 */
#include "garmin/garmin_rsd_parser/generation.hpp"

#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrune {
namespace {

constexpr std::size_t kMaxCandidates = 20;

// The id list and its verdict form one text: "preamble_ch=[4, 5], preamble→UHD".
GarminGeneration from_preamble(std::span<const std::uint32_t> ids,
                               std::vector<std::string>& reasons) {
    std::string text = "preamble_ch=" + bracketed_list(ids) + ", ";
    // The largest id decides, so [2, 9] gives UHD2 although 2 alone would give Gen1. The list must
    // not be empty, because the result of max_element is dereferenced unchecked; the caller tests
    // for that.
    const std::uint32_t m = *std::max_element(ids.begin(), ids.end());
    GarminGeneration generation = GarminGeneration::uhd;
    if (m >= 8) {
        text += "preamble→UHD2";
        generation = GarminGeneration::uhd2;
    } else if (m <= 3) {
        text += "preamble→Gen1Classic";
        generation = GarminGeneration::gen1;
    } else {
        text += "preamble→UHD";
    }
    reasons.push_back(std::move(text));
    return generation;
}

// A missing field and a stored zero look the same to the caller, which treats both as no evidence.
std::uint32_t field_value_or_zero(const FieldMap& map, std::uint32_t number) {
    const auto v = map.find(number);
    return v ? field_u32(*v) : 0;
}

struct FirstRecordSignal {
    std::uint32_t channel = 0;
    std::uint32_t f7 = 0;
    std::uint64_t sonar = 0;
};

// The header and body behind one candidate sync position, or none when it has no usable one.
std::optional<FirstRecordSignal> probe_candidate(ByteSpan data, std::uint64_t candidate,
                                                 std::uint32_t m0) {
    // Only the magic word found at the first sync is accepted, even though later candidates come
    // from a search over the whole magic list.
    const auto header =
        find_header_map(data, candidate, [&](std::uint32_t magic) { return magic == m0; });
    if (!header) {
        return std::nullopt;
    }
    const auto f4_field = header->fields.find_min(4, 2);
    const std::uint32_t f4 = f4_field ? load_le<std::uint16_t>(f4_field->data()) : 0;
    if (f4 == 0) {
        return std::nullopt;
    }
    // The 4 bytes after the header map hold its checksum; they are stepped over here without being
    // compared.
    const std::uint64_t body_start = header->map_end + 4;
    FieldMap body;
    const auto body_end =
        parse_field_map_into(data, body_start, data.size(), body, FieldStorage::view);
    if (!body_end) {
        return std::nullopt;
    }
    FirstRecordSignal signal;
    signal.channel = field_value_or_zero(body, 0);
    signal.f7 = field_value_or_zero(body, 7);
    const std::uint64_t body_length = *body_end - body_start;
    // What remains of the field 4 length after the body map: 1000 with a 40-byte map leaves 960. A
    // map longer than that length gives 0, as the unsigned subtraction would wrap.
    signal.sonar = body_length > f4 ? 0 : f4 - body_length;
    return signal;
}

GarminGeneration from_first_record(const FirstRecordSignal& s, std::vector<std::string>& reasons) {
    reasons.push_back(fmt::format("first_rec: ch={}, f7={}, sonar={}", s.channel, s.f7, s.sonar));
    if (s.channel >= 8) {
        return GarminGeneration::uhd2;
    }
    if (s.channel >= 4) {
        return GarminGeneration::uhd;
    }
    constexpr std::string_view kAmbiguous = "ch≤3, ambiguous→Gen1Classic";
    // Also keeps the division below from having a zero divisor.
    if (s.f7 == 0 || s.sonar == 0) {
        reasons.emplace_back(kAmbiguous);
        return GarminGeneration::gen1;
    }
    const double r = static_cast<double>(s.sonar) / static_cast<double>(s.f7);
    // Sonar bytes close to one or two per unit of field 7 suggest that the field counts samples.
    // With f7=500 and sonar=1000 the ratio is 2.0 and the result UHD; f7=400 with sonar=800 has
    // the same ratio but falls through to Gen1.
    if ((std::fabs(r - 1.0) < 0.15 || std::fabs(r - 2.0) < 0.15) && s.f7 >= 401) {
        reasons.emplace_back("f7>400→likely sample_count→UHD");
        return GarminGeneration::uhd;
    }
    // From here on the result is Gen1 either way; the range only selects the reason. f7=100 with
    // sonar=1000 is reported as ratio 10.0.
    if (r >= 0.25 && r <= 4.0) {
        reasons.emplace_back(kAmbiguous);
        return GarminGeneration::gen1;
    }
    reasons.push_back("ratio=" + fixed_text(r, 1) + "→field7 is NOT sample_count→Gen1");
    return GarminGeneration::gen1;
}

} // namespace

std::string_view garmin_generation_label(GarminGeneration generation) {
    switch (generation) {
    case GarminGeneration::gen1:
        return "gen1";
    case GarminGeneration::uhd:
        return "uhd";
    case GarminGeneration::uhd2:
        return "uhd2";
    case GarminGeneration::unknown:
        break;
    }
    return "unknown";
}

std::optional<GarminGeneration> garmin_generation_from_code(std::uint8_t code) {
    // Relies on `unknown` being the highest enumerator and the codes having no holes: 3 converts
    // to `unknown`, 4 gives none.
    if (code > static_cast<std::uint8_t>(GarminGeneration::unknown)) {
        return std::nullopt;
    }
    return static_cast<GarminGeneration>(code);
}

std::string bracketed_list(std::span<const std::uint32_t> values) {
    return fmt::format("[{}]", fmt::join(values, ", "));
}

GenerationDecision detect_garmin_generation(ByteSpan data, std::span<const std::uint32_t> magics,
                                            std::uint64_t first_sync,
                                            std::span<const std::uint32_t> preamble_ids) {
    std::vector<std::string> reasons;
    GenerationDecision decision;
    if (!preamble_ids.empty()) {
        decision.generation = from_preamble(preamble_ids, reasons);
    } else {
        const auto m0 = read_le<std::uint32_t>(data, first_sync);
        // Without 4 readable bytes at the first sync there is no candidate, so the loop never runs
        // and `m0` is not dereferenced.
        std::optional<std::uint64_t> candidate = m0 ? std::optional(first_sync) : std::nullopt;
        bool decided = false;
        for (std::size_t tried = 0; candidate && tried < kMaxCandidates; ++tried) {
            if (const auto signal = probe_candidate(data, *candidate, *m0)) {
                decision.generation = from_first_record(*signal, reasons);
                decided = true;
                break;
            }
            // Moves past the current magic word, so the same position cannot be found again.
            candidate = find_next_sync(data, *candidate + 4, data.size(), magics);
        }
        if (!decided) {
            reasons.emplace_back("no strong signal");
            decision.generation = GarminGeneration::unknown;
        }
    }
    decision.note =
        fmt::format("Generation detected: {} [{}]", garmin_generation_label(decision.generation),
                    fmt::join(reasons, "; "));
    return decision;
}

} // namespace kestrune
