#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The library's notes: one line each about how a run went (a fallback taken, a picture scaled
// down, a side file that could not be written). The host decides where they go; until it sets a
// sink they go to standard error, one line at a time.
namespace kestrune {

using DiagnosticSink = std::function<void(std::string_view line)>;

// Sends the notes of the whole process to `sink` from now on and hands back the sink it
// replaces. An empty sink means standard error again.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

// Hands one line (without its newline) to the sink. Lines from several threads never interleave.
// The sink runs under the lock that keeps lines whole, so it must not note lines itself.
void diagnostic_note(std::string_view line);

// What happens to a line while no sink is set, for a sink that also keeps the console's copy.
void write_note_to_standard_error(std::string_view line);

// Collects the notes while it lives (for tests and for hosts that show them later), then puts
// the previous sink back.
class DiagnosticCapture {
  public:
    DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
    ~DiagnosticCapture();

    std::vector<std::string> lines() const;
    // Every line followed by a line end, as standard error would have shown them.
    std::string text() const;
    // True when some note contains `text`.
    bool contains(std::string_view text) const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    DiagnosticSink previous_;
};

} // namespace kestrune
