// The Cerulean (Blue Robotics Ping) reader over arbitrary bytes.
#include "fixtures/cerulean_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/cerulean_parser.hpp"

using namespace kestrune;

// The reading itself is dropped. An input fails only by a crash, a hang, an escaping exception or
// a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)read_cerulean_bytes(ByteSpan(data, size));
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    using namespace kestrune::fixtures;
    const std::vector<std::uint8_t> samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::vector<std::vector<std::uint8_t>> parts = {
        cerulean_position(48.1, -4.4),
        cerulean_profile(1234, 1, 20000, samples),
        cerulean_distance(999),
        cerulean_ping360(123, samples),
        cerulean_frame(2300, cerulean_ping360_payload(5, samples, 4000, 4000)),
        cerulean_frame(1212, cerulean_distance_payload(1), true),
    };
    // Joins the six frames into one recording, so that mutations also start from a file with
    // several packets in a row. It is added to parts only after the loop, since growing the vector
    // inside it would invalidate the iteration.
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    parts.push_back(all);
    return parts;
}
