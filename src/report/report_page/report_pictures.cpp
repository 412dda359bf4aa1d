/*
 * Makes the report's reduced pictures and the record that places the geographic mosaic on the map.
 * Finished PNGs in the output folder are read back, shrunk and written under img/, while links to
 * the originals go through "../". A picture that is missing, unreadable or cannot be written is
 * left out, at most with a diagnostic note, and the report goes on. The overview rings the static
 * detections on the mosaic; it takes its bounds from the geo record or, without one, from the
 * viewer's tile list.
 */
#include "report/report_page/report_pictures.hpp"

#include "export/output_paths.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "raster/encoding.hpp"
#include "report/measure.hpp"
#include "report/report_page/picture_io.hpp"
#include "report/report_page/ping_sets.hpp"
#include "report/report_page/report_detections.hpp"
#include "report/report_page/survey_stats.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrune {
namespace {

constexpr std::uint32_t kPreviewLimit = 2400;
constexpr std::uint32_t kOverviewLimit = 3000;

// `file` is a bare name in the output folder and must end in ".png", since make_picture_previews
// swaps its last four characters. `kind` points at a literal.
struct PreviewCandidate {
    std::string file;
    std::string title;
    const char* kind;
};

// The channel number of a per-channel picture named prefix + "_ch" + digits + ".png".
std::optional<std::uint32_t> picture_channel(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || !name.substr(prefix.size()).starts_with("_ch") ||
        !name.ends_with(".png")) {
        return std::nullopt;
    }
    // 3 is the length of "_ch" and 4 that of ".png": "mosaic_ch12.png" has 15 characters, and 15 -
    // 6 - 3 - 4 leaves the 2 of "12". The two parts cannot overlap, so the length does not go
    // below zero.
    const std::string_view digits =
        name.substr(prefix.size() + 3, name.size() - prefix.size() - 3 - 4);
    std::uint32_t channel = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), channel);
    // Parsing has to reach the last character: "mosaic_ch4_old.png" stops after the 4 and is
    // refused, as is a number too large for 32 bits.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return channel;
}

// The two survey mosaics, then the mosaic and the waterfall of every channel the run drew
// (recorders number their channels freely: a Garmin side scan is often 4 and 5).
std::vector<PreviewCandidate> preview_candidates(const std::filesystem::path& output_dir) {
    // These two are listed whether or not they exist; make_picture_previews passes over absent
    // files.
    std::vector<PreviewCandidate> candidates = {
        {"mosaic_geographic.png", "Geographic mosaic", "geographic"},
        {"mosaic_combined.png", "Stitched mosaic (port | starboard)", "stitched"},
    };
    std::vector<std::uint32_t> mosaics;
    std::vector<std::uint32_t> waterfalls;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(output_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (const auto channel = picture_channel(name, "mosaic")) {
            mosaics.push_back(*channel);
        } else if (const auto channel = picture_channel(name, "waterfall")) {
            waterfalls.push_back(*channel);
        }
    }
    // Sorting numbers rather than names puts channel 10 after channel 9.
    std::sort(mosaics.begin(), mosaics.end());
    std::sort(waterfalls.begin(), waterfalls.end());
    for (const std::uint32_t channel : mosaics) {
        candidates.push_back({fmt::format("mosaic_ch{}.png", channel),
                              fmt::format("Mosaic, channel {}", channel), "channel"});
    }
    for (const std::uint32_t channel : waterfalls) {
        candidates.push_back({fmt::format("waterfall_ch{}.png", channel),
                              fmt::format("Waterfall, channel {}", channel), "waterfall"});
    }
    return candidates;
}

bool exists_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The extent of the level-0 tiles listed in viewer/mosaic.js.
std::optional<GeoBounds> tile_bounds(const std::filesystem::path& output_dir) {
    const Result<std::string> text = read_file_text(output_dir / "viewer" / "mosaic.js");
    if (!text) {
        return std::nullopt;
    }
    // The file is a script, so the JSON array is taken to start at its first bracket.
    const std::size_t open = text->find('[');
    if (open == std::string::npos) {
        return std::nullopt;
    }
    // Only the first JSON value counts; the stream reader stops after it and ignores the rest.
    nlohmann::json tiles;
    std::istringstream in(text->substr(open));
    try {
        in >> tiles;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!tiles.is_array()) {
        return std::nullopt;
    }
    std::optional<GeoBounds> bounds;
    for (const nlohmann::json& tile : tiles) {
        // `url` is looked up for objects only. For other values the first test below skips the
        // tile before `url` is used.
        const auto url = tile.is_object() ? tile.find("url") : tile.end();
        if (!tile.is_object() || url == tile.end() || !url->is_string() ||
            url->get<std::string>().find("/L0_") == std::string::npos) {
            continue;
        }
        const auto coordinates = tile.find("coordinates");
        if (coordinates == tile.end() || !coordinates->is_array()) {
            // A malformed level-0 tile discards the whole result, not just itself: a partial
            // extent would put the detection rings in the wrong places.
            return std::nullopt;
        }
        for (const nlohmann::json& point : *coordinates) {
            if (!point.is_array() || point.size() < 2 || !point[0].is_number() ||
                !point[1].is_number()) {
                return std::nullopt;
            }
            const double lon = point[0].get<double>();
            const double lat = point[1].get<double>();
            if (!bounds) {
                // The first point starts both corners, in the order west, south, east, north;
                // later points only widen them.
                bounds = GeoBounds{lon, lat, lon, lat};
            }
            GeoBounds& b = *bounds;
            b[0] = std::min(b[0], lon);
            b[1] = std::min(b[1], lat);
            b[2] = std::max(b[2], lon);
            b[3] = std::max(b[3], lat);
        }
    }
    return bounds;
}

} // namespace

LonLatPair mercator_to_lon_lat(double x, double y) {
    return {web_mercator_longitude(x), web_mercator_latitude(y)};
}

std::vector<ReportImage> make_picture_previews(const std::filesystem::path& output_dir,
                                               const std::filesystem::path& report_dir) {
    std::vector<ReportImage> images;
    for (const PreviewCandidate& candidate : preview_candidates(output_dir)) {
        const std::filesystem::path source = output_dir / candidate.file;
        if (!exists_file(source)) {
            continue;
        }
        const Result<RgbaPicture> picture = read_png_rgba(source);
        if (!picture || picture->width == 0 || picture->height == 0) {
            continue;
        }
        // JPEG has no alpha channel, so alpha is dropped before encoding.
        const RgbPicture reduced = drop_alpha(reduce_to_limit(*picture, kPreviewLimit));
        const Result<std::vector<std::uint8_t>> jpeg = encode_jpeg_rgb(reduced);
        std::string name = candidate.file;
        name.replace(name.size() - 4, 4, ".jpg");
        if (!jpeg) {
            continue;
        }
        if (Status written = write_file_atomic(report_dir / "img" / name, *jpeg); !written) {
            diagnostic_note(
                fmt::format("[report] img/{} not written: {}", name, written.error().full_text()));
            continue;
        }
        // Records the original size as well as the reduced one.
        images.push_back({candidate.title, candidate.kind, "../" + candidate.file, "img/" + name,
                          picture->width, picture->height, reduced.width, reduced.height});
    }
    return images;
}

// Gives the median absolute angle between recorded heading and course from the track, in degrees.
// It samples every seventh ping of the first three channels and gives nothing when fewer than 20
// values remain.
std::optional<double> heading_vs_course(const SonarLog& log) {
    const std::uint64_t reference = least_ping_time_ms(log);
    std::vector<double> values;
    std::size_t channels = 0;
    for (const auto& [channel, pings] : group_channels_by_id(log)) {
        if (channels++ == 3) {
            break;
        }
        const PingTrack track = measure_ping_track(pings, reference);
        for (std::size_t i = 0; i < pings.size(); i += 7) {
            // The negated comparison also skips a NaN speed. At very low speed, position noise
            // dominates a course derived from fixes, so such pings would distort the median.
            if (!pings[i]->heading_deg || !std::isfinite(track.crs[i]) || !(track.speed[i] > 0.5)) {
                continue;
            }
            const double heading = static_cast<double>(*pings[i]->heading_deg);
            // The absolute value makes 5 degrees to port and 5 to starboard count alike instead of
            // cancelling out.
            const double difference =
                std::abs(signed_heading_difference_deg(heading, track.crs[i]));
            if (std::isfinite(difference)) {
                values.push_back(difference);
            }
        }
    }
    if (values.size() < 20) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    return round_decimals(order_statistic(values, 0.5), 2);
}

std::optional<ReportGeo> build_geo_record(const std::optional<MosaicGridGeometry>& grid,
                                          const SonarLog& log,
                                          const std::filesystem::path& output_dir,
                                          std::int32_t default_wc_pct) {
    // The grid only describes the mosaic; without the picture there would be nothing to place.
    if (!grid || !exists_file(output_dir / "mosaic_geographic.png")) {
        return std::nullopt;
    }
    ReportGeo geo;
    geo.image = "../mosaic_geographic.png";
    geo.width = grid->width;
    geo.height = grid->height;
    geo.min_x = grid->min_x;
    geo.min_y = grid->min_y;
    geo.res = grid->res;
    const LonLatPair south_west = mercator_to_lon_lat(grid->min_x, grid->min_y);
    // The far corner is the near one plus cells times cell size: 2000 cells of 0.5 add 1000. Two
    // corners are enough, because longitude depends on x alone and latitude on y alone.
    const LonLatPair north_east = mercator_to_lon_lat(grid->min_x + grid->width * grid->res,
                                                      grid->min_y + grid->height * grid->res);
    geo.bounds = {south_west[0], south_west[1], north_east[0], north_east[1]};
    geo.heading_vs_course_deg = heading_vs_course(log);
    // Without the sidecar neither the tone nor the variants are set, even if variant pictures
    // exist.
    if (std::optional<nlohmann::json> tone =
            read_intensity_sidecar(output_dir, "mosaic_geographic_i")) {
        geo.intensity = "../mosaic_geographic_i.png";
        geo.tone = std::move(*tone);
        std::map<std::string, std::string> variants;
        for (const int pct : {0, 25, 50, 75}) {
            // The file name is padded to two digits but the map key is not: 0 gives "_wc00.png"
            // under the key "0".
            const std::string name = fmt::format("mosaic_geographic_i_wc{:02}.png", pct);
            if (exists_file(output_dir / name)) {
                variants[std::to_string(pct)] = "../" + name;
            }
        }
        // An empty map is not stored, so a set value holds at least one variant.
        if (!variants.empty()) {
            geo.wc_variants = std::move(variants);
        }
    }
    if (default_wc_pct >= 0) {
        geo.wc_default_pct = default_wc_pct;
    }
    return geo;
}

std::optional<ReportOverview> render_overview(const std::optional<ReportGeo>& geo,
                                              std::span<const ReportDetection> detections,
                                              const std::filesystem::path& output_dir,
                                              const std::filesystem::path& report_dir) {
    const std::optional<GeoBounds> bounds =
        geo ? std::optional(geo->bounds) : tile_bounds(output_dir);
    if (!bounds) {
        return std::nullopt;
    }
    const Result<RgbaPicture> source = read_png_rgba(output_dir / "mosaic_geographic.png");
    if (!source || source->width == 0 || source->height == 0) {
        return std::nullopt;
    }
    // The rings are drawn after shrinking, so they keep the same pixel size whatever the size of
    // the mosaic.
    RgbaPicture picture = reduce_to_limit(*source, kOverviewLimit);
    const auto [west, south, east, north] = *bounds;
    const double w = picture.width;
    const double h = picture.height;
    for (const ReportDetection& detection : detections) {
        if (!is_static_target(detection.class_name)) {
            continue;
        }
        const Rgb colour = target_colour(detection.class_name);
        // Positions are taken as linear between the bounds, with y counted down from the north.
        // With west 10.0, east 10.2 and 1000 columns, longitude 10.05 falls on column 250.
        const double x = (detection.lon - west) / (east - west) * w;
        const double y = (north - detection.lat) / (north - south) * h;
        // Two circles side by side form a line about two pixels thick. At radius 10 one degree
        // moves about 0.17 pixels, so the ring has no gaps.
        for (int degree = 0; degree < 360; ++degree) {
            const double a = degrees_to_radians(degree);
            for (const double r : {9.0, 10.0}) {
                const double px = std::trunc(x + r * std::cos(a));
                const double py = std::trunc(y + r * std::sin(a));
                // Stated as a negated range test so that NaN fails it too. Casting a NaN or
                // negative value to size_t would be undefined, so this must come first; rings over
                // an edge are clipped here.
                if (!(px >= 0.0 && py >= 0.0 && px < w && py < h)) {
                    continue;
                }
                std::uint8_t* pixel =
                    &picture.pixels[(static_cast<std::size_t>(py) * picture.width +
                                     static_cast<std::size_t>(px)) *
                                    4];
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
                // Full opacity keeps the ring visible where the mosaic itself is transparent.
                pixel[3] = 255;
            }
        }
    }
    const Result<std::vector<std::uint8_t>> png = encode_png_rgba(picture);
    if (!png) {
        return std::nullopt;
    }
    if (Status written = write_file_atomic(report_dir / "img" / "overview.png", *png); !written) {
        diagnostic_note("[report] img/overview.png not written: " + written.error().full_text());
        return std::nullopt;
    }
    // Reports the size after shrinking, matching the picture just written.
    return ReportOverview{"img/overview.png", *bounds, picture.width, picture.height};
}

} // namespace kestrune
