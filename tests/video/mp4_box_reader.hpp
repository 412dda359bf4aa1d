#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Walks the boxes of an MP4 file in tests.
namespace kestrune::test {

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

inline std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

struct BoxView {
    std::string type;
    std::size_t offset = 0; // of the box header in the file
    std::span<const std::uint8_t> payload;
};

// The child boxes of a payload that holds only boxes.
// `base` is the payload's file offset.
inline std::vector<BoxView> child_boxes(std::span<const std::uint8_t> payload, std::size_t base) {
    std::vector<BoxView> boxes;
    std::size_t at = 0;
    while (at + 8 <= payload.size()) {
        std::uint64_t size = be32(payload, at);
        std::size_t header = 8;
        if (size == 1) {
            size = be64(payload, at + 8);
            header = 16;
        }
        if (size < header || at + size > payload.size()) {
            break;
        }
        boxes.push_back({std::string(reinterpret_cast<const char*>(payload.data() + at + 4), 4),
                         base + at, payload.subspan(at + header, size - header)});
        at += size;
    }
    return boxes;
}

// Follows a path such as "moov/trak/mdia/minf/stbl/stsz"; the payload of the last box.
inline std::optional<BoxView> find_box(std::span<const std::uint8_t> file, std::string_view path) {
    std::span<const std::uint8_t> level = file;
    std::size_t base = 0;
    std::optional<BoxView> found;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        found.reset();
        for (const BoxView& box : child_boxes(level, base)) {
            if (box.type == name) {
                found = box;
                break;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        const std::size_t header = found->payload.data() - level.data() - (found->offset - base);
        base = found->offset + header;
        level = found->payload;
        if (name == "stsd") {
            // full-box header and entry count before the sample entry
            level = level.subspan(8);
            base += 8;
        } else if (name == "avc1" || name == "av01") {
            level = level.subspan(78);
            base += 78;
        }
    }
    return found;
}

} // namespace kestrune::test
