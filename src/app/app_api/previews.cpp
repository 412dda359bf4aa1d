/*
 * Renders previews for the page and keeps the costly intermediate results between requests. A
 * sonar request goes from the recording cache through the tuned copies to the preparation kept for
 * that log, and then to the renderer. A request for the map alone also starts the waterfall on a
 * second thread, where a later matching request collects it. Three process-wide objects hold this
 * state, each behind its own mutex, and rendering and tuning run outside those locks. Cached
 * entries are tied to the identity of a recording or log object, so one reopened under the same
 * name does not match.
 */
#include "app/app_api/previews.hpp"

#include "app/app_api/input_kind.hpp"
#include "pipeline/multibeam_preview.hpp"
#include "pipeline/preview/thumbnail.hpp"
#include "raster/palettes.hpp"
#include "readers/input_probe.hpp"
#include "readers/multibeam.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace kestrune {
namespace {

// The multibeam preview of a KMALL file: no waterfall, no layout, no water column; the shaded
// depth map when asked for and the soundings note.
Result<PreviewResult> multibeam_preview(const std::filesystem::path& path, bool map,
                                        std::uint32_t max_px, LengthUnit unit) {
    Result<MultibeamPreview> rendered = render_multibeam_preview(path, map, max_px, unit);
    if (!rendered) {
        return fail(std::move(rendered.error()));
    }
    // Fields left at their defaults tell the caller there is no waterfall, layout or water column
    // for this input.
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

// Compares ownership, not addresses. A weak pointer keeps its control block alive after the object
// is gone, so a new recording placed at the same address still differs from the old one. It also
// compares a weak with a shared pointer without locking either.
template <class Held, class Shared> bool same_owner(const Held& held, const Shared& shared) {
    return !held.owner_before(shared) && !shared.owner_before(held);
}

} // namespace

// Strengths are compared as bit patterns, so no rounding tolerance applies: 0.5 matches 0.5, while
// the next representable float is a miss.
bool TunedPreviewCache::Entry::holds(std::string_view n, const SharedRecording& r, std::uint32_t rf,
                                     std::uint32_t d) const {
    return name == n && same_owner(recording, r) && range_flatten_bits == rf && detail_bits == d;
}

TunedPreviewCache::TunedPreviewCache(Flatten flatten, Stage sharpen)
    : flatten_(std::move(flatten)), sharpen_(std::move(sharpen)) {}

// The plan depends on the recording and not on the strength, so moving the range-flatten slider
// reuses it. Two threads that miss together both compute a plan and the later one stays cached;
// each still returns a valid plan for its own recording.
std::shared_ptr<const RangeFlattenPlan>
TunedPreviewCache::flatten_plan(const SharedRecording& recording) {
    {
        std::lock_guard lock(mutex_);
        if (plan_ && same_owner(planned_, recording)) {
            return plan_;
        }
    }
    auto plan = std::make_shared<const RangeFlattenPlan>(plan_range_flatten(recording->prepared));
    // Declared outside the locked block so that the replaced plan, if this was its last owner, is
    // freed after the mutex is released.
    std::shared_ptr<const RangeFlattenPlan> previous;
    {
        std::lock_guard lock(mutex_);
        planned_ = recording;
        previous = std::exchange(plan_, plan);
    }
    return plan;
}

SharedSonarLog TunedPreviewCache::flattened(std::string_view name, const SharedRecording& recording,
                                            float range_flatten) {
    // Written as a negated comparison so that NaN takes this branch as well as 0.
    if (!(range_flatten > 0.0F)) {
        // The aliasing pointer refers to the prepared log but shares ownership of the whole
        // recording, so the recording lives as long as the log is in use and nothing is copied.
        return SharedSonarLog(recording, &recording->prepared);
    }
    const auto bits = std::bit_cast<std::uint32_t>(range_flatten);
    {
        std::lock_guard lock(mutex_);
        if (flattened_ && flattened_->holds(name, recording, bits, 0)) {
            return flattened_->log;
        }
    }
    // Called with the mutex free, because flatten_plan locks the same non-recursive mutex.
    const std::shared_ptr<const RangeFlattenPlan> plan = flatten_plan(recording);
    // Tuning works in place, and the prepared log is shared with other users, so it is done on a
    // copy.
    auto copy = std::make_shared<SonarLog>(copied_sonar_log(recording->prepared));
    flatten_(*copy, range_flatten, *plan);
    SharedSonarLog log = std::move(copy);
    std::optional<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(flattened_, Entry{std::string(name), recording, bits, 0, log});
    }
    // The replaced copy is released outside the lock; a running preview may still hold it.
    return log;
}

// Looks for the finished copy first, then builds on the flattened one. Going from flatten 0.4 and
// detail 0.2 to detail 0.5 misses tuned_, hits flattened_ and runs only the sharpening.
SharedSonarLog TunedPreviewCache::tuned_log(std::string_view name, const SharedRecording& recording,
                                            float range_flatten, float detail) {
    const auto r_bits = std::bit_cast<std::uint32_t>(range_flatten);
    const auto d_bits = std::bit_cast<std::uint32_t>(detail);
    {
        std::lock_guard lock(mutex_);
        if (tuned_ && tuned_->holds(name, recording, r_bits, d_bits)) {
            return tuned_->log;
        }
    }
    SharedSonarLog base = flattened(name, recording, range_flatten);
    // With detail at 0 no second copy is made: the tuned entry and the flattened entry then share
    // one log.
    SharedSonarLog tuned = base;
    if (detail > 0.0F) {
        auto copy = std::make_shared<SonarLog>(copied_sonar_log(*base));
        sharpen_(*copy, detail);
        tuned = std::move(copy);
    }
    std::optional<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        previous =
            std::exchange(tuned_, Entry{std::string(name), recording, r_bits, d_bits, tuned});
    }
    return tuned;
}

// Gives one of three answers: nothing for another recording, everything for the same log, or the
// trackability alone when only the tuning changed. The result is a copy, so the caller may change
// it without the lock.
PreviewPreparation PreviewPreparationCache::take(const SharedSonarLog& log,
                                                 const SharedRecording& recording) {
    std::lock_guard lock(mutex_);
    // This test comes first because judged_on is a plain pointer into a recording. It is handed
    // out only to a caller that itself holds that same recording.
    if (!same_owner(recording_, recording)) {
        return {};
    }
    if (same_owner(log_, log)) {
        return prepared_;
    }
    PreviewPreparation fresh;
    // A null judged_on means no trackability has been judged yet. The pointer itself is not
    // carried over; api_render_preview sets it again after each take.
    if (prepared_.judged_on != nullptr) {
        fresh.trackable = prepared_.trackable;
    }
    return fresh;
}

void PreviewPreparationCache::keep(const SharedSonarLog& log, const SharedRecording& recording,
                                   PreviewPreparation prepared) {
    std::lock_guard lock(mutex_);
    // The map and the waterfall of one change each keep what they worked out, in either
    // order: for the same log what one lacks stays as the other left it.
    if (same_owner(log_, log) && same_owner(recording_, recording)) {
        const auto fill = [](auto& kept, auto& fresh) {
            if (fresh) {
                kept = std::move(fresh);
            }
        };
        // The verdict and the log it was judged on are replaced together, so that they do not come
        // from different previews.
        if (prepared.trackable) {
            prepared_.trackable = prepared.trackable;
            prepared_.judged_on = prepared.judged_on;
        }
        fill(prepared_.layout, prepared.layout);
        fill(prepared_.water_column, prepared.water_column);
        fill(prepared_.corrected, prepared.corrected);
        fill(prepared_.removal, prepared.removal);
        return;
    }
    // Another log or recording replaces everything, as the kept layout and corrections belong to
    // the old log. Both handles are weak, so they do not keep a log or recording in memory
    // themselves.
    log_ = log;
    recording_ = recording;
    prepared_ = std::move(prepared);
}

// A std::thread that is destroyed while joinable ends the program, so each worker is joined, even
// if nobody wants its drawing. No lock is taken: start and take must not run at the same time as
// this.
WaterfallAhead::~WaterfallAhead() {
    drawing_.reset();
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
}

// Only one drawing is on offer at a time. An earlier one that was not taken loses its place, but
// its thread runs to the end because there is no cancellation.
void WaterfallAhead::start(std::string_view name, const SharedSonarLog& log,
                           const PipelineOptions& options, std::uint32_t max_px, Render render) {
    auto promise = std::make_shared<std::promise<Result<PreviewResult>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::optional<Drawing> dropped;
    std::vector<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        dropped = std::exchange(
            drawing_, Drawing{std::string(name), log, options, max_px, promise->get_future()});
        // Threads whose drawing has ended are joined here, never one still drawing.
        const auto ended = std::partition(workers_.begin(), workers_.end(),
                                          [](const Worker& w) { return !w.done->load(); });
        std::move(ended, workers_.end(), std::back_inserter(finished));
        workers_.erase(ended, workers_.end());
        workers_.push_back(Worker{std::thread([promise, done, render = std::move(render)] {
                                      // An exception leaving a thread function would end the
                                      // program. It is stored in the promise instead and thrown
                                      // again in the thread that calls take.
                                      try {
                                          promise->set_value(render());
                                      } catch (...) {
                                          promise->set_exception(std::current_exception());
                                      }
                                      // Set as the last step, after the result is stored, so a
                                      // join on a worker marked done has next to nothing to wait
                                      // for.
                                      done->store(true);
                                  }),
                                  done});
    }
    // Joined after the mutex is released, so a concurrent take is not held up.
    for (Worker& worker : finished) {
        worker.thread.join();
    }
}

std::optional<Result<PreviewResult>> WaterfallAhead::take(std::string_view name,
                                                          const SharedSonarLog& log,
                                                          const PipelineOptions& options,
                                                          std::uint32_t max_px) {
    std::future<Result<PreviewResult>> result;
    {
        std::lock_guard lock(mutex_);
        // The log is compared by address after locking the weak pointer. Untuned requests each
        // build their own shared pointer to the prepared log, yet they match because the address
        // is the same. A mismatch leaves the drawing in place for a later request.
        if (!drawing_ || drawing_->name != name || drawing_->log.lock() != log ||
            drawing_->max_px != max_px || !(drawing_->options == options)) {
            return std::nullopt;
        }
        // Moving the future out and clearing the slot under the lock means a drawing goes to one
        // request only.
        result = std::move(drawing_->result);
        drawing_.reset();
    }
    // Waits without holding the mutex, so another request can start a drawing meanwhile.
    return result.get();
}

TunedPreviewCache& tuned_preview_cache() {
    static TunedPreviewCache cache(
        [](SonarLog& log, float strength, const RangeFlattenPlan& plan) {
            apply_range_flatten(log, strength, plan);
        },
        apply_detail);
    return cache;
}

PreviewPreparationCache& preview_preparation_cache() {
    static PreviewPreparationCache cache;
    return cache;
}

WaterfallAhead& waterfall_ahead() {
    static WaterfallAhead ahead;
    return ahead;
}

SharedSonarLog tuned_recording_log(std::string_view input_name, const SharedRecording& recording,
                                   const OutputTuning& tuning) {
    const OutputTuning limited = clamp_output_tuning(tuning);
    // With both strengths at 0 the cache is bypassed, so looking at the untuned picture does not
    // push out the tuned copies kept from before.
    if (limited.range_flatten > 0.0F || limited.detail > 0.0F) {
        return tuned_preview_cache().tuned_log(input_name, recording, limited.range_flatten,
                                               limited.detail);
    }
    return SharedSonarLog(recording, &recording->prepared);
}

Result<PreviewResult> api_render_preview(std::string_view input_name,
                                         const PipelineOptions& options, bool waterfall, bool map,
                                         std::uint32_t max_px) {
    // Demo names are not paths, so the file tests are skipped for them.
    if (!is_demo_name(input_name)) {
        const std::filesystem::path path{std::string(input_name)};
        // Unlike a processing request, the NMEA test comes before the magnetometer test here.
        if (is_kmall_file(path)) {
            auto preview =
                multibeam_preview(path, map, max_px, length_unit_of(options.unit_system));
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
    // A shared handle of its own keeps the recording alive for this call, and the worker's lambda
    // below copies it for the same reason.
    const SharedRecording loaded = *recording;
    const SharedSonarLog log = tuned_recording_log(input_name, loaded, options.tuning);
    // Only a request for the waterfall alone can collect a drawing made ahead; one that asks for
    // both is drawn in a single call below.
    const bool waterfall_alone = waterfall && !map;
    std::optional<Result<PreviewResult>> preview;
    if (waterfall_alone) {
        preview = waterfall_ahead().take(input_name, log, options, max_px);
    }
    if (!preview) {
        PreviewPreparation prepared = preview_preparation_cache().take(log, loaded);
        // A run judges the water column's trackability on the recording before any tuning: so
        // does the preview, once for the recording whatever the sliders.
        prepared.judged_on = &loaded->raw;
        // Both caches have to exist before the lambda copies the preparation. The copy then holds
        // the same two objects as this thread; created later, each side would have its own and
        // correct the pings again.
        if (map && !waterfall) {
            // Shared with the waterfall drawn beside, so that the two correct the pings once.
            if (!prepared.corrected) {
                prepared.corrected = std::make_shared<CorrectedPingCache>();
            }
            if (!prepared.removal) {
                prepared.removal = std::make_shared<RemovalCache>();
            }
            waterfall_ahead().start(
                input_name, log, options, max_px,
                [loaded, log, options, max_px, prepared]() mutable {
                    auto drawn = render_sonar_preview(*log, loaded->discovery, options, true, false,
                                                      max_px, &prepared);
                    preview_preparation_cache().keep(log, loaded, std::move(prepared));
                    return drawn;
                });
        }
        preview = render_sonar_preview(*log, loaded->discovery, options, waterfall, map, max_px,
                                       &prepared);
        // The worker may call keep before or after this line; merging for the same log makes
        // either order work.
        preview_preparation_cache().keep(log, loaded, std::move(prepared));
    }
    // Covers a failure in the drawing made ahead too, so both ways of getting the waterfall report
    // errors alike.
    if (!*preview) {
        return fail(preview_failed(preview->error()));
    }
    return std::move(*preview);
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
    // Uses the prepared log before any tuning, so the suggestion does not depend on where the
    // sliders stand.
    return suggest_output_tuning((*recording)->prepared);
}

Result<std::string> api_image_thumbnail(std::string_view path, std::uint32_t max_dim) {
    auto thumbnail = encode_image_thumbnail(std::filesystem::path(std::string(path)), max_dim);
    if (!thumbnail) {
        return fail(thumbnail.error().full_text());
    }
    return thumbnail;
}

// The map sorts by name, so the page receives "grayscale" before "inferno" whatever the order of
// the array.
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
