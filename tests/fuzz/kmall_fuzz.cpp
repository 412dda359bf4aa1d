// The KMALL datagram walk over arbitrary bytes, and the grid of whatever it accepts.
#include "fixtures/kmall_builder.hpp"
#include "fuzz_target.hpp"
#include "multibeam/multibeam_grid.hpp"

using namespace kestrune;

// Input that reads as a survey is gridded, and the grid is rendered twice, the second time scaled
// to the survey's own depth range; refused input stops at the reader. The seeds are one ping alone
// and the same ping twice behind a datagram of another type.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto survey = read_kmall_datagrams(ByteSpan(data, size));
    if (survey) {
        const MultibeamGrid grid = grid_multibeam_soundings(*survey, 256);
        (void)render_backscatter_grid(grid);
        (void)render_viridis_grid(grid, survey->depth_min_m, survey->depth_max_m);
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> kestrune_fuzz_seeds() {
    fixtures::KmallPingSpec ping;
    ping.soundings = fixtures::kmall_swath(8, 12.0F);
    auto two = fixtures::kmall_other_datagram("#IIP", 7);
    const auto mrz = fixtures::kmall_mrz_datagram(ping);
    // The repeated ping puts two sets of soundings on the same positions in the grid.
    two.insert(two.end(), mrz.begin(), mrz.end());
    two.insert(two.end(), mrz.begin(), mrz.end());
    return {mrz, two};
}
