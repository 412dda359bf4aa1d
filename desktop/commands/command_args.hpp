#pragma once

#include "model/json_reader.hpp"
#include "model/error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading a command's arguments by key from the page's JSON object. Each refusal names the
// command and the key, and for a wrong kind the reader's reason.
namespace kestrune::desktop {

using Json = nlohmann::json;

Error argument_error(std::string_view command, std::string_view key, std::string_view reason);

class CommandArgs {
  public:
    // `args` must outlive this view; a value that is not an object has no keys.
    CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;

    // A record in its JSON form, read by `reader` (a function of the JSON value).
    template <class Reader>
    auto record(std::string_view key, Reader&& reader) const -> decltype(reader(Json())) {
        const Json* value = find(key);
        if (value == nullptr) {
            return fail(missing(key));
        }
        auto read = reader(*value);
        if (!read) {
            return fail(argument_error(command_, key, read.error().full_text()));
        }
        return read;
    }

    // The same for a key that may be absent or null, which give nothing.
    template <class Reader>
    auto optional_record(std::string_view key, Reader&& reader) const
        -> Result<std::optional<typename decltype(reader(Json()))::value_type>> {
        using Value = typename decltype(reader(Json()))::value_type;
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) {
            return std::optional<Value>();
        }
        auto read = record(key, std::forward<Reader>(reader));
        if (!read) {
            return fail(std::move(read.error()));
        }
        return std::optional<Value>(std::move(*read));
    }

  private:
    const Json* find(std::string_view key) const;
    Error missing(std::string_view key) const;
    template <class T, class Reader> Result<T> required(std::string_view key, Reader reader) const;

    std::string_view command_;
    const Json& args_;
};

} // namespace kestrune::desktop
