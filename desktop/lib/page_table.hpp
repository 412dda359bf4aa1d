#pragma once

#include "model/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The page files compiled into the program: one entry per file, its key the path under the
// page root ("/index.html") and its bytes Brotli-compressed. The program never reads page files
// from disk.
namespace kestrune::desktop {

struct PageFile {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
    std::size_t plain_size = 0;
};

// Every file of ui/, generated at build time.
std::span<const PageFile> compiled_page_files();
// The scripts the shell puts into the page before its own script runs.
std::span<const PageFile> compiled_bridge_scripts();

const PageFile* find_page_file(std::span<const PageFile> table, std::string_view key);

Result<std::string> decompress_page(const PageFile& file);

// Content type of a page file by its extension; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view key);

struct ServedPage {
    std::string bytes;
    std::string_view content_type;
};

// What the page scheme answers for a request path: "/" stands for "/index.html"; an unknown
// path fails with "not found: " and the path.
Result<ServedPage> serve_page(std::span<const PageFile> table, std::string_view path);

} // namespace kestrune::desktop
