/*
 * Routes one-line notes to a single process-wide sink, or to standard error while none is set.
 * Setting a sink and delivering a note hold the same mutex, so a sink is not swapped while it
 * runs. A capture installs a sink that appends to its own list and restores the previous one when
 * destroyed, so overlapping captures must end in the reverse order of their start.
 */
#include "model/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace kestrune {
namespace {

// Built on first use, so a note from another file's static initialiser finds it ready.
std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

DiagnosticSink& current_sink() {
    static DiagnosticSink sink;
    return sink;
}

} // namespace

void write_note_to_standard_error(std::string_view line) {
    // One write per line, so that a line reaches the stream in one piece.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) {
    const std::scoped_lock lock(sink_mutex());
    return std::exchange(current_sink(), std::move(sink));
}

void diagnostic_note(std::string_view line) {
    const std::scoped_lock lock(sink_mutex());
    if (current_sink()) {
        current_sink()(line);
    } else {
        write_note_to_standard_error(line);
    }
}

struct DiagnosticCapture::Shared {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

DiagnosticCapture::DiagnosticCapture() : shared_(std::make_shared<Shared>()) {
    // The lambda shares ownership of the lines, so they live as long as the sink does.
    previous_ = set_diagnostic_sink([shared = shared_](std::string_view line) {
        const std::scoped_lock lock(shared->mutex);
        shared->lines.emplace_back(line);
    });
}

DiagnosticCapture::~DiagnosticCapture() {
    set_diagnostic_sink(std::move(previous_));
}

std::vector<std::string> DiagnosticCapture::lines() const {
    const std::scoped_lock lock(shared_->mutex);
    return shared_->lines;
}

std::string DiagnosticCapture::text() const {
    const std::scoped_lock lock(shared_->mutex);
    std::string text;
    for (const std::string& line : shared_->lines) {
        text += line;
        text.push_back('\n');
    }
    return text;
}

bool DiagnosticCapture::contains(std::string_view text) const {
    const std::scoped_lock lock(shared_->mutex);
    return std::ranges::any_of(shared_->lines, [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

} // namespace kestrune
