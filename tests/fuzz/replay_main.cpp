// Replays a fuzz target's seeds plus a repeatable stream of mutations of them. Run under the
// sanitizer build, this catches out-of-bounds reads and undefined behaviour on damaged input.
#include "fuzz_target.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs a fuzz target without a fuzzing engine by calling LLVMFuzzerTestOneInput directly. main
// gathers the built-in seeds and the kept files, runs each unchanged, then passes seeds picked at
// random through mutate and runs the results. All random choices draw from one generator passed by
// reference, so adding or removing a single draw changes every input after it. The target's result
// is not examined: a failure shows by ending the process.
Bytes mutate(const Bytes& seed, const std::vector<Bytes>& seeds, std::mt19937_64& rng) {
    Bytes out = seed;
    // Gives an index from 0 to n - 1, or 0 for n == 0, where the remainder would divide by zero.
    const auto pick = [&](std::size_t n) {
        return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
    };
    // One to four edits are stacked, each working on the result of the one before. An earlier
    // round can leave out empty, which is why the cases below check for that again.
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 8) {
        case 0: // flip a bit
            if (!out.empty()) {
                out[pick(out.size())] ^= static_cast<std::uint8_t>(1U << (rng() % 8));
            }
            break;
        case 1: { // an interesting byte value
            static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80,
                                                           0xFF, 0x07, 0x10};
            if (!out.empty()) {
                out[pick(out.size())] = interesting[rng() % sizeof interesting];
            }
            break;
        }
        case 2: // truncate
            // The new length runs from 0 to the current size, so this never grows the input.
            out.resize(pick(out.size() + 1));
            break;
        case 3: { // duplicate a chunk
            if (!out.empty()) {
                const std::size_t at = pick(out.size());
                // at is at most size - 1, so at least one byte remains and the chunk cannot run
                // past the end. With 10 bytes and at = 7, len is 1 to 3.
                const std::size_t len = 1 + pick(std::min<std::size_t>(out.size() - at, 64));
                // The chunk is copied out first because vector::insert may not take a range from
                // the same vector, whose storage can move while it grows.
                const Bytes chunk(out.begin() + static_cast<long>(at),
                                  out.begin() + static_cast<long>(at + len));
                out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)), chunk.begin(),
                           chunk.end());
            }
            break;
        }
        case 4: { // insert random bytes
            const std::size_t len = 1 + pick(16);
            Bytes chunk(len);
            for (auto& b : chunk) {
                b = static_cast<std::uint8_t>(rng());
            }
            out.insert(out.begin() + static_cast<long>(pick(out.size() + 1)), chunk.begin(),
                       chunk.end());
            break;
        }
        case 5: { // erase a chunk
            if (!out.empty()) {
                const std::size_t at = pick(out.size());
                const std::size_t len = 1 + pick(std::min<std::size_t>(out.size() - at, 32));
                out.erase(out.begin() + static_cast<long>(at),
                          out.begin() + static_cast<long>(at + len));
            }
            break;
        }
        case 6: { // splice with another seed
            // seeds must not be empty here; main ensures that by adding the empty input. The
            // chosen seed may be the one being mutated.
            const Bytes& other = seeds[pick(seeds.size())];
            if (!other.empty()) {
                // Keeps the first cut bytes of out and appends the other seed from from to its
                // end, so at least one byte is appended.
                const std::size_t cut = pick(out.size() + 1);
                const std::size_t from = pick(other.size());
                out.resize(cut);
                out.insert(out.end(), other.begin() + static_cast<long>(from), other.end());
            }
            break;
        }
        default: { // overwrite 4 bytes with a random or extreme word
            if (out.size() >= 4) {
                // The highest offset is size - 4, which leaves room for the whole word; with
                // exactly 4 bytes the only choice is 0.
                const std::size_t at = pick(out.size() - 3);
                const std::uint32_t word =
                    rng() % 2 ? 0xFFFFFFFFU : static_cast<std::uint32_t>(rng());
                for (int k = 0; k < 4; ++k) {
                    // Writes the lowest byte first whatever the host's byte order, so the mutated
                    // bytes are the same everywhere.
                    out[at + static_cast<std::size_t>(k)] =
                        static_cast<std::uint8_t>(word >> (8 * k));
                }
            }
            break;
        }
        }
    }
    return out;
}

int write_seeds(const std::filesystem::path& folder) {
    const std::vector<Bytes> seeds = kestrune_fuzz_seeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(folder / ("seed" + std::to_string(i)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seeds[i].data()),
                  static_cast<std::streamsize>(seeds[i].size()));
    }
    return 0;
}

// The inputs kept in a folder: reproducers of faults the fuzzer found, replayed like the seeds.
void add_kept_inputs(const std::filesystem::path& folder, std::vector<Bytes>& seeds) {
    std::error_code error;
    // The error_code form returns false for a missing folder instead of throwing, so a folder that
    // does not exist adds nothing.
    if (!std::filesystem::is_directory(folder, error)) {
        return;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end()); // the same mutations on every machine
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        // istreambuf_iterator reads raw characters; istream_iterator would skip whitespace bytes
        // and change the input.
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
}

} // namespace

// `target [MUTATIONS] [FOLDER...]`: the seeds, the inputs kept in each folder, then MUTATIONS
// (default 2000) mutations of them; `target --write-seeds FOLDER` writes the seeds as files.
int main(int argc, char** argv) {
    // Must come before the count is read, since strtol would turn the option text into 0. argc > 2
    // guarantees that argv[2] exists.
    if (argc > 2 && std::strcmp(argv[1], "--write-seeds") == 0) {
        return write_seeds(argv[2]);
    }
    // A count of 0 replays just the seeds and kept files.
    const long mutations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
    std::vector<Bytes> seeds = kestrune_fuzz_seeds();
    for (int i = 2; i < argc; ++i) {
        add_kept_inputs(argv[i], seeds);
    }
    // Besides testing size 0, where data() may be null, this keeps seeds.size() above zero for the
    // remainder in the mutation loop.
    seeds.emplace_back(); // the empty input
    for (const Bytes& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
    std::mt19937_64 rng(0x6B657374);
    for (long i = 0; i < mutations; ++i) {
        Bytes input;
        // Every fiftieth input is pure noise of 0 to 4095 bytes instead of a mutation; the default
        // 2000 runs include 40 of these.
        if (i % 50 == 49) {
            input.resize(rng() % 4096);
            for (auto& b : input) {
                b = static_cast<std::uint8_t>(rng());
            }
        } else {
            input = mutate(seeds[static_cast<std::size_t>(rng() % seeds.size())], seeds, rng);
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu seeds and %ld mutations\n", seeds.size(), mutations);
    return 0;
}
