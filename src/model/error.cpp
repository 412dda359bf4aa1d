#include "model/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace kestrune {

Error Error::from_errno(int error_number) {
    return from_error_code(std::error_code(error_number, std::generic_category()));
}

Error Error::from_error_code(std::error_code code) {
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
    Error copy = *this;
    return std::move(copy).with_context(std::move(message));
}

} // namespace kestrune
