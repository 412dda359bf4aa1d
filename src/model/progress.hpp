#pragma once

#include <cstdint>
#include <string_view>

// The sink through which long work reports how far it has come.
namespace kestrune {

// Receives the run's step reports on the thread that runs the driver.
class ProgressSink {
  public:
    virtual ~ProgressSink() = default;
    // A short step label and a percentage from 0 to 100.
    virtual void report(std::string_view text, std::uint8_t percent) = 0;
};

} // namespace kestrune
