// The Lowrance SL2/SL3 reader over arbitrary bytes.
#include "fixtures/lowrance_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/lowrance_parser.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fixtures;

// The file reader (a walk, then the pool's decode) must give the one-pass reader's log.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs before the empty check, so the in-memory reader meets empty input too; only the
    // comparison is skipped for it.
    const SonarLog in_memory = read_lowrance(ByteSpan(data, size));
    if (size == 0) {
        return 0; // the file reader says why it read nothing
    }
    // The process id keeps parallel fuzzing processes off each other's file. Within one process
    // the path is reused for each input, which is why the file is truncated on opening.
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrune_lowrance_fuzz_" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream, and so flushes it, before the reader opens the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const SonarLog from_file = read_lowrance_sl(path);
    // Removed before the comparison, since an abort would otherwise leave the file behind.
    std::filesystem::remove(path);
    if (from_file.pings != in_memory.pings ||
        from_file.records_parsed != in_memory.records_parsed ||
        from_file.skipped_bytes != in_memory.skipped_bytes) {
        std::abort();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const int version : {2, 3}) {
        std::vector<LowranceFrameSpec> frames;
        for (std::uint16_t type = 0; type <= 7; ++type) {
            LowranceFrameSpec spec;
            spec.channel_type = type;
            spec.frame_index = type;
            spec.easting = lowrance_easting(10.0 + type * 1e-4);
            spec.northing = lowrance_northing(60.0);
            // Fill values run from 0 to 210 in steps of 30, so the largest type still fits in a
            // byte.
            spec.samples.assign(24, static_cast<std::uint8_t>(type * 30));
            frames.push_back(spec);
        }
        // Only the last frame is spoiled, with a heading that is not a number and a frame size far
        // above what its 24 samples need.
        frames.back().heading_rad = std::numeric_limits<float>::quiet_NaN();
        frames.back().frame_size = 4000;
        seeds.push_back(encode_lowrance_file(version, frames));

        // Times just below the wrap, and a zeroed stretch the walk passes over.
        frames.back() = frames.front();
        // The first two frames sit 256 ms below the 32-bit limit and the third is at 200 ms, so
        // time appears to jump back between them.
        for (std::size_t i = 0; i < frames.size(); ++i) {
            frames[i].time_offset_ms = i < 2 ? 0xFFFFFF00U : static_cast<std::uint32_t>(100 * i);
        }
        std::vector<std::uint8_t> damaged = encode_lowrance_file(version, frames);
        // Clears bytes 300 to 699, so the encoded file must stay at least 700 bytes long if the
        // frames above are made fewer or smaller.
        std::fill(damaged.begin() + 300, damaged.begin() + 700, 0);
        seeds.push_back(std::move(damaged));
    }
    return seeds;
}
