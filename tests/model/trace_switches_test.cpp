/*
 * Checks how environment variables turn into a set of switches, and how a scope can swap that set
 * for a while. The first test feeds one name and value at a time to the parser, without touching
 * the process. The second test replaces the switches the process sees, so it relies on scopes
 * ending in reverse order to leave them as they were.
 */
#include "model/trace_switches.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace kestrune {
namespace {

TEST(TraceSwitches, EachSwitchReadsItsVariableByItsOwnRule) {
    struct Case {
        const char* name;
        const char* value;
        TraceSwitches expected;
    };
    // Starts from the defaults and changes one field. Rows compare the whole set, which also
    // catches a variable that moves a switch other than its own.
    const auto with = [](auto change) {
        TraceSwitches switches;
        change(switches);
        return switches;
    };
    const Case cases[] = {
        {"KESTRUNE_NORM_DEBUG", "1", with([](TraceSwitches& s) { s.norm_debug = true; })},
        {"KESTRUNE_NORM_DEBUG", "true", {}},
        {"KESTRUNE_NORM_DEBUG", "01", {}},
        {"KESTRUNE_SWATH_DEBUG", "1", with([](TraceSwitches& s) { s.swath_debug = true; })},
        {"KESTRUNE_SWATH_DEBUG", "", {}},
        // Set at all, even empty.
        {"KESTRUNE_WC_DEBUG", "", with([](TraceSwitches& s) { s.water_column_debug = true; })},
        {"KESTRUNE_MOSAIC_ENHANCE", "0", with([](TraceSwitches& s) { s.mosaic_enhance = false; })},
        {"KESTRUNE_MOSAIC_ENHANCE", "00", {}},
        {"KESTRUNE_MOSAIC_ENHANCE", "\xff", {}},
        {"KESTRUNE_ALIGN_FINE", "+2.5", with([](TraceSwitches& s) { s.align_fine = "+2.5"; })},
        {"KESTRUNE_ALIGN_COARSE", "-3", with([](TraceSwitches& s) { s.align_coarse = "-3"; })},
        {"KESTRUNE_ALIGN_SIGNED", "", with([](TraceSwitches& s) { s.align_signed = true; })},
        {"KESTRUNE_ALIGN_DEBUG", "no", with([](TraceSwitches& s) { s.align_debug = true; })},
        {"KESTRUNE_ALIGN_DUMP", "/tmp/x", with([](TraceSwitches& s) { s.align_dump = "/tmp/x"; })},
        // The registration takes text only.
        {"KESTRUNE_ALIGN_FINE", "\xff", {}},
        {"KESTRUNE_ALIGN_SIGNED", "\xc3", {}},
        {"KESTRUNE_ALIGN_DUMP", "/tmp/\xff", {}},
        // The encoder parses the count, so it gets the value as it stands.
        {"KESTRUNE_AV1_CHUNKS", "+4", with([](TraceSwitches& s) { s.av1_chunks = "+4"; })},
        {"KESTRUNE_AV1_CHUNKS", "\xff", with([](TraceSwitches& s) { s.av1_chunks = "\xff"; })},
        {"KESTRUNE_UNKNOWN", "1", {}},
    };
    for (const Case& c : cases) {
        // A row expecting {} says the value is ignored and the defaults stand:
        // KESTRUNE_MOSAIC_ENHANCE=00 leaves the equalisation on, because 00 is not the exact text
        // 0.
        EXPECT_EQ(trace_switches_from({{c.name, c.value}}), c.expected) << c.name << "=" << c.value;
    }
    EXPECT_EQ(trace_switches_from({}), TraceSwitches{});
    EXPECT_TRUE(TraceSwitches{}.mosaic_enhance) << "equalisation is on unless switched off";
}

TEST(TraceSwitches, ScopedSwitchesNestAndPutTheProcessSwitchesBack) {
    // The environment of the test run may already set switches, so the end of the test compares
    // with this copy and not with the defaults.
    const TraceSwitches process = trace_switches();
    {
        const ScopedTraceSwitches outer({{"KESTRUNE_SWATH_DEBUG", "1"}});
        EXPECT_TRUE(trace_switches().swath_debug);
        {
            TraceSwitches inner_switches;
            inner_switches.av1_chunks = "3";
            const ScopedTraceSwitches inner(inner_switches);
            // The inner set replaces the outer one instead of adding to it: swath_debug is off
            // here although the outer scope turned it on.
            EXPECT_EQ(trace_switches(), inner_switches);
        }
        EXPECT_TRUE(trace_switches().swath_debug);
        EXPECT_EQ(trace_switches().av1_chunks, std::nullopt);
    }
    EXPECT_EQ(trace_switches(), process);
}

} // namespace
} // namespace kestrune
