#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrune {

// A failure as a chain of messages, outermost first. Each layer that passes an error up puts
// one message of its own in front ("write /out/track.kml", then the file system's text).
class Error {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Builds the innermost error of a failed system call from its errno value.
    static Error from_errno(int error_number);
    static Error from_error_code(std::error_code code);

    // Plain form: the outermost message only.
    const std::string& message() const { return chain_.front(); }
    // Alternate form: every message, outermost first, joined by ": ".
    std::string full_text() const;
    std::span<const std::string> chain() const { return chain_; }

    // A new error whose outermost message is `message` and whose cause is this error.
    Error with_context(std::string message) &&;
    Error with_context(std::string message) const&;

    friend bool operator==(const Error&, const Error&) = default;

  private:
    std::vector<std::string> chain_;
};

// True when the text tells of a full file system or an exhausted disk quota (ENOSPC,
// EDQUOT), in the operating system's words or SQLite's: writing anything more there fails too.
bool names_full_disk(std::string_view text);
// True when any message of the error does.
bool is_full_disk(const Error& error);

template <class T> using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Adds a context message to a failed result; the message is built only on the error path.
template <class T, class MakeMessage>
Result<T> add_context(Result<T> result, MakeMessage&& make_message) {
    if (result) {
        return result;
    }
    return std::unexpected<Error>(std::move(result.error()).with_context(make_message()));
}

} // namespace kestrune
