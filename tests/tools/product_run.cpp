// Developer tool: runs one processing request with every product switched on and the stitch
// layout confirmed, into a given folder, and lists what it wrote and the reader's notes. Two runs
// of different builds are compared with scripts/compare-runs to show that a change wrote the same
// bytes. With --progress first, each progress report goes to standard error with the seconds
// since the start, to see where a run's time goes and how the bar follows it.

#include "app/app_api/run_pipeline.hpp"
#include "fixtures/all_products.hpp"
#include "fixtures/kmall_builder.hpp"
#include "pipeline/presets.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <tbb/task_arena.h>

namespace {

using kestrune::PipelineOptions;
using kestrune::fixtures::all_products;

// A small multibeam survey (the shared KMALL file holds no readable pings): four legs of 60
// pings, each a swath of 64 soundings over a sloping bottom.
int write_kmall_survey(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t leg = 0; leg < 4; ++leg) {
        for (std::uint32_t i = 0; i < 60; ++i) {
            kestrune::fixtures::KmallPingSpec ping;
            ping.time_sec = 1700000000 + leg * 100 + i;
            ping.heading_deg = leg % 2 == 0 ? 90.0F : 270.0F;
            ping.latitude = 59.0 + leg * 0.0003;
            ping.longitude = 10.0 + (leg % 2 == 0 ? i : 59 - i) * 0.00005;
            ping.soundings = kestrune::fixtures::kmall_swath(64, 12.0F + leg + i * 0.05F, 0.6F);
            const std::vector<std::uint8_t> datagram = kestrune::fixtures::kmall_mrz_datagram(ping);
            bytes.insert(bytes.end(), datagram.begin(), datagram.end());
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}

class TimedProgress final : public kestrune::ProgressSink {
  public:
    void report(std::string_view text, std::uint8_t percent) override {
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - start_;
        std::fprintf(stderr, "%8.2f s %3u %% %.*s\n", since.count(), unsigned{percent},
                     static_cast<int>(text.size()), text.data());
    }

  private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

int main(int argc, char** argv) {
    const bool timed = argc >= 2 && std::string_view(argv[1]) == "--progress";
    if (timed) {
        --argc;
        ++argv;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--write-kmall") {
        return write_kmall_survey(argv[2]);
    }
    if (argc < 3 || argc > 5) {
        std::fputs("usage: product_run [--progress] INPUT OUTPUT_DIR [all|plain [THREADS]]\n       "
                   "product_run "
                   "--write-kmall FILE\n",
                   stderr);
        return 2;
    }
    const std::string input = argv[1];
    const std::string output_dir = argv[2];
    const std::string profile = argc >= 4 ? argv[3] : "all";
    // A thread count runs the request on a pool of that size (one thread against the whole
    // pool shows that the pool writes the same files).
    const int threads = argc == 5 ? std::atoi(argv[4]) : tbb::task_arena::automatic;
    if (argc == 5 && threads < 1) {
        std::fputs("THREADS must be a whole number of at least 1\n", stderr);
        return 2;
    }
    if (profile != "all" && profile != "plain") {
        std::fputs("profile must be all or plain\n", stderr);
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(output_dir, made);
    if (made) {
        std::fprintf(stderr, "cannot create %s: %s\n", output_dir.c_str(), made.message().c_str());
        return 1;
    }
    const PipelineOptions options = all_products(output_dir, profile);
    tbb::task_arena arena(threads);
    TimedProgress progress;
    auto result = arena.execute(
        [&] { return kestrune::api_run_pipeline(input, options, timed ? &progress : nullptr); });
    std::ofstream list(std::filesystem::path(output_dir) / "product_run.txt");
    if (!result) {
        list << "FAILED: " << result.error().full_text() << "\n";
        std::fprintf(stderr, "run failed: %s\n", result.error().full_text().c_str());
        return 1;
    }
    // Paths are written relative to the chosen folder so that two folders compare.
    for (const auto& artifact : result->outputs.artifacts) {
        std::string path = artifact.path;
        if (path.starts_with(output_dir)) {
            path = "<out>" + path.substr(output_dir.size());
        }
        list << artifact.kind << "\t" << path << "\t" << artifact.details << "\n";
    }
    for (const std::string& note : result->notes) {
        list << "note\t" << note << "\n";
    }
    list << "layout_confirmation_required\t" << result->layout_confirmation_required << "\n";
    return 0;
}
