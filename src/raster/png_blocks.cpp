#include "raster/png_blocks.hpp"

#include "model/deflate.hpp"
#include "model/parallel.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <zlib.h>

namespace kestrune {
namespace {

// Filtered bytes of one block: large enough that the dictionary's cost is small, small enough
// that a picture of a few megabytes has a block for every core.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// Below this many filtered bytes the single-stream encoder is as fast.
constexpr std::size_t kBlocksFrom = std::size_t{2} << 20;
constexpr int kLevel = 6; // the compressor's default level
constexpr int kMemLevel = 8;
constexpr std::size_t kQuickBlockBytes = std::size_t{64} << 10;
constexpr int kQuickLevel = 1;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

std::uint8_t paeth(int a, int b, int c) {
    const int p = b - c;
    const int q = a - c;
    const int pa = std::abs(p);
    const int pb = std::abs(q);
    const int pc = std::abs(p + q);
    if (pa <= pb && pa <= pc) {
        return static_cast<std::uint8_t>(a);
    }
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// A filtered byte's weight in the choice of filter: its distance from 0 as a signed byte.
std::size_t weight(std::uint8_t v) {
    return v < 128 ? v : 256U - v;
}

// Filters one row into out[0] (the filter type) and out[1..]: the filter whose bytes have the
// least total weight, the earlier one on a tie. `prev` is the row above, zeros for the first.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes,
                std::size_t bpp, std::array<std::vector<std::uint8_t>, 5>& trial,
                std::uint8_t* out) {
    std::array<std::size_t, 5> sum{};
    std::uint8_t* none = trial[kNone].data();
    std::uint8_t* sub = trial[kSub].data();
    std::uint8_t* up = trial[kUp].data();
    std::uint8_t* average = trial[kAverage].data();
    std::uint8_t* pth = trial[kPaeth].data();
    for (std::size_t i = 0; i < bytes; ++i) {
        const int x = row[i];
        const int b = prev[i];
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int c = i >= bpp ? prev[i - bpp] : 0;
        none[i] = static_cast<std::uint8_t>(x);
        sub[i] = static_cast<std::uint8_t>(x - a);
        up[i] = static_cast<std::uint8_t>(x - b);
        average[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        pth[i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
        sum[kNone] += weight(none[i]);
        sum[kSub] += weight(sub[i]);
        sum[kUp] += weight(up[i]);
        sum[kAverage] += weight(average[i]);
        sum[kPaeth] += weight(pth[i]);
    }
    std::size_t best = kNone;
    for (std::size_t f = kSub; f <= kPaeth; ++f) {
        if (sum[f] < sum[best]) {
            best = f;
        }
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, trial[best].data(), bytes);
}

struct Geometry {
    std::size_t row_bytes = 0; // pixels only
    std::size_t bpp = 0;
    std::size_t rows_per_block = 0;
    std::size_t blocks = 0;
};

Geometry geometry_of(const PngRows& rows) {
    Geometry g;
    g.bpp = rows.channels;
    g.row_bytes = std::size_t{rows.width} * rows.channels;
    const std::size_t block_bytes = rows.quick ? kQuickBlockBytes : kBlockBytes;
    g.rows_per_block = std::max<std::size_t>(1, block_bytes / (g.row_bytes + 1));
    g.blocks = (rows.height + g.rows_per_block - 1) / g.rows_per_block;
    return g;
}

// Filters rows [first, last) into one buffer, each row after its own filter type byte.
std::vector<std::uint8_t> filtered_rows(const PngRows& rows, const Geometry& g, std::size_t first,
                                        std::size_t last) {
    std::vector<std::uint8_t> out((last - first) * (g.row_bytes + 1));
    std::array<std::vector<std::uint8_t>, 5> trial;
    for (auto& t : trial) {
        t.resize(rows.quick ? 0 : g.row_bytes);
    }
    const std::vector<std::uint8_t> zeros(first == 0 ? g.row_bytes : 0);
    for (std::size_t r = first; r < last; ++r) {
        const std::uint8_t* row = rows.pixels + r * g.row_bytes;
        const std::uint8_t* prev = r == 0 ? zeros.data() : row - g.row_bytes;
        std::uint8_t* filtered = out.data() + (r - first) * (g.row_bytes + 1);
        if (rows.quick) {
            // Sonar rows resemble the row above: one filter, no search.
            filtered[0] = kUp;
            for (std::size_t i = 0; i < g.row_bytes; ++i) {
                filtered[i + 1] = static_cast<std::uint8_t>(row[i] - prev[i]);
            }
            continue;
        }
        filter_row(row, prev, g.row_bytes, g.bpp, trial, filtered);
    }
    return out;
}

struct Block {
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    std::size_t filtered = 0;
    bool ok = false;
};

Block encode_block(const PngRows& rows, const Geometry& g, std::size_t index) {
    Block block;
    const std::size_t first = index * g.rows_per_block;
    const std::size_t last = std::min<std::size_t>(rows.height, first + g.rows_per_block);
    // The dictionary: the last 32 KiB of the block before, filtered again here (the same bytes
    // that block produces) so that no block waits for another.
    std::vector<std::uint8_t> before;
    if (first > 0 && !rows.quick) {
        const std::size_t window_rows = (kWindowBytes + g.row_bytes) / (g.row_bytes + 1);
        const std::size_t from = first - std::min(first, std::min(window_rows, g.rows_per_block));
        before = filtered_rows(rows, g, from, first);
    }
    const std::size_t keep = std::min(before.size(), kWindowBytes);
    const std::span<const std::uint8_t> dictionary(before.data() + before.size() - keep, keep);
    const std::vector<std::uint8_t> input = filtered_rows(rows, g, first, last);
    block.filtered = input.size();
    block.adler = adler32(adler32(0L, Z_NULL, 0), input.data(), static_cast<uInt>(input.size()));
    // A block that is not the last ends on a byte boundary (sync flush), so that the next
    // block's bytes follow it directly.
    std::optional<std::vector<std::uint8_t>> deflated =
        deflate_raw(input, {.level = rows.quick ? kQuickLevel : kLevel,
                            .mem_level = kMemLevel,
                            .strategy = Z_FILTERED,
                            .finish = last == rows.height,
                            .dictionary = dictionary});
    block.ok = deflated.has_value();
    if (deflated) {
        block.deflated = std::move(*deflated);
    }
    return block;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5],
               std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
               std::span<const std::uint8_t> tail) {
    put_u32(out, static_cast<std::uint32_t>(head.size() + body.size() + tail.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tail.begin(), tail.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), out.data() + start,
                                                  static_cast<uInt>(out.size() - start))));
}

std::uint8_t colour_type(std::uint8_t channels) {
    switch (channels) {
    case 1:
        return 0;
    case 3:
        return 2;
    default:
        return 6;
    }
}

} // namespace

bool png_rows_want_blocks(std::uint32_t width, std::uint32_t height, std::size_t channels) {
    const std::size_t row = std::size_t{width} * channels + 1;
    const std::size_t filtered = std::size_t{height} * row;
    // A block is at least one row, and the compressor takes at most 4 GiB at a time.
    return width > 0 && height > 0 && filtered >= kBlocksFrom && row < (std::size_t{1} << 31);
}

Result<std::vector<std::uint8_t>> encode_png_in_blocks(const PngRows& rows) {
    const Geometry g = geometry_of(rows);
    std::vector<Block> blocks(g.blocks);
    parallel_for_each_index(g.blocks, [&](std::size_t i) { blocks[i] = encode_block(rows, g, i); });

    std::size_t total = 8 + 25 + 12 + 2 + 4;
    uLong adler = adler32(0L, Z_NULL, 0);
    for (const Block& block : blocks) {
        if (!block.ok) {
            return fail("cannot set up the compressor");
        }
        total += block.deflated.size() + 12;
        adler = adler32_combine(adler, block.adler, static_cast<z_off_t>(block.filtered));
    }
    std::vector<std::uint8_t> out;
    out.reserve(total + 13);
    constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                        '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> header;
    put_u32(header, rows.width);
    put_u32(header, rows.height);
    header.insert(header.end(), {8, colour_type(rows.channels), 0, 0, 0});
    put_chunk(out, "IHDR", header, {}, {});
    if (rows.srgb) {
        constexpr std::array<std::uint8_t, 1> kPerceptual = {0};
        put_chunk(out, "sRGB", kPerceptual, {}, {});
    }
    // zlib's header for a 32 KiB window at the level used (fastest or default), and its
    // Adler-32 at the end.
    constexpr std::array<std::uint8_t, 2> kDefaultZlibHeader = {0x78, 0x9C};
    constexpr std::array<std::uint8_t, 2> kFastestZlibHeader = {0x78, 0x01};
    const std::array<std::uint8_t, 2>& kZlibHeader =
        rows.quick ? kFastestZlibHeader : kDefaultZlibHeader;
    std::vector<std::uint8_t> trailer;
    put_u32(trailer, static_cast<std::uint32_t>(adler));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        put_chunk(out, "IDAT",
                  i == 0 ? std::span<const std::uint8_t>(kZlibHeader)
                         : std::span<const std::uint8_t>(),
                  blocks[i].deflated,
                  i + 1 == blocks.size() ? std::span<const std::uint8_t>(trailer)
                                         : std::span<const std::uint8_t>());
        std::vector<std::uint8_t>().swap(blocks[i].deflated);
    }
    put_chunk(out, "IEND", {}, {}, {});
    return out;
}

} // namespace kestrune
