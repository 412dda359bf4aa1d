/*
 * Builds the violation's text from the message and the file and line in `where`.
 */
#include "model/invariant.hpp"

#include <fmt/format.h>

namespace kestrune {

void throw_invariant_violation(const std::string& what, std::source_location where) {
    throw InvariantViolation(
        fmt::format("internal error: {} ({}:{})", what, where.file_name(), where.line()));
}

} // namespace kestrune
