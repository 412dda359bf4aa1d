/*
 * Turns environment variables into one set of switches and serves it to the whole process. A
 * request takes the override if one is set, otherwise the set built from the environment on first
 * need and kept from then on. The override is shared by all threads behind a mutex; a scoped
 * object swaps its own in and later swaps the earlier one back. Scoped objects that overlap must
 * therefore end in reverse order of their creation.
 */
#include "model/trace_switches.hpp"

#include "model/text_utf8.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace kestrune {
namespace {

bool is_one(const char* value) {
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Registration takes a value only when it is text.
const char* text_value(const char* value) {
    return value != nullptr && is_valid_utf8(value) ? value : nullptr;
}

std::optional<std::string> optional_text(const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::mutex& override_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<TraceSwitches>& overridden() {
    static std::optional<TraceSwitches> switches;
    return switches;
}

const TraceSwitches& process_switches() {
    // A function-local static is initialised once even when several threads arrive together; later
    // changes to the environment have no effect on it.
    static const TraceSwitches switches =
        trace_switches_from([](const char* name) { return std::getenv(name); });
    return switches;
}

std::optional<TraceSwitches> exchange_override(std::optional<TraceSwitches> switches) {
    const std::scoped_lock lock(override_mutex());
    // After the swap the parameter holds the former override, so storing the new one and fetching
    // the old happen under one lock.
    std::swap(overridden(), switches);
    return switches;
}

} // namespace

TraceSwitches trace_switches_from(const EnvironmentLookup& lookup) {
    TraceSwitches switches;
    switches.norm_debug = is_one(lookup("KESTRUNE_NORM_DEBUG"));
    switches.water_column_debug = lookup("KESTRUNE_WC_DEBUG") != nullptr;
    const char* enhance = lookup("KESTRUNE_MOSAIC_ENHANCE");
    // An empty value or one such as "00" leaves this on.
    switches.mosaic_enhance = enhance == nullptr || std::strcmp(enhance, "0") != 0;
    switches.swath_debug = is_one(lookup("KESTRUNE_SWATH_DEBUG"));
    switches.align_fine = optional_text(text_value(lookup("KESTRUNE_ALIGN_FINE")));
    switches.align_coarse = optional_text(text_value(lookup("KESTRUNE_ALIGN_COARSE")));
    switches.align_signed = text_value(lookup("KESTRUNE_ALIGN_SIGNED")) != nullptr;
    switches.align_debug = text_value(lookup("KESTRUNE_ALIGN_DEBUG")) != nullptr;
    switches.align_dump = optional_text(text_value(lookup("KESTRUNE_ALIGN_DUMP")));
    switches.av1_chunks = optional_text(lookup("KESTRUNE_AV1_CHUNKS"));
    return switches;
}

TraceSwitches
trace_switches_from(std::initializer_list<std::pair<const char*, const char*>> environment) {
    // Capturing the list does not copy its array, which is enough because the lookup is finished
    // with before this call returns. With duplicate names the first entry wins.
    return trace_switches_from([environment](const char* name) -> const char* {
        for (const auto& [variable, value] : environment) {
            if (std::string_view(variable) == name) {
                return value;
            }
        }
        return nullptr;
    });
}

TraceSwitches trace_switches() {
    {
        const std::scoped_lock lock(override_mutex());
        if (overridden()) {
            return *overridden();
        }
    }
    return process_switches();
}

ScopedTraceSwitches::ScopedTraceSwitches(TraceSwitches switches)
    : previous_(exchange_override(std::move(switches))) {}

ScopedTraceSwitches::ScopedTraceSwitches(
    std::initializer_list<std::pair<const char*, const char*>> environment)
    : ScopedTraceSwitches(trace_switches_from(environment)) {}

ScopedTraceSwitches::~ScopedTraceSwitches() {
    // An empty previous_ clears the override, so the process's own switches apply again.
    exchange_override(std::move(previous_));
}

} // namespace kestrune
