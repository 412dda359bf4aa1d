// The session record codec: any line reads without failing, and a record read back and
// written again gives the same fields.
#include "fixtures/nmea_builder.hpp"
#include "fuzz_target.hpp"
#include "model/text_utf8.hpp"
#include "nav/session_record.hpp"

#include <cstdlib>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const SessionLine first = split_session_line(line, "default");
    if (!first.receive_time) {
        if (first.binary || first.payload != line || first.label != "default") {
            std::abort();
        }
        return 0;
    }
    // Lines are text: the round trip is promised for UTF-8 lines, whose labels hold no line
    // breaks (the writer flattens them).
    if (!is_valid_utf8(line) || first.label.find_first_of("\r\n") != std::string::npos) {
        return 0;
    }
    const LinePayload payload{first.binary ? LinePayload::Kind::Binary : LinePayload::Kind::Text,
                              first.payload};
    const std::string record = format_session_record(*first.receive_time, first.label, payload);
    if (record.find('\t') < 12) {
        return 0; // times before 2001 have fewer digits than a record needs
    }
    const SessionLine again = split_session_line(record, "default");
    if (again.receive_time != first.receive_time || again.label != first.label ||
        again.payload != first.payload || again.binary != first.binary) {
        std::abort();
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    const std::string lines[] = {
        fixtures::session_record_line(1709294400123, "gps 1", "$GPHDT,274.1,T*35"),
        fixtures::session_record_line(1709294400123, "raw", "!BIN AP8Q"),
        fixtures::session_record_line(1709294400123, "x", "!BIN IUJJTiBoZWxsbw=="),
        fixtures::session_record_line(1709294400123, "", "!BIN not*base64"),
        fixtures::session_record_line(170929440012, "l", "a\tb"),
        "17092944001\tl\tx",
        "$GPHDT,274.1,T*35",
    };
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const std::string& line : lines) {
        seeds.emplace_back(line.begin(), line.end());
    }
    return seeds;
}
