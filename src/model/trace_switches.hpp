#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

// The environment switches a developer sets to trace a run or to change how one is made. This
// is the one place of the library that reads the environment: once, the first time a switch is
// asked for, so a run sees the same switches from start to end.
namespace kestrune {

struct TraceSwitches {
    // KESTRUNE_NORM_DEBUG=1: a "[norm-debug]" line for every channel drawn.
    bool norm_debug = false;
    // KESTRUNE_WC_DEBUG (any value): "[wc-debug]" lines on two downscan pings of a fill.
    bool water_column_debug = false;
    // KESTRUNE_MOSAIC_ENHANCE=0 (exactly) turns off the equalisation of mosaic pictures.
    bool mosaic_enhance = true;
    // KESTRUNE_SWATH_DEBUG=1: the final mosaic build writes swath_debug.csv.
    bool swath_debug = false;
    // Pass registration. The texts are read by the registration, which parses them; a value
    // that is not UTF-8 counts as unset.
    std::optional<std::string> align_fine;   // KESTRUNE_ALIGN_FINE: fine band-pass radius, m
    std::optional<std::string> align_coarse; // KESTRUNE_ALIGN_COARSE: coarse radius, m
    bool align_signed = false;               // KESTRUNE_ALIGN_SIGNED (any value)
    bool align_debug = false;                // KESTRUNE_ALIGN_DEBUG (any value)
    std::optional<std::string> align_dump;   // KESTRUNE_ALIGN_DUMP: folder for the pass rasters
    // KESTRUNE_AV1_CHUNKS: the number of AV1 chunks, as text (the video encoder parses it).
    std::optional<std::string> av1_chunks;

    friend bool operator==(const TraceSwitches&, const TraceSwitches&) = default;
};

// A variable's value, or null when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

TraceSwitches trace_switches_from(const EnvironmentLookup& lookup);
// The switches of an environment that holds exactly these variables (a null value: not set).
TraceSwitches
trace_switches_from(std::initializer_list<std::pair<const char*, const char*>> environment);

// The switches of this process: its environment as it was when first asked, unless a
// ScopedTraceSwitches sets others.
TraceSwitches trace_switches();

// Sets the process's switches while it lives, then puts the earlier ones back (for tests).
class ScopedTraceSwitches {
  public:
    explicit ScopedTraceSwitches(TraceSwitches switches);
    explicit ScopedTraceSwitches(
        std::initializer_list<std::pair<const char*, const char*>> environment);
    ScopedTraceSwitches(const ScopedTraceSwitches&) = delete;
    ScopedTraceSwitches& operator=(const ScopedTraceSwitches&) = delete;
    ~ScopedTraceSwitches();

  private:
    std::optional<TraceSwitches> previous_;
};

} // namespace kestrune
