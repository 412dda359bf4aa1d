// The EdgeTech JSF reader over arbitrary bytes.
#include "fixtures/jsf_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/jsf_parser.hpp"

using namespace kestrune;

// The reader gets the input as one in-memory file and its result is dropped, so the target looks
// only for crashes. The seeds join a navigation message and several sonar messages into one file,
// and add single messages that start the fuzzer nearer to one case.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)read_jsf_bytes(ByteSpan(data, size));
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    using namespace kestrune::fixtures;
    JsfSonarSpec ping;
    ping.latitude = 48.5F;
    ping.longitude = -4.2F;
    ping.samples = {0, 10, 20, 30, 40, 50, 60, 70};
    // Copied once the samples are set, so body_size is the only difference from ping.
    JsfSonarSpec short_body = ping;
    short_body.body_size = 100;
    std::vector<std::uint8_t> file = jsf_navigation_message(48.0F, -4.0F, 3.0F);
    for (const auto& m : {jsf_sonar_message(0, ping), jsf_sonar_message(1, ping),
                          jsf_sonar_message(9, short_body)}) {
        file.insert(file.end(), m.begin(), m.end());
    }
    std::vector<std::vector<std::uint8_t>> seeds = {file, jsf_sonar_message(3, ping)};
    const auto body = jsf_sonar_body(ping);
    // The size passed is 50 more than the body holds, so the stated length runs past the end of
    // the seed.
    seeds.push_back(jsf_message(80, 2, body, static_cast<std::uint32_t>(body.size() + 50)));
    return seeds;
}
