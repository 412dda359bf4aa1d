// Format recognition by content, then the chosen reader, over arbitrary bytes in a file.
#include "fixtures/dvs_builder.hpp"
#include "fixtures/jsf_builder.hpp"
#include "fuzz_target.hpp"
#include "garmin/temp_folder.hpp"
#include "readers/format_dispatcher.hpp"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A folder of its own for each input, also the working folder (the Garmin reader may write
    // its healing cache there), removed after it, so a long run leaves nothing behind.
    const kestrune::testing_support::TempFolder scratch;
    const kestrune::testing_support::ScopedWorkingFolder inside(scratch.path());
    const auto path = scratch / "input.bin";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)kestrune::open_sonar_log(path);
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    using namespace kestrune::fixtures;
    JsfSonarSpec sonar;
    sonar.samples.assign(64, 9);
    DvsHeaderSpec header;
    std::vector<DvsRecordSpec> records(2);
    for (auto& r : records) {
        r.port = dvs_echo(64, 20);
        r.starboard = dvs_echo(64, 20);
    }
    return {
        jsf_message(80, 0, jsf_sonar_body(sonar)),
        encode_dvs(header, records),
        {0x86, 0xDA, 0xE9, 0xB7, 0x01, 0x02},
        {0xC0, 0xDE, 0xAB, 0x21, 0, 0, 0, 0},
        {0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xCE, 0xFA, 0, 0, 0, 0},
        {'B', 'R', 1, 2, 3, 4},
        {'8', '1', 'S', 0,   0x04, 0x00, 0x02, 0x01, '0', '7',
         '-', 'J', 'U', 'N', '-',  '2',  '0',  '2',  '1', 0},
    };
}
