#include "app/app_api/previews.hpp"

#include "app/app_api/input_kind.hpp"
#include "pipeline/multibeam_preview.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/palettes.hpp"
#include "readers/input_probe.hpp"
#include "readers/multibeam.hpp"

#include <array>
#include <utility>

namespace kestrune {
namespace {

// The multibeam preview of a KMALL file: no waterfall, no layout, no water column; the shaded
// depth map when asked for and the soundings note.
Result<PreviewResult> multibeam_preview(const std::filesystem::path& path, bool map,
                                        std::uint32_t max_px) {
    Result<MultibeamPreview> rendered = render_multibeam_preview(path, map, max_px);
    if (!rendered) {
        return fail(std::move(rendered.error()));
    }
    PreviewResult preview;
    if (rendered->map) {
        const MultibeamPreviewMap& m = *rendered->map;
        preview.map =
            GeoImage{{m.png, m.width, m.height}, m.west, m.south, m.east, m.north, m.resolution_m,
                     m.export_resolution_m};
    }
    preview.notes = std::move(rendered->notes);
    preview.elapsed_ms = rendered->elapsed_ms;
    return preview;
}

Error preview_failed(const Error& error) {
    return Error("Preview failed: " + error.full_text());
}

SonarLog tune_preview_copy(const SonarLog& prepared, const OutputTuning& tuning) {
    SonarLog copy = prepared;
    apply_preview_tuning(copy, tuning);
    return copy;
}

bool same_recording(const std::weak_ptr<const LoadedRecording>& held,
                    const SharedRecording& recording) {
    return !held.owner_before(recording) && !recording.owner_before(held);
}

} // namespace

TunedPreviewCache::TunedPreviewCache(Tuner tuner) : tuner_(std::move(tuner)) {}

SharedSonarLog TunedPreviewCache::tuned_log(std::string_view name, const SharedRecording& recording,
                                            float range_flatten, float detail,
                                            const OutputTuning& tuning) {
    const auto r_bits = std::bit_cast<std::uint32_t>(range_flatten);
    const auto d_bits = std::bit_cast<std::uint32_t>(detail);
    {
        std::lock_guard lock(mutex_);
        if (entry_ && entry_->name == name && same_recording(entry_->recording, recording) &&
            entry_->range_flatten_bits == r_bits && entry_->detail_bits == d_bits) {
            return entry_->log;
        }
    }
    auto tuned = std::make_shared<const SonarLog>(tuner_(recording->prepared, tuning));
    std::optional<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        previous =
            std::exchange(entry_, Entry{std::string(name), recording, r_bits, d_bits, tuned});
    }
    // The replaced copy is released outside the lock; a running preview may still hold it.
    return tuned;
}

TunedPreviewCache& tuned_preview_cache() {
    static TunedPreviewCache cache(tune_preview_copy);
    return cache;
}

Result<PreviewResult> api_render_preview(std::string_view input_name,
                                         const PipelineOptions& options, bool waterfall, bool map,
                                         std::uint32_t max_px) {
    if (!is_demo_name(input_name)) {
        const std::filesystem::path path{std::string(input_name)};
        // Unlike a processing request, the NMEA test comes before the magnetometer test here.
        if (is_kmall_file(path)) {
            auto preview = multibeam_preview(path, map, max_px);
            if (!preview) {
                return fail(preview_failed(preview.error()));
            }
            return preview;
        }
        if (probe_input_file(path)) {
            return fail(kNmeaPreviewRefusal);
        }
        if (is_mag_export_file(path)) {
            return fail(kMagnetometerPreviewRefusal);
        }
    }
    auto recording = open_recording_cached(input_name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    const OutputTuning limited = clamp_output_tuning(options.tuning);
    const SharedRecording& loaded = *recording;
    SharedSonarLog tuned;
    const SonarLog* log = &loaded->prepared;
    if (limited.range_flatten > 0.0F || limited.detail > 0.0F) {
        tuned = tuned_preview_cache().tuned_log(input_name, loaded, limited.range_flatten,
                                                limited.detail, options.tuning);
        log = tuned.get();
    }
    auto preview = render_sonar_preview(*log, loaded->discovery, options, waterfall, map, max_px);
    if (!preview) {
        return fail(preview_failed(preview.error()));
    }
    return preview;
}

Result<OutputTuning> api_suggest_tuning(std::string_view input_name) {
    if (!is_demo_name(input_name)) {
        const std::filesystem::path path{std::string(input_name)};
        if (is_kmall_file(path) || is_mag_export_file(path) || probe_input_file(path)) {
            return OutputTuning{};
        }
    }
    auto recording = open_recording_cached(input_name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    return suggest_output_tuning((*recording)->prepared);
}

Result<std::string> api_image_thumbnail(std::string_view path, std::uint32_t max_dim) {
    auto thumbnail = encode_image_thumbnail(std::filesystem::path(std::string(path)), max_dim);
    if (!thumbnail) {
        return fail(thumbnail.error().full_text());
    }
    return thumbnail;
}

std::map<std::string, std::string> api_colormap_luts() {
    static const std::array<std::string, 10> kPalettes = {"amber",   "sonar",    "viridis", "magma",
                                                          "inferno", "plasma",   "ocean",   "iron",
                                                          "jet",     "grayscale"};
    std::map<std::string, std::string> tables;
    for (auto& [name, text] : palette_lut_texts(kPalettes)) {
        tables.emplace(std::move(name), std::move(text));
    }
    return tables;
}

} // namespace kestrune
