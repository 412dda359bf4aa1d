/*
 * Turns an input name into a parsed, range-normalised and channel-profiled recording, and keeps
 * the latest one. open() takes the file's stamp, compares name and stamp under the lock, builds on
 * a miss without it, then swaps the new entry in. Callers get shared pointers, so replacing the
 * entry leaves their recording valid.
 */
#include "app/recording_cache.hpp"

#include "app/app_api/demo_survey.hpp"
#include "app/app_api/input_kind.hpp"
#include "imaging/range_norm.hpp"
#include "pipeline/host_profile.hpp"
#include "readers/format_dispatcher.hpp"

#include <filesystem>

namespace kestrune {

std::optional<std::int64_t> file_stamp(std::string_view name) {
    std::error_code code;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(name), code);
    if (code) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

Result<LoadedRecording> build_loaded_recording(std::string_view name) {
    ensure_worker_pool();
    LoadedRecording recording;
    if (name == kDemoSurvey) {
        recording.raw = synthesize_demo_survey(3, false);
        recording.label = "Demo survey (synthetic Garmin UHD)";
    } else if (name == kDemoSurveyDownscan) {
        recording.raw = synthesize_demo_survey(3, true);
        recording.label = "Demo survey with downscan (synthetic Garmin UHD)";
    } else {
        if (auto checked = check_named_input(name); !checked) {
            return fail(std::move(checked.error()));
        }
        OpenedSonarLog opened = open_sonar_log(std::filesystem::path(name));
        const std::string_view format = format_display_name(opened.format);
        // A file that opens but holds no pings counts as a failure, so it never reaches
        // normalising or discovery.
        if (opened.log.pings.empty()) {
            return fail(no_pings_message(name, opened));
        }
        recording.raw = std::move(opened.log);
        recording.label = std::string(format);
    }
    auto normalised = normalise_ranges(recording.raw);
    recording.prepared = normalised ? std::move(normalised->log) : recording.raw;
    // Runs on prepared, not raw, so the ping indices in its scanlines refer to prepared.pings.
    recording.discovery = discover_channels(recording.prepared);
    return recording;
}

RecordingCache::RecordingCache(Builder builder) : builder_(std::move(builder)) {}

Result<SharedRecording> RecordingCache::open(std::string_view name) {
    // Read before building: if the file changes meanwhile, the entry holds the older stamp and the
    // next call rebuilds.
    const std::optional<std::int64_t> stamp = file_stamp(name);
    {
        std::lock_guard lock(mutex_);
        // Two missing stamps compare equal, so a demo survey without a file behind it is found by
        // name.
        if (entry_ && entry_->name == name && entry_->stamp == stamp) {
            return entry_->recording;
        }
    }
    // Two callers that miss together may both build, and the later swap stays cached. A failed
    // build leaves the old entry in place.
    auto built = builder_(name);
    if (!built) {
        return fail(std::move(built.error()));
    }
    auto recording = std::make_shared<const LoadedRecording>(std::move(*built));
    std::optional<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(entry_, Entry{std::string(name), stamp, recording});
    }
    // The old recording is released outside the lock; other holders keep it alive.
    return recording;
}

Result<SharedRecording> open_recording_cached(std::string_view name) {
    static RecordingCache cache(build_loaded_recording);
    return cache.open(name);
}

} // namespace kestrune
