/*
 * Builds and extends chains of error messages and recognises those that tell of a full disk. A
 * system code is turned into text at once and not kept, so later checks can only search the
 * wording.
 */
#include "model/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace kestrune {

Error Error::from_errno(int error_number) {
    return from_error_code(std::error_code(error_number, std::generic_category()));
}

Error Error::from_error_code(std::error_code code) {
    // ENOENT gives the system's text followed by "(os error 2)"; a code of another category gets
    // no number, as it is not the operating system's.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        return Error(fmt::format("{} (os error {})", code.message(), code.value()));
    }
    return Error(code.message());
}

std::string Error::full_text() const {
    std::string text;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i != 0) {
            text += ": ";
        }
        text += chain_[i];
    }
    return text;
}

Error Error::with_context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::with_context(std::string message) const& {
    // Extends a copy through the rvalue overload, so this error stays unchanged.
    Error copy = *this;
    return std::move(copy).with_context(std::move(message));
}

bool names_full_disk(std::string_view text) {
    // Taken from the same category as from_errno uses, so the wording matches.
    static const std::string no_space = std::generic_category().message(ENOSPC);
    static const std::string quota = std::generic_category().message(EDQUOT);
    static constexpr std::string_view kSqliteFull = "database or disk is full";
    return text.find(no_space) != std::string_view::npos ||
           text.find(quota) != std::string_view::npos ||
           text.find(kSqliteFull) != std::string_view::npos;
}

bool is_full_disk(const Error& error) {
    return std::ranges::any_of(error.chain(),
                               [](const std::string& message) { return names_full_disk(message); });
}

} // namespace kestrune
