#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/enhance.hpp"
#include "imaging/passes.hpp"
#include "model/length_unit.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/engine.hpp"
#include "mosaic/registration/report.hpp"
#include "pipeline/outputs/pass_layer.hpp"
#include "pipeline/outputs/records.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The pieces of the pass-alignment, pass-layer and multi-file-plan steps.
namespace kestrune {

// The options' segment length when it is above 0, else a tenth of the track (600 .. 3000 m).
double run_segment_length(const SonarLog& log, double segment_length_m);

// "[align]   Pass 2: +1.5 m east, -0.3 m north (2 pairs)" for every pass with pairs.
std::vector<std::string> pass_shift_lines(const PassAlignmentReport& report);

// The report's shift table when some shift moves a pass by at least 1e-6 m, else none.
std::shared_ptr<const std::vector<ShiftAnchor>>
mosaic_shift_table(const PassAlignmentReport& report);

// The picture cropped to the pixels whose alpha is not 0, with the crop's lower-left corner;
// none when every pixel is transparent.
struct CroppedLayer {
    RgbaPicture picture;
    std::uint32_t x0 = 0;
    std::uint32_t bottom_row = 0; // the crop's largest row in the uncropped picture
};
std::optional<CroppedLayer> crop_to_content(const RgbaPicture& picture);

// One layer per segment and wing (port first) that the pair names and that has content, each
// built with the settings' shifts and drawn through the mosaic's level curve when there is one.
std::vector<PassLayer> render_pass_layers(const SonarLog& log, const ChannelDiscovery& discovery,
                                          const MosaicSettings& settings,
                                          std::span<const TrackSegment> segments,
                                          const SidescanPair& pair, std::string_view palette,
                                          const std::optional<LevelCurve>& level_curve,
                                          MosaicImageContext image);

// "2 of 3 overlapping pass pairs locked · 1 passes moved · largest move 5.0 m" (or "16.4 ft"):
// passes with pairs count as moved above 0.05 m; the largest move is over every pass.
std::string pass_alignment_summary(const PassAlignmentReport& report, LengthUnit unit);

} // namespace kestrune
