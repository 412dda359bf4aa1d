/*
 * Looks up one key at a time in the JSON arguments and turns its value into a typed result or an
 * error text. The required readers share required(), which goes from find() to a json_read
 * function. The optional readers follow the same steps but treat an absent key as success with an
 * empty optional.
 */
#include "desktop/commands/command_args.hpp"

namespace kestrune::desktop {

// For render_preview without maxPx, the reason after the colon is "missing required key maxPx".
Error argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                 "`: " + std::string(reason));
}

// The result points into args_, so it is valid only while that JSON object lives unchanged.
const Json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object()) {
        return nullptr;
    }
    // Keys match exactly: a snake_case spelling of a camelCase key is simply absent.
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Error CommandArgs::missing(std::string_view key) const {
    return argument_error(command_, key, "missing required key " + std::string(key));
}

template <class T, class Reader>
Result<T> CommandArgs::required(std::string_view key, Reader reader) const {
    const Json* value = find(key);
    // Only an absent key counts as missing; a null value is present and goes to the reader.
    if (value == nullptr) {
        return fail(missing(key));
    }
    auto read = reader(*value);
    if (!read) {
        return fail(argument_error(command_, key, read.error().full_text()));
    }
    return std::move(*read);
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    return required<std::string>(key, json_read::read_string);
}

Result<bool> CommandArgs::flag(std::string_view key) const {
    return required<bool>(key, json_read::read_bool);
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    return required<std::uint32_t>(key, json_read::read_u32);
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    return required<std::uint64_t>(key, json_read::read_u64);
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) {
        return std::optional<std::string>();
    }
    // A null is not caught here but handed to the reader, whereas optional_u32 catches it first.
    auto read = json_read::read_optional_string(*value);
    if (!read) {
        return fail(argument_error(command_, key, read.error().full_text()));
    }
    return std::move(*read);
}

Result<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    const Json* value = find(key);
    // Null is caught before read_u32 sees it, so the page may send null to mean no value.
    if (value == nullptr || value->is_null()) {
        return std::optional<std::uint32_t>();
    }
    auto read = json_read::read_u32(*value);
    if (!read) {
        return fail(argument_error(command_, key, read.error().full_text()));
    }
    return std::optional<std::uint32_t>(*read);
}

} // namespace kestrune::desktop
