/*
 * Runs the tile-pair check on one channel of a recording and returns the report with its contact
 * sheet as text. The recording comes from the cache, is tuned, and its stitch layout then helps to
 * choose the channel when the caller named none. The checked sheet is encoded as PNG and put into
 * a data URL.
 */
#include "app/app_api/vireon_command.hpp"

#include "app/app_api/previews.hpp"
#include "app/recording_cache.hpp"
#include "export/vireon_files.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "pipeline/channel_picks.hpp"
#include "pipeline/preview/preview.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/encoding.hpp"

#include <fmt/format.h>

namespace kestrune {

Result<VireonRun> api_run_vireon(std::string_view input_name, std::uint64_t tiles,
                                 std::optional<std::uint32_t> channel,
                                 const PipelineOptions& options) {
    // The page clamps its field to this range; the command holds to it for any caller.
    if (tiles < kVireonCommandTilesMin || tiles > kVireonCommandTilesMax) {
        // Both limits are accepted: 4 and 200 go on, 3 and 201 end here.
        return fail(fmt::format("The number of tile pairs must be between {} and {}, not {}.",
                                kVireonCommandTilesMin, kVireonCommandTilesMax, tiles));
    }
    auto recording = open_recording_cached(input_name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    // The picture a run with these options checks: the same tuning and the same layout.
    const SharedSonarLog tuned = tuned_recording_log(input_name, *recording, options.tuning);
    // Only a reference: `tuned` owns the log and must stay in scope until the check has run.
    const SonarLog& log = *tuned;
    const ResolvedStitchLayout layout =
        resolve_stitch_layout(log, (*recording)->discovery, options);
    std::optional<std::uint32_t> preferred = channel;
    if (!preferred) {
        preferred = layout.port_channel ? layout.port_channel : layout.star_channel;
    }
    // The preference can still be empty when the layout has neither wing, so the picker must cope
    // with that; an empty answer means no usable channel.
    const std::optional<std::uint32_t> picked = pick_primary_channel(log, preferred);
    if (!picked) {
        return fail("No channel with sonar samples in this file.");
    }
    auto check = run_vireon_check(log, *picked, tiles);
    if (!check) {
        return fail("Vireon failed: " + check.error().full_text());
    }
    auto png = encode_png_rgb(check->contact_sheet);
    if (!png) {
        return fail("Vireon sheet: " + png.error().message());
    }
    return VireonRun{std::move(check->report), png_data_url(*png)};
}

} // namespace kestrune
