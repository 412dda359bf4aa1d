// Build-time packer of the program's icon containers: wraps square PNG pictures, unchanged,
// into a Windows icon (.ico) or an Apple icon set (.icns). Both formats hold PNG data as it is.
//
//   kestrune_icon_pack ico|icns OUTPUT PNG...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

// main lets in no picture whose size is 0, so both writers take the size as valid.
struct Picture {
    std::string path;
    std::string bytes;
    std::uint32_t size = 0; // width = height, in pixels
};

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast to unsigned matters: char may be signed, and a byte such as 0x80 would
        // otherwise set all the higher bits. Bytes 00 00 01 00 give 256. The caller makes sure
        // that four bytes exist at `at`.
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

// The PNG's side from its header chunk; 0 for anything but a square PNG.
std::uint32_t square_png_side(const std::string& bytes) {
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    // After the 8-byte signature come 4 bytes of chunk length, the type at 12, the width at 16 and
    // the height at 20, so 24 bytes cover every read below.
    if (bytes.size() < 24 || std::string_view(bytes).substr(0, 8) != kSignature ||
        std::string_view(bytes).substr(12, 4) != "IHDR") {
        return 0;
    }
    const std::uint32_t width = big_endian(bytes, 16);
    return width == big_endian(bytes, 20) ? width : 0;
}

// Appends the low `bytes` bytes of the value, lowest first: 256 in 2 bytes becomes 00 01. Higher
// bits are dropped.
void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

void put_be(std::string& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

std::string ico(const std::vector<Picture>& pictures) {
    std::string out;
    put_le(out, 0, 2);
    put_le(out, 1, 2); // an icon, not a cursor
    put_le(out, static_cast<std::uint32_t>(pictures.size()), 2);
    // Picture data starts after the 6-byte header and one 16-byte entry for each picture. With two
    // pictures the first lies at 38; if it has 100 bytes, the second lies at 138. The second loop
    // must therefore append the data in the order of the entries.
    auto offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
    for (const Picture& picture : pictures) {
        const std::uint32_t side = picture.size >= 256 ? 0 : picture.size; // 0 means 256
        put_le(out, side, 1);
        put_le(out, side, 1);
        put_le(out, 0, 1); // no palette
        put_le(out, 0, 1);
        put_le(out, 1, 2);  // planes
        put_le(out, 32, 2); // bits per pixel
        put_le(out, static_cast<std::uint32_t>(picture.bytes.size()), 4);
        put_le(out, offset, 4);
        offset += static_cast<std::uint32_t>(picture.bytes.size());
    }
    for (const Picture& picture : pictures) {
        out += picture.bytes;
    }
    return out;
}

// The icon-set element type that holds a PNG of this side; empty for a side it has none for.
std::string_view icns_type(std::uint32_t side) {
    switch (side) {
    case 16:
        return "icp4";
    case 32:
        return "icp5";
    case 64:
        return "icp6";
    case 128:
        return "ic07";
    case 256:
        return "ic08";
    case 512:
        return "ic09";
    case 1024:
        return "ic10";
    default:
        return {};
    }
}

std::string icns(const std::vector<Picture>& pictures) {
    std::string body;
    for (const Picture& picture : pictures) {
        // main has refused sides without a type; an empty one here would shift all that follows by
        // four bytes.
        body += icns_type(picture.size);
        // The length counts the element's own 8 bytes of type and length: 100 bytes of PNG give
        // 108, and a file with that one element gives 116.
        put_be(body, static_cast<std::uint32_t>(8 + picture.bytes.size()));
        body += picture.bytes;
    }
    std::string out = "icns";
    put_be(out, static_cast<std::uint32_t>(8 + body.size()));
    return out + body;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::string_view(argv[1]) != "ico" && std::string_view(argv[1]) != "icns")) {
        std::fprintf(stderr, "usage: kestrune_icon_pack ico|icns OUTPUT PNG...\n");
        return 2;
    }
    const bool apple = std::string_view(argv[1]) == "icns";
    std::vector<Picture> pictures;
    for (int i = 3; i < argc; ++i) {
        Picture picture{argv[i], {}, 0};
        std::ifstream in(picture.path, std::ios::binary);
        picture.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        picture.size = square_png_side(picture.bytes);
        // Tested before the size, so that a file that cannot be opened is reported as unreadable
        // and not as a bad picture.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "kestrune_icon_pack: cannot read %s\n", argv[i]);
            return 1;
        }
        if (picture.size == 0 || (apple && icns_type(picture.size).empty())) {
            std::fprintf(stderr, "kestrune_icon_pack: %s is not a square PNG of a usable size\n",
                         argv[i]);
            return 1;
        }
        pictures.push_back(std::move(picture));
    }
    const std::string bytes = apple ? icns(pictures) : ico(pictures);
    const std::string partial = std::string(argv[2]) + ".partial";
    {
        // The output is built under a second name and renamed once complete, so a failed write
        // leaves an existing OUTPUT as it was. The block closes the stream before the rename.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "kestrune_icon_pack: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    if (std::rename(partial.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "kestrune_icon_pack: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
