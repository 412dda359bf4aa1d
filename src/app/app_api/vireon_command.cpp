#include "app/app_api/vireon_command.hpp"

#include "app/recording_cache.hpp"
#include "export/vireon_files.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "pipeline/channel_picks.hpp"
#include "pipeline/preview/preview.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/encoding.hpp"

namespace kestrune {

Result<VireonRun> api_run_vireon(std::string_view input_name, std::uint64_t tiles,
                                 std::optional<std::uint32_t> channel) {
    auto recording = open_recording_cached(input_name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    const SonarLog& log = (*recording)->prepared;
    const ResolvedStitchLayout layout =
        resolve_stitch_layout(log, (*recording)->discovery, pipeline_options_default());
    std::optional<std::uint32_t> preferred = channel;
    if (!preferred) {
        preferred = layout.port_channel ? layout.port_channel : layout.star_channel;
    }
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
