#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

// Little-endian access to untrusted byte buffers. Offsets and lengths are 64-bit and every
// bound test is written so that it cannot overflow.
namespace kestrune {

using ByteSpan = std::span<const std::uint8_t>;

static_assert(std::endian::native == std::endian::little,
              "the readers assume a little-endian host");

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
constexpr bool fits(std::uint64_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Reads a little-endian value at p without alignment requirements; the caller has checked
// that sizeof(T) bytes are there.
template <class T> T load_le(const std::uint8_t* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Bounds-checked read: none when the value does not fit.
template <class T> std::optional<T> read_le(ByteSpan data, std::uint64_t offset) {
    if (!fits(data.size(), offset, sizeof(T))) {
        return std::nullopt;
    }
    return load_le<T>(data.data() + offset);
}

// Reads the first min(length, sizeof(T)) bytes into a zeroed T (the "first up to 4 bytes" rule).
template <class T> T load_le_prefix(ByteSpan bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint8_t buffer[sizeof(T)] = {};
    if (!bytes.empty()) {
        std::memcpy(buffer, bytes.data(), bytes.size() < sizeof(T) ? bytes.size() : sizeof(T));
    }
    return load_le<T>(buffer);
}

// The part of [offset, offset + length) that lies inside the buffer (possibly empty).
// The bytes of a text, for readers that take binary input.
inline ByteSpan text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline ByteSpan clipped_subspan(ByteSpan data, std::uint64_t offset, std::uint64_t length) {
    if (offset >= data.size()) {
        return {};
    }
    const std::uint64_t available = data.size() - offset;
    return data.subspan(static_cast<std::size_t>(offset),
                        static_cast<std::size_t>(length < available ? length : available));
}

} // namespace kestrune
