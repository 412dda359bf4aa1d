#pragma once

#include <span>
#include <string>
#include <vector>

// The notes a reader makes about its input (damage, padding, a misleading extension, skipped
// bytes, positions it could not use) in the form the user is shown them: with the inspection
// answer, the run's result, the report and the window.
namespace kestrune {

// In the readers' order, but notes that differ only in their numbers are given once, where the
// first of them stands, followed by " (and N more like it)": a Garmin recording carries one
// "Skipped 2 byte(s) while resynchronizing ..." note per record.
std::vector<std::string> input_notes_for_user(std::span<const std::string> notes);

} // namespace kestrune
