#pragma once

#include "model/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// A file written through a fixed-size buffer under a temporary name beside its final name;
// `commit` renames it into place, and a file never committed is removed, so a failed video
// never leaves a partial file under the product's name.
namespace kestrune {

class BufferedFile {
  public:
    static Result<BufferedFile> create(const std::filesystem::path& path, std::size_t buffer_size);

    BufferedFile(BufferedFile&& other) noexcept;
    BufferedFile& operator=(BufferedFile&&) = delete;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;
    ~BufferedFile();

    Status write(std::span<const std::uint8_t> bytes);
    Status flush();
    Status seek(std::uint64_t offset);
    // Flushes, syncs, closes and renames the file to its final name.
    Status commit();

  private:
    BufferedFile(int fd, std::filesystem::path final_path, std::filesystem::path temp_path,
                 std::size_t buffer_size);

    int fd_ = -1;
    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    std::vector<std::uint8_t> buffer_;
    std::size_t capacity_ = 0;
};

} // namespace kestrune
