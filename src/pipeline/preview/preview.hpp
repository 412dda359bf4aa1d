#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/intensity.hpp"
#include "imaging/preview_levels.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "imaging/water_column_picture.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/presets.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The preview of a sonar recording: the run's preparation on an opened recording, then a
// small grey stitched waterfall and a small georeferenced map instead of products. Writes no
// files.
namespace kestrune {

// An encoded picture: "data:image/png;base64," and the PNG file's Base64.
struct PreviewImage {
    std::string png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PreviewImage&, const PreviewImage&) = default;
};

// A picture with the degrees of its outer edges.
struct GeoImage {
    PreviewImage image;
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
    double resolution_m = 0.0;        // ground metres a pixel of the picture
    double export_resolution_m = 0.0; // ground metres a cell a run would reach at its grid cap

    friend bool operator==(const GeoImage&, const GeoImage&) = default;
};

struct PreviewResult {
    std::optional<PreviewImage> waterfall;
    std::optional<GeoImage> map;
    std::optional<StitchLayoutProposal> stitch_layout;
    bool layout_confirmation_required = false;
    SidescanPair resolved_sidescan_pair;
    std::vector<ChannelAlignment> resolved_alignments;
    std::vector<std::string> notes; // in the order they were raised
    std::optional<WaterColumnReport> water_column;
    std::uint64_t elapsed_ms = 0;

    friend bool operator==(const PreviewResult&, const PreviewResult&) = default;
};

// The layout a run of these options would stitch.
struct ResolvedStitchLayout {
    StitchLayoutProposal proposal;
    std::vector<ChannelAlignment> alignments; // the request's first, then the candidate's
    std::optional<std::uint32_t> port_channel;
    std::optional<std::uint32_t> star_channel;
    std::string mode; // "butterfly", "single_wing" or the chosen candidate's mode

    friend bool operator==(const ResolvedStitchLayout&, const ResolvedStitchLayout&) = default;
};

inline constexpr const char* kNoSidescanNote =
    "No sidescan channels found in this file: mosaic outputs will be skipped.";
inline constexpr const char* kShortWaterfallNote =
    "Stitched waterfall needs at least 200 pings per sidescan channel.";
inline constexpr const char* kNoPositionsNote =
    "No GPS positions in this file: the map, KMZ and viewer cannot be georeferenced.";

// The proposal, the candidate of `stitchLayoutId` ("recommended", "auto" and none ask for no
// particular one), the request's alignments merged with the candidate's, and the mode.
ResolvedStitchLayout resolve_stitch_layout(const SonarLog& log, const ChannelDiscovery& discovery,
                                           const PipelineOptions& options);

// What a preview works out from the recording before it draws, none of it from the tone
// sliders: whether the water column can be tracked (for the format defaults), the layout and
// the water-column plan, each with what it was worked out for. A caller that previews one log
// and discovery again and again (the page's map and waterfall, a slider move) keeps one and
// hands it to every preview of that log; each preview fills in what it had to work out.
struct PreviewPreparation {
    // Whether the water column can be tracked, judged on `judged_on` when given (the recording
    // as a run judges it, before any tuning), else on the previewed log.
    std::optional<bool> trackable;
    const SonarLog* judged_on = nullptr;

    struct Layout {
        std::optional<std::string> stitch_layout_id;
        std::vector<ChannelAlignment> channel_alignments;
        ResolvedStitchLayout resolved;
    };
    std::optional<Layout> layout;

    struct WaterColumnPlan {
        SidescanPair pair;
        WaterColumn mode = WaterColumn::keep;
        WaterColumnReport report;
    };
    std::optional<WaterColumnPlan> water_column;

    // Shared by the copies the page's map and waterfall requests take.
    std::shared_ptr<CorrectedPingCache> corrected;
    std::shared_ptr<RemovalCache> removal;
};

// The pictures asked for, at most max_px (held to 256..2400) on their larger side. Fails only
// when a picture cannot be encoded. `prepared`, when given, belongs to this log and discovery:
// what it holds is used, what it lacks is worked out and stored in it.
Result<PreviewResult> render_sonar_preview(const SonarLog& log, const ChannelDiscovery& discovery,
                                           const PipelineOptions& options, bool waterfall, bool map,
                                           std::uint32_t max_px,
                                           PreviewPreparation* prepared = nullptr);

// max_px held to 256..2400.
std::uint32_t preview_max_px(std::uint32_t max_px);

// An 8-bit grey PNG as a data URL, or the encoder's error.
Result<PreviewImage> encode_preview_png(const GrayPicture& picture);

// The waterfall's scaled size: s = min(max_px / width, 6000 / height), at most 1 (6000 / height
// left out when it is not a number), each side truncated and at least 1.
struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};
PreviewSize preview_waterfall_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_px);

// The stitched picture of the probe made into the preview's waterfall: its red channel,
// scaled, denoised when the options ask for it, equalised and encoded.
Result<PreviewImage> finish_preview_waterfall(const RgbPicture& probe,
                                              const PipelineOptions& options,
                                              const ImageTuning& tuning, std::uint32_t max_px);

// How the map of a preview is gridded; none when the fixes span no area.
struct PreviewMapPlan {
    double cell_size = 0.0;         // Web Mercator metres
    double export_resolution = 0.0; // ground metres
    double latitude_factor = 1.0;   // cos of the first fix's latitude, at least 0.05
};
std::optional<PreviewMapPlan> plan_preview_map(const SonarLog& log, const SidescanPair& pair,
                                               std::optional<std::uint64_t> max_grid_dim,
                                               std::uint32_t max_px);

// The grid's covered cells as bytes cut to their bounding box, north up, with the degrees of
// its edges; none when no cell holds data.
struct PreviewMapRaster {
    GrayPicture picture;
    double west = 0.0;
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
};
std::optional<PreviewMapRaster> preview_map_raster(const MosaicGrid& grid);

} // namespace kestrune
