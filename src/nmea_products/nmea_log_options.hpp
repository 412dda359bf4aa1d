#pragma once

#include <optional>
#include <string>

// What an NMEA-log run reads of a run's options.
namespace kestrune {

struct NmeaLogOptions {
    std::optional<std::string> output_dir; // none or empty: beside the input
    std::string unit_system = "imperial";  // lengths in the product lines and the depth profile

    friend bool operator==(const NmeaLogOptions&, const NmeaLogOptions&) = default;
};

} // namespace kestrune
