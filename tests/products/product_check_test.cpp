#include "app/app_api/run_pipeline.hpp"
#include "app/recording_cache.hpp"
#include "browser/browser_process.hpp"
#include "export/image_decode.hpp"
#include "export/mbtiles_reader.hpp"
#include "fixtures/all_products.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/mag_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/tool_run.hpp"
#include "model/file_io.hpp"
#include "raster/picture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>

// The products of a run with every product on, opened with the programs their users open them
// with: GDAL for the map layers and the tile set, SQLite for the tile set, ffprobe and ffmpeg
// for the video, unzip for the KMZ and Chromium for the pages. A product that such a program
// cannot read, that is empty, or that holds data outside the survey fails the check.
namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::run_tool;
using fixtures::shell_quoted;
using fixtures::ToolOutput;

const fs::path kSourceRoot = KESTRUNE_SOURCE_ROOT;

// The widest swath a product may draw beside the track (the largest half-width), in metres.
constexpr double kSwathReachM = 300.0;

// Under the sanitizers the check keeps every check of what our code writes and cuts the work
// that is other programs': the AV1 encoder, a library they do not instrument, gets a twelfth of
// the frames (our code does the same for each frame), and the pages, which the release build
// opens in Chromium, are not opened again.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

struct Box {
    double west = 180.0;
    double south = 90.0;
    double east = -180.0;
    double north = -90.0;

    bool holds(const Box& other) const {
        return other.west >= west && other.east <= east && other.south >= south &&
               other.north <= north;
    }
};

Box fix_box(const SonarLog& log) {
    Box box;
    for (const SonarPing& ping : log.pings) {
        if (!ping_has_fix(ping)) {
            continue;
        }
        box.west = std::min(box.west, ping.longitude);
        box.east = std::max(box.east, ping.longitude);
        box.south = std::min(box.south, ping.latitude);
        box.north = std::max(box.north, ping.latitude);
    }
    return box;
}

Box widened(Box box, double metres) {
    const double latitude = std::max(std::abs(box.south), std::abs(box.north));
    const double dlat = metres / 111320.0;
    const double dlon =
        metres / (std::max(std::cos(latitude * std::numbers::pi / 180.0), 0.01) * 111320.0);
    return {box.west - dlon, box.south - dlat, box.east + dlon, box.north + dlat};
}

std::string text_of(const Box& box) {
    std::ostringstream out;
    out.precision(9);
    out << "(" << box.west << ", " << box.south << ") - (" << box.east << ", " << box.north << ")";
    return out.str();
}

bool has_tool_complaint(const std::string& text) {
    return text.find("ERROR") != std::string::npos || text.find("Warning") != std::string::npos ||
           text.find("FAILURE") != std::string::npos;
}

// ogrinfo's summary of every layer: feature counts added up, extents united.
struct LayerSummary {
    std::uint64_t features = 0;
    std::optional<Box> extent;
};

LayerSummary ogr_summary(const std::string& text) {
    LayerSummary summary;
    static const std::regex count(R"(Feature Count: (\d+))");
    static const std::regex extent(
        R"(Extent: \(([-0-9.eE]+), ([-0-9.eE]+)\) - \(([-0-9.eE]+), ([-0-9.eE]+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), count);
         it != std::sregex_iterator(); ++it) {
        summary.features += std::stoull((*it)[1]);
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), extent);
         it != std::sregex_iterator(); ++it) {
        Box box{std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
        if (!summary.extent) {
            summary.extent = box;
        } else {
            summary.extent = Box{std::min(summary.extent->west, box.west),
                                 std::min(summary.extent->south, box.south),
                                 std::max(summary.extent->east, box.east),
                                 std::max(summary.extent->north, box.north)};
        }
    }
    return summary;
}

// `features`: whether the layer must hold features (a detections layer may be empty).
void check_vector_layer(const fs::path& file, const Box& reach, bool features = true) {
    const ToolOutput info = run_tool("ogrinfo -ro -al -so " + shell_quoted(file));
    ASSERT_EQ(info.status, 0) << file << "\n" << info.text;
    EXPECT_FALSE(has_tool_complaint(info.text)) << file << "\n" << info.text;
    const LayerSummary summary = ogr_summary(info.text);
    if (!features && summary.features == 0) {
        return;
    }
    EXPECT_GT(summary.features, 0U) << file << "\n" << info.text;
    ASSERT_TRUE(summary.extent.has_value()) << file << "\n" << info.text;
    EXPECT_TRUE(reach.holds(*summary.extent))
        << file << ": extent " << text_of(*summary.extent) << " beyond " << text_of(reach);
}

double tile_edge_latitude(double y, double n) {
    return std::atan(std::sinh(std::numbers::pi - 2.0 * std::numbers::pi * y / n)) * 180.0 /
           std::numbers::pi;
}

void check_tile_set(const fs::path& file, const Box& reach) {
    const ToolOutput info = run_tool("gdalinfo " + shell_quoted(file));
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_FALSE(has_tool_complaint(info.text)) << info.text;
    EXPECT_EQ(info.text.find("Size is 0, 0"), std::string::npos) << info.text;
    const ToolOutput count = run_tool("sqlite3 -batch -readonly " + shell_quoted(file) +
                                      " 'SELECT count(*) FROM tiles'");
    ASSERT_EQ(count.status, 0) << count.text;
    EXPECT_GT(std::stoull(count.text), 0U) << count.text;

    const std::optional<test::StoredTileSet> set = test::read_tile_set(file);
    ASSERT_TRUE(set.has_value());
    std::vector<double> b;
    std::stringstream text(set->value("bounds"));
    for (std::string part; std::getline(text, part, ',');) {
        b.push_back(std::stod(part));
    }
    ASSERT_EQ(b.size(), 4U) << set->value("bounds");
    const Box bounds{b[0], b[1], b[2], b[3]};
    EXPECT_TRUE(reach.holds(bounds)) << text_of(bounds) << " beyond " << text_of(reach);
    std::size_t outside = 0;
    std::size_t painted = 0;
    for (const test::StoredTile& tile : set->tiles) {
        const std::optional<RgbaPicture> picture = test::decode_webp(tile.data);
        ASSERT_TRUE(picture.has_value());
        const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
        const double y = n - 1.0 - static_cast<double>(tile.row);
        for (std::size_t r = 0; r < 256; ++r) {
            for (std::size_t k = 0; k < 256; ++k) {
                if (picture->pixels[(r * 256 + k) * 4 + 3] == 0) {
                    continue;
                }
                ++painted;
                const double lon =
                    (static_cast<double>(tile.column) + (static_cast<double>(k) + 0.5) / 256.0) /
                        n * 360.0 -
                    180.0;
                const double lat =
                    tile_edge_latitude(y + (static_cast<double>(r) + 0.5) / 256.0, n);
                outside += lon < bounds.west || lon > bounds.east || lat < bounds.south ||
                                   lat > bounds.north
                               ? 1
                               : 0;
            }
        }
    }
    EXPECT_GT(painted, 0U);
    EXPECT_EQ(outside, 0U) << "painted pixels outside the bounds " << set->value("bounds");
}

// Standard deviation of each decoded grey frame.
std::vector<double> frame_spreads(const std::string& raw, std::size_t frame_bytes) {
    std::vector<double> spreads;
    for (std::size_t at = 0; at + frame_bytes <= raw.size(); at += frame_bytes) {
        double sum = 0.0;
        double squares = 0.0;
        for (std::size_t i = at; i < at + frame_bytes; ++i) {
            const double v = static_cast<unsigned char>(raw[i]);
            sum += v;
            squares += v * v;
        }
        const double n = static_cast<double>(frame_bytes);
        spreads.push_back(std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0)));
    }
    return spreads;
}

void check_video(const fs::path& file, const fs::path& scratch) {
    const ToolOutput probe = run_tool("ffprobe -v error -show_entries stream=codec_type,nb_frames "
                                      "-of default=noprint_wrappers=1 " +
                                      shell_quoted(file));
    ASSERT_EQ(probe.status, 0) << probe.text;
    EXPECT_NE(probe.text.find("codec_type=video"), std::string::npos) << probe.text;
    // The whole stream decoded, scaled to a small grey picture for the flatness measure.
    const fs::path raw = scratch / "frames.gray";
    const ToolOutput decoded =
        run_tool("ffmpeg -v error -nostdin -y -i " + shell_quoted(file) +
                     " -vf scale=160:90,format=gray -f rawvideo " + shell_quoted(raw),
                 300);
    ASSERT_EQ(decoded.status, 0) << decoded.text;
    EXPECT_TRUE(decoded.text.empty()) << decoded.text;
    const std::string frames = read_file_text(raw).value_or("");
    const std::vector<double> spreads = frame_spreads(frames, 160 * 90);
    ASSERT_FALSE(spreads.empty());
    // A scroll starts on an empty picture; once the rows fill the frame they show texture.
    std::vector<double> sorted = spreads;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GT(sorted[sorted.size() / 2], 12.0) << "most frames are flat";
    EXPECT_GT(spreads.back(), 12.0) << "the last frame is flat";
}

// Runs one of the page checks with node on `pages` (after the script, its arguments) and
// returns the JSON object it printed, with its page errors checked empty; null, with the
// failure recorded, when the check did not answer one.
nlohmann::json run_page_check(const fs::path& script, const std::vector<std::string>& arguments,
                              const fs::path& scratch) {
    const std::optional<fs::path> node = test::find_node();
    if (!node) {
        return nullptr; // the page check has already failed
    }
    std::vector<std::string> words = {node->string(), (kSourceRoot / script).string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const test::ProcessOutput out = test::run_process(words, scratch);
    if (out.status != 0) {
        ADD_FAILURE() << script << " ended with " << out.status << "\n" << out.out << out.err;
        return nullptr;
    }
    nlohmann::json result = nlohmann::json::parse(out.out, nullptr, false);
    if (!result.is_object()) {
        ADD_FAILURE() << script << " printed no JSON object\n" << out.out << out.err;
        return nullptr;
    }
    EXPECT_TRUE(result["errors"].empty()) << script << ": " << result["errors"].dump(2);
    return result;
}

void check_pages(const std::vector<fs::path>& pages, const fs::path& scratch) {
    if (!fs::exists(test::kChromium) || !test::find_node() ||
        !fs::exists(kSourceRoot / "node_modules/playwright-core")) {
        ADD_FAILURE() << "the pages need /usr/bin/chromium, node and playwright-core";
        return;
    }
    std::vector<std::string> arguments;
    for (const fs::path& page : pages) {
        arguments.push_back(page.string());
    }
    const nlohmann::json result =
        run_page_check("tests/products/page_errors_check.mjs", arguments, scratch);
    if (!result.is_null()) {
        EXPECT_EQ(result["opened"], pages.size()) << result.dump();
    }
}

// The figures a user reads on both pages of the run are the same texts.
void check_same_figures(const fs::path& folder, const fs::path& scratch) {
    const fs::path report = folder / "report" / "index.html";
    const fs::path viewer = folder / "viewer" / "index.html";
    // Without the browser the page check has already failed.
    if (!fs::exists(report) || !fs::exists(viewer) || !fs::exists(test::kChromium) ||
        !test::find_node() || !fs::exists(kSourceRoot / "node_modules/playwright-core")) {
        return;
    }
    const nlohmann::json pages = run_page_check("tests/browser/survey_pages_check.mjs",
                                                {report.string(), viewer.string()}, scratch);
    if (pages.is_null()) {
        return;
    }
    // A figure one page leaves out reads as null, so the two still compare (and differ).
    const auto at = [&](const std::string& pointer) {
        return pages.value(nlohmann::json::json_pointer(pointer), nlohmann::json());
    };
    for (const std::string label : {"Track length", "Duration", "Avg speed", "Pings"}) {
        EXPECT_EQ(at("/report/figures/" + label + "/value"), at("/viewer/stats/" + label)) << label;
    }
    EXPECT_EQ(at("/report/metrics/Depth range/value"), at("/viewer/stats/Depth range"));
}

bool tools_present() {
    for (const char* tool : {"ogrinfo", "gdalinfo", "sqlite3", "ffprobe", "ffmpeg", "unzip"}) {
        if (!fixtures::tool_installed(tool)) {
            return false;
        }
    }
    return true;
}

struct RunChecks {
    // The products this input cannot have, which its run must list as skipped with a reason (a
    // down-looking recording places nothing on a map).
    std::set<std::string> skipped;
    // More of the run's pages in Chromium, before the folder goes.
    std::function<void(const fs::path&)> pages;
    // More of its pictures, under the sanitizers too.
    std::function<void(const fs::path&)> pictures;
    // The video's frames a second, when not the run's own: a long recording's video takes
    // its encoder minutes on two cores at the full rate.
    std::optional<std::uint32_t> video_fps;
};

void check_run(const std::string& input, const RunChecks& checks = {}) {
    const fixtures::TemporaryFolder temp;
    const Result<SharedRecording> recording = open_recording_cached(input);
    ASSERT_TRUE(recording) << recording.error().full_text();
    const Box track = fix_box((*recording)->raw);
    ASSERT_LE(track.west, track.east) << "the recording has no fix";
    const Box reach = widened(track, kSwathReachM);

    PipelineOptions options = fixtures::all_products(temp.path().string(), "plain");
    // The check is about the video opening and showing texture, not about its size: a third of
    // the rows keeps its encoding within a few minutes on two cores.
    options.video_height = 360;
    if (checks.video_fps) {
        options.video_fps = *checks.video_fps;
    }
    if (kSanitizerBuild) {
        options.video_fps = 2;
    }
    const Result<PipelineResult> result = api_run_pipeline(input, options, nullptr);
    ASSERT_TRUE(result) << result.error().full_text();
    EXPECT_FALSE(result->layout_confirmation_required);

    std::vector<fs::path> pages;
    std::set<std::string> kinds;
    std::set<std::string> skipped_kinds;
    for (const OutputArtifact& artifact : result->outputs.artifacts) {
        SCOPED_TRACE(artifact.kind + " " + artifact.path + " · " + artifact.details);
        EXPECT_FALSE(artifact.details.starts_with("ERROR")) << artifact.details;
        if (artifact.details.starts_with("Skipped")) {
            skipped_kinds.insert(artifact.kind);
            continue;
        }
        const fs::path path = artifact.path;
        ASSERT_TRUE(fs::exists(path)) << "listed as written, but absent";
        if (fs::is_regular_file(path)) {
            EXPECT_GT(fs::file_size(path), 0U) << "listed as written, but empty";
        }
        kinds.insert(artifact.kind);
        const std::string ext = path.extension().string();
        if (ext == ".kml" || ext == ".geojson" || artifact.kind == "arcgis") {
            check_vector_layer(path, reach, !artifact.kind.starts_with("detections"));
        } else if (ext == ".kmz") {
            const ToolOutput zip = run_tool("unzip -t " + shell_quoted(path));
            EXPECT_EQ(zip.status, 0) << zip.text;
            EXPECT_NE(zip.text.find("No errors detected"), std::string::npos) << zip.text;
            const ToolOutput members = run_tool("unzip -Z1 " + shell_quoted(path));
            EXPECT_NE(members.text.find(".png"), std::string::npos)
                << "a KMZ without a picture: " << members.text;
            check_vector_layer(path, reach);
        } else if (ext == ".mbtiles") {
            check_tile_set(path, reach);
        } else if (ext == ".mp4") {
            check_video(path, temp.path());
        } else if (artifact.kind == "viewer" && fs::exists(path / "index.html")) {
            pages.push_back(path / "index.html");
        } else if (ext == ".html") {
            pages.push_back(path);
        }
    }
    for (const char* kind : {"kml", "kmz", "arcgis", "mbtiles", "video", "viewer", "report"}) {
        if (checks.skipped.contains(kind)) {
            EXPECT_FALSE(kinds.contains(kind)) << kind << " written for a recording without it";
            EXPECT_TRUE(skipped_kinds.contains(kind)) << "no skip line for " << kind;
        } else {
            EXPECT_TRUE(kinds.contains(kind)) << "no " << kind << " product written";
        }
    }
    // The GeoJSON layers written beside the listed products (the viewer's among them).
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path())) {
        if (entry.path().extension() == ".geojson") {
            check_vector_layer(entry.path(), reach,
                               entry.path().filename().string().find("detection") ==
                                   std::string::npos);
        }
    }
    if (fs::exists(temp.path() / "report" / "index.html") &&
        std::find(pages.begin(), pages.end(), temp.path() / "report" / "index.html") ==
            pages.end()) {
        pages.push_back(temp.path() / "report" / "index.html");
    }
    // A report is made to be shared: nothing in it names this machine's folders.
    const std::string record =
        read_file_text(temp.path() / "report" / "report-data.js").value_or("");
    EXPECT_EQ(record.find(temp.path().string()), std::string::npos)
        << "the report holds the output folder's path";
    for (const OutputArtifact& artifact : result->outputs.artifacts) {
        EXPECT_EQ(artifact.details.find(temp.path().string()), std::string::npos)
            << artifact.kind << ": " << artifact.details;
    }
    if (checks.pictures) {
        checks.pictures(result->outputs.output_dir);
    }
    if (kSanitizerBuild) {
        return;
    }
    check_pages(pages, temp.path());
    check_same_figures(result->outputs.output_dir, temp.path());
    if (checks.pages) {
        checks.pages(result->outputs.output_dir);
    }
}

// The report's echo chart runs along the recording's range: the range the pings recorded
// (53.4 ft before the change, 33.4 ft after), never a length made up for want of one.
void check_range_axis(const fs::path& run, double recorded_range_m) {
    const nlohmann::json axis = run_page_check("tests/products/range_axis_check.mjs",
                                               {(run / "report" / "index.html").string()}, run);
    if (axis.is_null()) {
        return;
    }
    ASSERT_TRUE(axis["metres"].is_array() && !axis["metres"].empty()) << axis.dump();
    double farthest = 0.0;
    for (const nlohmann::json& tick : axis["metres"]) {
        ASSERT_TRUE(tick.is_number()) << axis["labels"].dump();
        farthest = std::max(farthest, tick.get<double>());
    }
    EXPECT_LE(farthest, recorded_range_m) << axis["labels"].dump();
    EXPECT_GE(farthest, 0.5 * recorded_range_m) << axis["labels"].dump();
    EXPECT_EQ(axis["note"], "");
    EXPECT_NE(axis["rangeResolution"], "—");
}

// The report's charts as Chromium draws them: each chart of `with_data` plots its data, points
// or bars that take at least three heights, at most 90 % of them the same (a line flat at 0
// takes one, a histogram of one spike two, nearly all at 0), and every other chart says why it
// has none.
void check_report_charts(const fs::path& run, const std::set<std::string>& with_data) {
    const nlohmann::json page = run_page_check("tests/products/report_charts_check.mjs",
                                               {(run / "report" / "index.html").string()}, run);
    if (page.is_null()) {
        return;
    }
    const nlohmann::json& charts = page["charts"];
    for (const std::string& title : with_data) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(charts.contains(title)) << charts.dump(2);
        const nlohmann::json& chart = charts[title];
        EXPECT_TRUE(chart["note"].is_null()) << chart.dump();
        EXPECT_GE(chart["points"].get<double>() + chart["bars"].get<double>(), 3.0) << chart.dump();
        EXPECT_GE(chart["heights"].get<int>(), 3) << chart.dump();
        EXPECT_LE(chart["topShare"].get<double>(), 0.9) << chart.dump();
    }
    for (const auto& [title, chart] : charts.items()) {
        if (!with_data.contains(title) && chart["note"].is_null()) {
            EXPECT_GE(chart["heights"].get<int>(), 1) << title << ": " << chart.dump();
        }
    }
}

std::optional<GrayPicture> read_luma(const fs::path& file) {
    const Result<std::vector<std::uint8_t>> bytes = read_file_bytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<RgbaPicture> picture = test::decode_png(*bytes);
    if (!picture) {
        return std::nullopt;
    }
    GrayPicture gray{picture->width, picture->height, {}};
    gray.pixels.reserve(std::size_t{picture->width} * picture->height);
    for (std::size_t i = 0; i + 3 < picture->pixels.size(); i += 4) {
        const unsigned luma = (picture->pixels[i] * 30U + picture->pixels[i + 1] * 59U +
                               picture->pixels[i + 2] * 11U) /
                              100U;
        gray.pixels.push_back(static_cast<std::uint8_t>(luma));
    }
    return gray;
}

// How deep a valley the middle of the rows is, on average: in each row the darker of the two
// brightest 8-pixel stretches within 15 % of the width on either side of the middle, less the
// middle's own level. The combined mosaic's nadir band is such a valley: the water column of
// each wing, dark, between the first bottom returns, bright.
double centre_valley(const GrayPicture& picture, bool mirror_port, bool mirror_starboard) {
    const std::size_t w = picture.width;
    const std::size_t c = w / 2;
    const std::size_t half = std::max<std::size_t>(w / 200, 1);
    const std::size_t reach = w * 15 / 100;
    constexpr std::size_t kRun = 8;
    double total = 0.0;
    std::size_t rows = 0;
    std::vector<double> row(w);
    for (std::size_t y = 0; y < picture.height; y += 4, ++rows) {
        for (std::size_t x = 0; x < w; ++x) {
            std::size_t from = x;
            if (x < c && mirror_port) {
                from = c - 1 - x;
            } else if (x >= c && mirror_starboard) {
                from = w - 1 - (x - c);
            }
            row[x] = picture.pixels[y * w + from];
        }
        const auto brightest = [&](std::size_t a, std::size_t b) {
            double best = 0.0;
            for (std::size_t x = a; x + kRun <= b; ++x) {
                double sum = 0.0;
                for (std::size_t k = 0; k < kRun; ++k) {
                    sum += row[x + k];
                }
                best = std::max(best, sum / kRun);
            }
            return best;
        };
        double middle = 0.0;
        for (std::size_t x = c - half; x < c + half; ++x) {
            middle += row[x];
        }
        middle /= static_cast<double>(2 * half);
        const double sides =
            std::min(brightest(c - reach, c - half), brightest(c + half, c + reach));
        total += std::max(sides - middle, 0.0);
    }
    return rows == 0 ? 0.0 : total / static_cast<double>(rows);
}

// The side-scan pictures of a run whose pings each span their channel's range: none is mostly
// black, as a picture drawn to another channel's range or to an outlier range is. With
// `combined`, the combined mosaic's nadir band lies at its centre: its middle is a deeper
// valley as written than with either wing mirrored, as a wing drawn the wrong way round puts
// its water column on the outer edge.
void check_side_scan_pictures(const fs::path& run, std::uint32_t port, std::uint32_t starboard,
                              bool combined) {
    std::vector<std::string> names;
    for (const std::uint32_t channel : {port, starboard}) {
        names.push_back(fmt::format("waterfall_ch{}.png", channel));
        names.push_back(fmt::format("mosaic_ch{}.png", channel));
    }
    if (combined) {
        names.emplace_back("mosaic_combined.png");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::optional<GrayPicture> picture = read_luma(run / name);
        ASSERT_TRUE(picture.has_value()) << "cannot read " << name;
        const auto black = static_cast<double>(std::count_if(
            picture->pixels.begin(), picture->pixels.end(), [](std::uint8_t v) { return v < 8; }));
        EXPECT_LT(black / static_cast<double>(picture->pixels.size()), 0.5) << "mostly black";
    }
    if (!combined) {
        return;
    }
    const std::optional<GrayPicture> mosaic = read_luma(run / "mosaic_combined.png");
    ASSERT_TRUE(mosaic.has_value());
    const double written = centre_valley(*mosaic, false, false);
    EXPECT_GT(written, 20.0) << "no dark band at the centre";
    EXPECT_GT(written, centre_valley(*mosaic, true, false)) << "the port wing is mirrored";
    EXPECT_GT(written, centre_valley(*mosaic, false, true)) << "the starboard wing is mirrored";
    EXPECT_GT(written, centre_valley(*mosaic, true, true)) << "both wings are mirrored";
}

// The speed figures a report card shows, in knots, and the basis it names; the mean lies
// between the least and the largest recorded speed.
struct SpeedFigures {
    double median_kn = 0.0;
    double p95_kn = 0.0;
    double max_kn = 0.0;
    const char* basis = "";
    double min_kn = 0.0;
};

// The speeds the report gives are the boat's (`expected`, to the card's one decimal), not the
// GPS wander between fixes, and the cards say where they come from. The mean too: a track
// length over the duration adds up the wander, and reads above the boat's fastest.
void check_speed_figures(const fs::path& run, const SpeedFigures& expected) {
    const nlohmann::json page = run_page_check("tests/browser/report_views_check.mjs",
                                               {(run / "report").string(), "imperial"}, run);
    if (page.is_null()) {
        return;
    }
    const std::string overview = page["overview"]["Avg speed"]["small"].get<std::string>();
    const std::string metrics = page["metrics"]["Avg speed"]["small"].get<std::string>();
    const std::string text = overview + " · " + metrics;
    static const std::regex figure(R"((median|95th|max) ([0-9.]+) kt)");
    const std::map<std::string, double> wanted = {
        {"median", expected.median_kn}, {"95th", expected.p95_kn}, {"max", expected.max_kn}};
    std::set<std::string> seen;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), figure);
         it != std::sregex_iterator(); ++it) {
        seen.insert((*it)[1]);
        EXPECT_NEAR(std::stod((*it)[2]), wanted.at((*it)[1]), 0.051) << (*it)[0] << " in " << text;
    }
    EXPECT_EQ(seen, (std::set<std::string>{"95th", "max", "median"})) << text;
    EXPECT_NE(overview.find(expected.basis), std::string::npos) << overview;
    EXPECT_NE(metrics.find(expected.basis), std::string::npos) << metrics;
    EXPECT_TRUE(metrics.starts_with("mean over time · ")) << metrics;
    for (const char* view : {"overview", "metrics"}) {
        const std::string mean = page[view]["Avg speed"]["value"].get<std::string>();
        ASSERT_TRUE(mean.ends_with(" kt")) << view << ": " << mean;
        EXPECT_GE(std::stod(mean), expected.min_kn - 0.051) << view << ": " << mean;
        EXPECT_LE(std::stod(mean), expected.max_kn + 0.051) << view << ": " << mean;
    }
}

// A magnetometer run: every layer opens in GDAL with its features beside the readings, every
// picture opens in GDAL, the summary is JSON and the page opens in Chromium without an error.
void check_mag_run(const fs::path& input, const Box& readings) {
    const fixtures::TemporaryFolder temp;
    const PipelineOptions options = fixtures::all_products(temp.path().string(), "plain");
    const Result<PipelineResult> result = api_run_pipeline(input.string(), options, nullptr);
    ASSERT_TRUE(result) << result.error().full_text();
    const Box reach = widened(readings, 50.0);
    std::vector<fs::path> pages;
    std::set<std::string> kinds;
    std::set<std::string> skipped;
    for (const OutputArtifact& artifact : result->outputs.artifacts) {
        SCOPED_TRACE(artifact.kind + " " + artifact.path + " · " + artifact.details);
        EXPECT_FALSE(artifact.details.starts_with("ERROR")) << artifact.details;
        // The sonar products every box asks for are listed as skipped, with no file.
        if (artifact.status == ArtifactStatus::skipped) {
            EXPECT_TRUE(artifact.details.starts_with("Skipped \u2014 ")) << artifact.details;
            EXPECT_TRUE(artifact.path.empty()) << artifact.path;
            skipped.insert(artifact.kind);
            continue;
        }
        EXPECT_EQ(artifact.status, ArtifactStatus::written);
        const fs::path path = artifact.path;
        ASSERT_TRUE(fs::is_regular_file(path)) << "listed as written, but absent";
        EXPECT_GT(fs::file_size(path), 0U) << "listed as written, but empty";
        kinds.insert(artifact.kind);
        const std::string ext = path.extension().string();
        if (ext == ".kml" || ext == ".geojson") {
            check_vector_layer(path, reach);
        } else if (ext == ".png") {
            const ToolOutput info = run_tool("gdalinfo " + shell_quoted(path));
            EXPECT_EQ(info.status, 0) << info.text;
            EXPECT_FALSE(has_tool_complaint(info.text)) << info.text;
            EXPECT_EQ(info.text.find("Size is 0"), std::string::npos) << info.text;
        } else if (ext == ".json") {
            EXPECT_FALSE(nlohmann::json::parse(read_file_text(path).value_or(""), nullptr, false)
                             .is_discarded());
        } else if (ext == ".html") {
            pages.push_back(path);
        }
    }
    for (const char* kind : {"mag_cleaned_csv", "track_geojson", "track_kml", "mag_profile",
                             "residual_map", "analytic_signal_map", "summary", "report"}) {
        EXPECT_TRUE(kinds.contains(kind)) << "no " << kind << " product written";
    }
    EXPECT_TRUE(skipped.contains("waterfall")) << "no skip line for the waterfalls";
    if (!kSanitizerBuild) {
        check_pages(pages, temp.path());
    }
}

TEST(ProductCheck, DemoSurveyWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    check_run("demo:survey");
}

TEST(ProductCheck, SharedLowranceRecordingWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const fs::path file = root != nullptr ? fs::path(root) / "sonarlogapi_input.sl2" : fs::path();
    if (root == nullptr || !fs::exists(file)) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    // Two down-looking channels, no side scan: nothing to place on a map. The frames' GPS
    // speed runs from 2.1 to 2.5 kt, 2.3 kt in the middle: the figures are those, not speeds
    // made from its fixes.
    RunChecks checks;
    checks.skipped = {"kmz", "mbtiles"};
    checks.pages = [](const fs::path& run) {
        check_speed_figures(run, {2.3, 2.5, 2.5, "from the recorded speed over ground", 2.1});
        check_report_charts(run, {"Boat speed", "Heading", "Echo strength across the range",
                                  "Intensity histogram", "Depth"});
    };
    check_run(file.string(), checks);
}

// A WizMap side-scan XTF: 1,446 pings a wing, the port samples stored far range first, no
// altitude (so no depth chart).
TEST(ProductCheck, SharedXtfRecordingWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const fs::path file =
        root != nullptr ? fs::path(root) / "xtfdataanalyze_000_1236.xtf" : fs::path();
    if (root == nullptr || !fs::exists(file)) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    RunChecks checks;
    checks.pages = [](const fs::path& run) {
        check_report_charts(run, {"Boat speed", "Heading", "Echo strength across the range",
                                  "Intensity histogram"});
    };
    checks.pictures = [](const fs::path& run) { check_side_scan_pictures(run, 0, 1, true); };
    checks.video_fps = 4;
    check_run(file.string(), checks);
}

// A Lowrance SL3 calibration log: side scan of about 1.5 m a wing beside a Primary of 146 m,
// the depth only on the Primary and two unnamed channels, a boat at rest (no heading), 197
// pings a wing (too few for the stitched mosaic, which the run lists as skipped).
TEST(ProductCheck, SharedSl3RecordingWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const fs::path file = root != nullptr
                              ? fs::path(root) / "lowrancereader_Calibration-22mm_100MCAL1.sl3"
                              : fs::path();
    if (root == nullptr || !fs::exists(file)) {
        GTEST_SKIP() << "real input files not present (KESTRUNE_REALDATA)";
    }
    RunChecks checks;
    checks.pages = [](const fs::path& run) {
        check_report_charts(
            run, {"Boat speed", "Echo strength across the range", "Intensity histogram", "Depth"});
    };
    checks.pictures = [](const fs::path& run) { check_side_scan_pictures(run, 5, 1005, false); };
    checks.video_fps = 4;
    check_run(file.string(), checks);
}

TEST(ProductCheck, LowranceRangeChangeWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    const fixtures::TemporaryFolder folder;
    const fs::path file = folder.path() / "range_change.sl2";
    fixtures::LowranceRangeChange change;
    change.after = 200;
    change.position_jitter_m = 2.0; // a boat at 1 m/s whose fixes wander by metres
    // Its GPS gives the speed over ground with every frame: 1.8, 1.9, 2.0, 2.1, 2.2 kt in turn.
    change.gps_speed_kn = [](std::size_t i) { return 1.8F + 0.1F * static_cast<float>(i % 5); };
    fixtures::write_file(file, fixtures::lowrance_range_change_file(change));
    RunChecks checks;
    checks.skipped = {"kmz", "mbtiles"};
    checks.pages = [&](const fs::path& run) {
        check_range_axis(run, change.first_range_ft * 0.3048);
        // 214 pings a channel: the middle one and the 95th percentile are those of the
        // recorded values, not of the wandering fixes.
        check_speed_figures(run, {2.0, 2.2, 2.2, "from the recorded speed over ground", 1.8});
    };
    check_run(file.string(), checks);
}

// A SeaLINK data log as the logger writes it (its header row a comment line, altitude and depth
// with their unit), of a survey of four lines.
TEST(ProductCheck, SeaLinkLogWithEveryProduct) {
    if (!tools_present()) {
        GTEST_SKIP() << "needs gdal-bin, sqlite3, ffmpeg and unzip (scripts/setup)";
    }
    const fixtures::TemporaryFolder folder;
    fixtures::MagSurveySpec spec;
    spec.lat0 = 51.564855;
    spec.lon0 = -8.23892;
    spec.start_time = 1458660098.7;
    spec.targets = {{100.0, 200.0, 30.0, 8.0}};
    const std::vector<MagReading> readings = fixtures::mag_survey_readings(spec);
    Box box;
    for (const MagReading& r : readings) {
        box.west = std::min(box.west, r.layback_position->longitude);
        box.east = std::max(box.east, r.layback_position->longitude);
        box.south = std::min(box.south, r.layback_position->latitude);
        box.north = std::max(box.north, r.layback_position->latitude);
    }
    const fs::path file = folder.path() / "Mag1_20160322_152138.csv";
    fixtures::write_text_file(file, fixtures::sealink_log_text(readings));
    check_mag_run(file, box);
}

} // namespace
} // namespace kestrune
