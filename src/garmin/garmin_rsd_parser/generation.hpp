#pragma once

#include "model/bytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The hardware generation of a whole recording, settled once before the record walk.
namespace kestrune {

enum class GarminGeneration : std::uint8_t {
    gen1 = 0, // first (classic) generation
    uhd = 1,
    uhd2 = 2,
    unknown = 3,
};

// "gen1", "uhd", "uhd2", "unknown".
std::string_view garmin_generation_label(GarminGeneration generation);
// The generation of a log's `generation` code, none for 255 and other codes.
std::optional<GarminGeneration> garmin_generation_from_code(std::uint8_t code);

struct GenerationDecision {
    GarminGeneration generation = GarminGeneration::unknown;
    // "Generation detected: uhd [preamble_ch=[4, 5], preamble→UHD]"
    std::string note;
};

// From the preamble channel ids when there are any, else from the first record that has a
// usable header and body among the first 20 sync positions.
GenerationDecision detect_garmin_generation(ByteSpan data, std::span<const std::uint32_t> magics,
                                            std::uint64_t first_sync,
                                            std::span<const std::uint32_t> preamble_ids);

// "[4, 5, 2]": the bracketed list form used in notes and summaries.
std::string bracketed_list(std::span<const std::uint32_t> values);

} // namespace kestrune
