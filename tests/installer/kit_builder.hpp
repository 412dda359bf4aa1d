/*
 * Serialises a list of entries into a zip archive in memory. Each entry is written as a local
 * header followed by its data, while its directory record collects in a second buffer that is
 * appended once the loop has finished. Names, flags and checksums go out as given, without any
 * check, so a caller decides how far the archive is valid.
 */
#pragma once

#include "fixtures/byte_builder.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

// Builds small kit archives byte by byte, so a test can hold exactly the entry it needs: a
// name no archiver would write, a wrong CRC, an encryption flag.
namespace kestrune::installer::testing {

struct KitEntry {
    std::string name;
    std::string data;
    bool deflate = true;
    bool encrypted = false;                          // general-purpose bit 0; the data stays plain
    std::optional<std::uint32_t> crc = std::nullopt; // the stored CRC-32, when not the right one
    std::uint32_t unix_mode = 0100644;               // external attributes' high half, host Unix
};

inline std::uint32_t crc32_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string raw_deflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream without zlib's header and trailer, which is
    // the form a zip entry holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound gives the worst-case size, so one call with Z_FINISH can end the stream; any
    // other status is thrown as an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(stream.total_out);
    return out;
}

inline std::vector<std::uint8_t> build_kit(const std::vector<KitEntry>& entries) {
    fixtures::ByteBuilder zip;
    fixtures::ByteBuilder central;
    for (const KitEntry& entry : entries) {
        const std::string stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
        // The checksum covers the plain data, not the deflated bytes.
        const std::uint32_t crc = entry.crc.value_or(crc32_of(entry.data));
        const std::uint16_t flags = (entry.encrypted ? 0x0001 : 0) | 0x0800; // UTF-8 names
        const std::uint16_t method = entry.deflate ? 8 : 0;
        // Taken before the local header is written, because the directory record must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const auto name_size = static_cast<std::uint16_t>(entry.name.size());
        zip.u32(0x04034b50).u16(20).u16(flags).u16(method).u16(0).u16(0x21).u32(crc);
        zip.u32(static_cast<std::uint32_t>(stored.size()))
            .u32(static_cast<std::uint32_t>(entry.data.size()));
        zip.u16(name_size).u16(0).text(entry.name).text(stored);

        central.u32(0x02014b50).u16(0x0314).u16(20).u16(flags).u16(method).u16(0).u16(0x21);
        central.u32(crc)
            .u32(static_cast<std::uint32_t>(stored.size()))
            .u32(static_cast<std::uint32_t>(entry.data.size()));
        // The default mode 0100644 is 0x81A4, so the field becomes 0x81A40000.
        central.u16(name_size).u16(0).u16(0).u16(0).u16(0).u32(entry.unix_mode << 16);
        central.u32(offset).text(entry.name);
    }
    // Read before the directory is appended; afterwards the size would point past it.
    const auto directory_offset = static_cast<std::uint32_t>(zip.size());
    const auto count = static_cast<std::uint16_t>(entries.size());
    zip.bytes(central.data());
    zip.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count);
    zip.u32(static_cast<std::uint32_t>(central.size())).u32(directory_offset).u16(0);
    return zip.take();
}

} // namespace kestrune::installer::testing
