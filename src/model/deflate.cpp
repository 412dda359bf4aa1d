/*
 * Compresses one piece of memory into raw deflate data with zlib. The stream is set up, given its
 * dictionary if there is one, run until the output fits, and the buffer is then cut to the bytes
 * produced. Once the setup has succeeded, `ok` carries a failure down to the one deflateEnd call.
 */
#include "model/deflate.hpp"

#include <limits>
#include <zlib.h>

namespace kestrune {

std::optional<std::vector<std::uint8_t>> deflate_raw(std::span<const std::uint8_t> input,
                                                     const DeflateSettings& settings) {
    if (input.size() > std::numeric_limits<uInt>::max() ||
        settings.dictionary.size() > std::numeric_limits<uInt>::max()) {
        return std::nullopt;
    }
    z_stream z{};
    if (deflateInit2(&z, settings.level, Z_DEFLATED, -MAX_WBITS, settings.mem_level,
                     settings.strategy) != Z_OK) {
        return std::nullopt;
    }
    bool ok = settings.dictionary.empty() ||
              deflateSetDictionary(&z, settings.dictionary.data(),
                                   static_cast<uInt>(settings.dictionary.size())) == Z_OK;
    // deflateBound covers a run that ends the stream; a sync flush can exceed it, so the loop can
    // still grow the buffer.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data()); // zlib reads, never writes, its input
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int flush = settings.finish ? Z_FINISH : Z_SYNC_FLUSH;
    while (ok) {
        const int status = deflate(&z, flush);
        if (settings.finish && status == Z_STREAM_END) {
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            ok = false;
            break;
        }
        if (z.avail_out != 0) {
            // Room was left: a flush is complete; a finish that did not end cannot go on.
            ok = !settings.finish && z.avail_in == 0;
            break;
        }
        // resize may move the storage, so next_out is set anew: 100 full bytes become a buffer of
        // 200 with 100 free from offset 100.
        const std::size_t used = out.size() - z.avail_out;
        out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
    }
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

} // namespace kestrune
