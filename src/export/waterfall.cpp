/*
 * Draws one channel's pings as a grey picture. Gains and display levels are worked out once over
 * all the pings, then rows are rendered in parallel from those shared, read-only values.
 */
#include "export/waterfall.hpp"

#include "imaging/intensity.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/parallel.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune {

GrayPicture render_waterfall_image(std::span<const SonarPing* const> pings,
                                   std::uint32_t width_limit, std::uint32_t row_limit,
                                   const ImageTuning& tuning) {
    const std::size_t n = pings.size();
    if (n == 0) {
        return GrayPicture{1, 1, {0}};
    }
    // Zero starts make the gains and levels take each ping from its first sample, matching the
    // start of 0 given to the row renderer.
    const std::vector<std::uint64_t> starts(n, 0);
    const std::vector<float> gains = column_gain_profile(pings, starts, tuning);
    const DisplayLevels levels = intensity_levels(pings, starts, gains, tuning);
    const std::uint32_t width = waterfall_row_width(pings, width_limit);
    const auto height = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>(row_limit, n), 1));
    GrayPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
    parallel_for_blocks(height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Spreads the rows over the pings: with 1,000 pings and 400 rows, row 1 shows ping 2
            // and row 399 ping 997.
            const std::size_t m = std::min<std::size_t>(i * n / height, n - 1);
            const std::vector<std::uint8_t> row =
                render_ping_row(*pings[m], 0, width, 0.7F, levels.low, levels.high, gains, tuning);
            // Each row index belongs to one block, so the workers write separate byte ranges and
            // need no lock.
            std::memcpy(picture.pixels.data() + i * width, row.data(), width);
        }
    });
    return picture;
}

} // namespace kestrune
