// The Imagenex .81S reader over arbitrary bytes, with a zone lookup so the local-time path runs.
#include "fixtures/imagenex_builder.hpp"
#include "fuzz_target.hpp"
#include "readers/imagenex_parser.hpp"

using namespace kestrune;
using namespace kestrune::fixtures;

// The whole input goes through the file reader, then its leading bytes go straight to the date,
// time and coordinate parsers, so that mutated text reaches them without a valid record around it.
// Results are discarded. The seeds are a run of eight joined records and a single record with
// impossible or extreme values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteSpan bytes(data, size);
    // Built once and kept for later inputs. It ignores the position, so the zone never depends on
    // the fuzzed coordinates.
    static const TimeZoneLookup lookup = [](double, double) {
        return std::optional<std::string>("Europe/Berlin");
    };
    (void)read_imagenex(bytes, lookup);
    // Twelve is the longest slice taken below, so one check covers all three calls.
    if (size >= 12) {
        (void)parse_81s_date(bytes.first(12));
        (void)parse_81s_time(bytes.first(9));
        (void)parse_81s_coordinate(bytes.first(12), 180.0);
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    std::vector<std::uint8_t> survey;
    for (int r = 0; r < 8; ++r) {
        Imagenex81sRecordSpec spec;
        // Integer division repeats times: records 0 to 2 fall on 12:00:00, 3 to 5 one second
        // later, 6 and 7 two seconds later.
        spec.time = format_81s_time(12 * 3600 + r / 3);
        spec.latitude = format_81s_coordinate(45.0 + r * 1e-5, true);
        spec.longitude = format_81s_coordinate(-10.0, false);
        spec.version = r % 2 == 0 ? 'H' : 'G';
        // Cycles through masks 1, 2 and 3: each of the two low bits alone, then both.
        spec.side_mask = static_cast<std::uint8_t>(1 + r % 3);
        spec.echoes = side_with_bottom(150, 40);
        spec.padding = static_cast<std::size_t>(r);
        const auto record = encode_81s_record(spec);
        survey.insert(survey.end(), record.begin(), record.end());
    }
    seeds.push_back(survey);
    Imagenex81sRecordSpec garbled;
    // Well formed, but no day of the calendar; the heading below is likewise one tenth past 3600.
    garbled.date = "31-FEB-2021";
    garbled.time = "02:30:00";
    garbled.latitude = "90.00.0000N";
    garbled.longitude = "180.00.0000E";
    garbled.heading_tenths = 3601;
    garbled.aux_offset_byte = 0xFF;
    seeds.push_back(encode_81s_record(garbled));
    return seeds;
}
