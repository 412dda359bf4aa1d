/*
 * Answers a page request from the compiled-in table. serve_page turns the path into a key, finds
 * its entry, decompresses it and adds the content type chosen by extension. Nothing is cached, so
 * each request decompresses its file again.
 */
#include "desktop/lib/page_table.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <utility>

namespace kestrune::desktop {

// The result points into the table's own storage and is valid only as long as that is; null means
// no entry has exactly this key.
const PageFile* find_page_file(std::span<const PageFile> table, std::string_view key) {
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const PageFile& f) { return f.key == key; });
    return it == table.end() ? nullptr : &*it;
}

Result<std::string> decompress_page(const PageFile& file) {
    std::string plain(file.plain_size, '\0');
    // Passed in as the buffer's capacity and overwritten with the bytes produced. A longer stream
    // fails for lack of room, while a shorter one succeeds and is caught by the size comparison.
    std::size_t size = plain.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size,
                                reinterpret_cast<std::uint8_t*>(plain.data()));
    // The recorded size must be exact: a stream that is longer, shorter or damaged is refused.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) {
        return fail("page file " + std::string(file.key) + " does not decompress");
    }
    return plain;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [extension, type] : kTypes) {
        // Case counts here: "/a.PNG" falls through to the default type.
        if (key.size() > extension.size() && key.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

Result<ServedPage> serve_page(std::span<const PageFile> table, std::string_view path) {
    const std::string_view key = path == "/" || path.empty() ? "/index.html" : path;
    const PageFile* file = find_page_file(table, key);
    if (file == nullptr) {
        return fail("not found: " + std::string(path));
    }
    auto bytes = decompress_page(*file);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    return ServedPage{std::move(*bytes), content_type_for(key)};
}

} // namespace kestrune::desktop
