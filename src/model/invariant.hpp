#pragma once

#include <cstddef>
#include <source_location>
#include <stdexcept>
#include <string>

namespace kestrune {

// Thrown when an internal invariant is broken (never for bad input, which is an Error).
// Worker boundaries catch it and report the command's "... thread failed" text.
class InvariantViolation : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

[[noreturn]] void throw_invariant_violation(const std::string& what, std::source_location where);

inline void check_invariant(bool condition, const char* what,
                            std::source_location where = std::source_location::current()) {
    if (!condition) {
        throw_invariant_violation(what, where);
    }
}

// Bounds-checked element access for the few places where an index comes from arithmetic the
// caller believes is safe; a wrong belief is an invariant violation, never a wild read.
template <class Container>
decltype(auto) checked_at(Container& container, std::size_t index,
                          std::source_location where = std::source_location::current()) {
    if (index >= container.size()) {
        throw_invariant_violation("index " + std::to_string(index) + " out of range " +
                                      std::to_string(container.size()),
                                  where);
    }
    return container[index];
}

} // namespace kestrune
