#pragma once

#include "imaging/tuning.hpp"

#include <cstdint>
#include <optional>
#include <string>

// What the multibeam products read of a run's options.
namespace kestrune {

struct MultibeamOptions {
    std::optional<std::string> output_dir; // none: beside the input
    std::optional<std::uint64_t> max_grid_dim;
    bool kmz = true;
    bool web_viewer = true;
    bool noaa_enc = false;
    std::string colormap = "amber";
    std::string unit_system = "imperial";
    OutputTuning tuning;

    friend bool operator==(const MultibeamOptions&, const MultibeamOptions&) = default;
};

} // namespace kestrune
