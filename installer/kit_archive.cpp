/*
 * Unpacks a ZIP kit held in memory into a staging folder and refuses entries whose name or kind
 * could put something elsewhere. extract_kit opens the archive through libzip, then reads the
 * names again from the raw central directory; names and entries are paired by index, so both
 * readings must find the same number. An entry passes its name, kind and folder checks before its
 * bytes are written. libzip borrows the kit's bytes, so they must stay valid until extraction
 * ends.
 */
#include "installer/kit_archive.hpp"

#include "installer/file_write.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace kestrune::installer {
namespace {

struct ArchiveClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveClose>;
using Entry = std::unique_ptr<zip_file_t, EntryClose>;

constexpr std::uint8_t kUnixHost = 3;
constexpr std::size_t kCopyBuffer = 64 * 1024;

// On success the archive owns the source, so closing the archive frees it too. On failure
// zip_open_from_source leaves the source with the caller, hence the explicit zip_source_free. The
// error text is taken before zip_error_fini, which releases the string it points to.
Result<Archive> open_archive(std::span<const std::uint8_t> kit) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer is only borrowed (freep 0): the kit stays where it is, in the program image.
    zip_source_t* source = zip_source_buffer_create(kit.data(), kit.size(), 0, &error);
    if (source == nullptr) {
        Error out(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(std::move(out));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        Error out(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(std::move(out));
    }
    return Archive(archive);
}

// Little-endian: the bytes 50 4b 05 06 read as 0x06054b50. There is no bounds check here, so the
// caller must make sure that at + width lies within bytes; width may be at most 8.
std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// The order of the tests matters: at <= size keeps the subtraction from wrapping, and the
// four-byte test keeps read_le inside the span. With 22 bytes, offset 18 is the last that can
// match; 19 leaves three bytes and gives false.
bool has_signature(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint32_t sig) {
    return at <= bytes.size() && bytes.size() - at >= 4 && read_le(bytes, at, 4) == sig;
}

// The entry names as the central directory stores them, in its order. libzip gives names as
// C texts, which end at the first NUL byte ("a\0/../../x" reads as "a"), so a NUL is looked
// for here. The archive has passed libzip's consistency check already.
Result<std::vector<std::string>> stored_names(std::span<const std::uint8_t> kit) {
    const auto broken = [] { return fail(std::string("broken central directory in kit")); };
    constexpr std::size_t kEndSize = 22;
    if (kit.size() < kEndSize) {
        return broken();
    }
    // The end record is 22 bytes plus a comment of at most 0xffff, so the search runs backwards
    // over that range. For a kit of 100,000 bytes it starts at 99,978 and gives up at 34,443; a
    // short kit is searched down to 0.
    std::size_t end = kit.size() - kEndSize;
    const std::size_t lowest = end > 0xffff ? end - 0xffff : 0;
    while (!has_signature(kit, end, 0x06054b50)) {
        if (end == lowest) {
            return broken();
        }
        --end;
    }
    std::uint64_t count = read_le(kit, end + 10, 2);
    std::uint64_t offset = read_le(kit, end + 16, 4);
    // ZIP64: the locator just before the end record points at the larger end record.
    if ((count == 0xffff || offset == 0xffffffff) && end >= 20 &&
        has_signature(kit, end - 20, 0x07064b50)) {
        const std::uint64_t end64 = read_le(kit, end - 20 + 8, 8);
        if (!has_signature(kit, end64, 0x06064b50) || kit.size() - end64 < 56) {
            return broken();
        }
        count = read_le(kit, static_cast<std::size_t>(end64) + 32, 8);
        offset = read_le(kit, static_cast<std::size_t>(end64) + 48, 8);
    }
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        constexpr std::size_t kHeaderSize = 46;
        if (!has_signature(kit, offset, 0x02014b50) || kit.size() - offset < kHeaderSize) {
            return broken();
        }
        const auto at = static_cast<std::size_t>(offset);
        const std::size_t length = read_le(kit, at + 28, 2);
        if (kit.size() - at - kHeaderSize < length) {
            return broken();
        }
        names.emplace_back(reinterpret_cast<const char*>(kit.data() + at + kHeaderSize), length);
        // The extra field and the comment follow the name and are skipped. A 9-byte name with
        // neither moves the offset by 46 + 9 = 55, to the next header.
        offset += kHeaderSize + length + read_le(kit, at + 30, 2) + read_le(kit, at + 32, 2);
    }
    return names;
}

bool is_drive_prefix(std::string_view component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') ||
            (component[0] >= 'a' && component[0] <= 'z'));
}

// The entry's Unix mode bits, 0 when the archive records none.
mode_t unix_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &host, &attributes) != 0 ||
        host != kUnixHost) {
        return 0;
    }
    // The mode sits in the upper 16 bits: 0x81ED0000 gives octal 100755, a regular file with its
    // executable bits set.
    return static_cast<mode_t>(attributes >> 16);
}

// Entries become regular files and folders only: a link (or a device) would otherwise be
// written as a regular file holding its target's text.
bool is_special_entry(mode_t mode) {
    const mode_t type = mode & S_IFMT;
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

std::string shown_name(std::string_view stored) {
    std::string shown;
    for (const char c : stored) {
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    return utf8_lossy(shown);
}

Error unsafe_entry(std::string_view stored) {
    return Error("unsafe entry name in kit: " + shown_name(stored));
}

// The folder must not lead out of the staging folder through a link that was already there.
Status check_inside(const std::filesystem::path& folder, const std::filesystem::path& staging) {
    std::error_code error;
    // canonical resolves links and needs a path that exists, which is why extract_entry creates
    // the folder before it calls this.
    const std::filesystem::path real_folder = std::filesystem::canonical(folder, error);
    const std::filesystem::path real_staging = std::filesystem::canonical(staging, error);
    if (error) {
        return fail(Error::from_error_code(error));
    }
    // Compared by component, not as text: with staging at /tmp/s, the folder /tmp/s/a matches
    // staging to its end, while /tmp/s2 differs in the last component and is refused.
    const auto [end, rest] = std::mismatch(real_staging.begin(), real_staging.end(),
                                           real_folder.begin(), real_folder.end());
    if (end != real_staging.end()) {
        return fail("leads outside the staging folder");
    }
    return {};
}

// O_NOFOLLOW refuses a link at the last component only, so the folders above depend on
// check_inside having run. Because of O_TRUNC, a second entry with the same name replaces the
// first one's content. The mode applies when the file is created, and the umask can narrow it.
Status copy_entry(zip_file_t* entry, const std::filesystem::path& target, mode_t mode) {
    FileDescriptor fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        return fail(Error::from_errno(errno));
    }
    std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
    for (;;) {
        // A negative count also reports a CRC mismatch, which can show up only at the end of the
        // entry, after its bytes were written.
        const zip_int64_t n = zip_fread(entry, buffer.get(), kCopyBuffer);
        if (n < 0) {
            return fail(Error(zip_file_strerror(entry)));
        }
        if (n == 0) {
            break;
        }
        if (Status written =
                write_all(fd.get(), std::string_view(buffer.get(), static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
    // Closed by hand because close can report a write error, which a destructor could not return.
    // release() gives up ownership first, so the descriptor is not closed twice.
    if (::close(fd.release()) != 0) {
        return fail(Error::from_errno(errno));
    }
    return {};
}

// stored_name must be the central directory's name for the same index. The NUL is looked for
// there, because raw_name, from which the path is built, would simply end at it.
Status extract_entry(zip_t* archive, zip_uint64_t index, std::string_view stored_name,
                     const std::filesystem::path& staging) {
    Entry entry(zip_fopen_index(archive, index, 0));
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!entry || raw_name == nullptr) {
        const std::string shown =
            raw_name != nullptr ? utf8_lossy(raw_name) : "entry " + std::to_string(index);
        return fail(Error(zip_strerror(archive)).with_context(shown));
    }
    const std::string shown = utf8_lossy(raw_name);
    const mode_t stored_mode = unix_mode(archive, index);
    if (stored_name.find('\0') != std::string_view::npos) {
        return fail(unsafe_entry(stored_name));
    }
    if (is_special_entry(stored_mode)) {
        return fail(unsafe_entry(raw_name));
    }
    Result<std::filesystem::path> relative = kit_entry_path(raw_name);
    if (!relative) {
        return fail(std::move(relative.error()));
    }
    const std::filesystem::path target = staging / *relative;
    // kit_entry_path keeps the trailing separator of folder names: "a/b/" has no filename and is
    // created itself, while for "a/b" only the parent "a" is created.
    const bool folder_entry = !relative->has_filename();
    const std::filesystem::path folder = folder_entry ? target : target.parent_path();
    if (Status created = kestrune::create_directories(folder); !created) {
        return fail(std::move(created.error()).with_context(path_display_text(folder)));
    }
    if (Status inside = check_inside(folder, staging); !inside) {
        return fail(std::move(inside.error()).with_context(shown));
    }
    if (folder_entry) {
        return {};
    }
    // Of the stored permissions only the owner's executable bit counts: 0700 becomes 0755, 0640
    // becomes 0644, and an unrecorded mode (0) gives 0644 as well.
    const mode_t mode = (stored_mode & S_IXUSR) != 0 ? 0755 : 0644;
    return add_context(copy_entry(entry.get(), target, mode),
                       [&] { return path_display_text(target); });
}

} // namespace

Result<std::filesystem::path> kit_entry_path(std::string_view name) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto refuse = [&] { return fail("unsafe entry name in kit: " + utf8_lossy(name)); };
    if (slashed.empty() || slashed.front() == '/') {
        return refuse();
    }
    std::filesystem::path relative;
    std::size_t start = 0;
    bool first = true;
    // With <= the loop also sees the empty component after a final slash and skips it, like the
    // one in "a//b". The name "dir\sub/./a" comes out as "dir/sub/a".
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) {
            end = slashed.size();
        }
        const std::string_view component = std::string_view(slashed).substr(start, end - start);
        if (component == ".." || (first && is_drive_prefix(component))) {
            return refuse();
        }
        if (!component.empty() && component != ".") {
            relative /= std::filesystem::path(component);
        }
        first = false;
        start = end + 1;
    }
    // Names such as "." or "./" leave nothing behind and would otherwise stand for the staging
    // folder itself.
    if (relative.empty()) {
        return refuse();
    }
    // A name that ends with "/" names a folder; the path keeps the trailing separator.
    if (slashed.back() == '/') {
        relative /= "";
    }
    return relative;
}

Status extract_kit(std::span<const std::uint8_t> kit, const std::filesystem::path& staging) {
    Result<Archive> archive = open_archive(kit);
    if (!archive) {
        return fail(std::move(archive.error()));
    }
    Result<std::vector<std::string>> names = stored_names(kit);
    if (!names) {
        return fail(std::move(names.error()));
    }
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    // Equal counts also keep (*names)[index] within range in the loop below.
    if (count < 0 || static_cast<std::uint64_t>(count) != names->size()) {
        return fail(std::string("broken central directory in kit"));
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        if (Status extracted = extract_entry(archive->get(), index, (*names)[index], staging);
            !extracted) {
            return extracted;
        }
    }
    return {};
}

} // namespace kestrune::installer
