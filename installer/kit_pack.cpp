// Build tool: writes the install kit, a deflate ZIP without folder entries or extra fields,
// with the entries in the order given.
//
//   kestrune_kit_pack OUTPUT NAME=FILE...

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <zip.h>

namespace {

// 1980-01-01 00:00, so the same files always give the same archive.
constexpr zip_uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;

int failed(std::string_view what, zip_t* archive) {
    std::fprintf(stderr, "kestrune_kit_pack: %.*s: %s\n", static_cast<int>(what.size()),
                 what.data(), archive != nullptr ? zip_strerror(archive) : "");
    if (archive != nullptr) {
        zip_discard(archive);
    }
    return 1;
}

bool add_entry(zip_t* archive, const std::string& name, const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "kestrune_kit_pack: not a file: %s\n", file.c_str());
        return false;
    }
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, 0);
    if (source == nullptr) {
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Only the executable bit travels: the extractor gives such files mode 0755.
    const zip_uint32_t mode = S_IFREG | ((info.st_mode & S_IXUSR) != 0 ? 0755 : 0644);
    return zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) == 0 &&
           zip_file_set_dostime(archive, at, 0, kDosDate1980, 0) == 0 &&
           zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestrune_kit_pack OUTPUT NAME=FILE...\n");
        return 2;
    }
    int error = 0;
    zip_t* archive = zip_open(argv[1], ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        std::fprintf(stderr, "kestrune_kit_pack: cannot create %s (libzip error %d)\n", argv[1],
                     error);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "kestrune_kit_pack: expected NAME=FILE, got %s\n", argv[i]);
            zip_discard(archive);
            return 2;
        }
        if (!add_entry(archive, pair.substr(0, equals), pair.substr(equals + 1))) {
            return failed(pair, archive);
        }
    }
    if (zip_close(archive) != 0) {
        return failed(argv[1], archive);
    }
    if (argc == 2) {
        // libzip writes nothing for an archive without entries; a kit still has to be a ZIP.
        static const unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};
        std::FILE* out = std::fopen(argv[1], "wb");
        if (out == nullptr ||
            std::fwrite(kEmptyArchive, 1, sizeof kEmptyArchive, out) != sizeof kEmptyArchive ||
            std::fclose(out) != 0) {
            std::fprintf(stderr, "kestrune_kit_pack: cannot write %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
