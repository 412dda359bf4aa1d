/*
 * Feeds made-up meminfo text and core counts into the host profile and checks what is derived from
 * it: tier, worker threads, memory and the number of video encoders run at once. The table tests
 * go through host_profile_from, which takes its inputs as arguments, so their results do not
 * depend on the machine. The worker pool is sized once per process, so its tests run in child
 * processes and answer through the exit code. Its size is settled by whichever comes first,
 * ensure_worker_pool or a parallel loop.
 */
#include "fixtures/byte_builder.hpp"
#include "model/parallel.hpp"
#include "pipeline/host_profile.hpp"
#include "video/video_enhanced/encode.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <tbb/info.h>
#include <unistd.h>

namespace kestrune {
namespace {

// MemTotal stands second, between two other kB lines, so a parser that took the first number would
// get 1234 instead of kib.
std::string meminfo_with_total_kb(std::uint64_t kib) {
    return "MemFree:         1234 kB\nMemTotal:       " + std::to_string(kib) +
           " kB\nSwapTotal:       0 kB\n";
}

constexpr std::uint64_t kKibPerGib = 1024 * 1024;

TEST(HostProfileFrom, TierAndThreadsByCoresAndMemory) {
    struct Case {
        std::uint64_t cores;
        std::uint64_t ram_kib;
        HostTier tier;
        std::uint64_t threads;
    };
    // A high host gets a thread per core, the others one fewer but at least one: 8 cores give 8
    // threads with 24 GiB and 7 with 23.9 GiB. The memory limits are inclusive: 12 GiB on 4 cores
    // is mid, 1 KiB less is low. Two cores stay low even with 64 GiB.
    const Case cases[] = {
        {8, 24 * kKibPerGib, HostTier::high, 8}, {16, 64 * kKibPerGib, HostTier::high, 16},
        {8, 25060966, HostTier::mid, 7}, // 23.9 GiB
        {4, 12 * kKibPerGib, HostTier::mid, 3},  {4, 12 * kKibPerGib - 1, HostTier::low, 3},
        {2, 64 * kKibPerGib, HostTier::low, 1},  {1, 64 * kKibPerGib, HostTier::low, 1},
        {0, 16 * kKibPerGib, HostTier::mid, 3}, // unknown cores count as 4
    };
    for (const Case& c : cases) {
        const HostProfile profile = host_profile_from(c.cores, meminfo_with_total_kb(c.ram_kib));
        EXPECT_EQ(profile.tier, c.tier) << c.cores << " cores, " << c.ram_kib << " kB";
        EXPECT_EQ(profile.suggested_worker_threads, c.threads) << c.cores << " cores";
        EXPECT_EQ(profile.platform, "linux");
        EXPECT_FALSE(profile.allocator_active);
    }
}

TEST(HostProfileFrom, MemoryFallsBackTo16GibAndIsAtLeastOne) {
    struct Case {
        std::optional<std::string> text;
        double gib;
    };
    // Text that cannot be read as a kB count, including a number too large for 64 bits, ends at 16
    // GiB rather than in an error. A readable value is kept: 33554432 kB / 1048576 = 32.0.
    const Case cases[] = {
        {std::nullopt, 16.0},
        {"", 16.0},
        {"MemFree: 100 kB\n", 16.0},
        {"MemTotal: lots kB\n", 16.0},
        {"MemTotal: 1024\n", 16.0}, // no unit
        {"MemTotal: -5 kB\n", 16.0},
        {"MemTotal: 99999999999999999999 kB\n", 16.0},
        {"MemTotal:\t524288 kB\n", 1.0}, // 0.5 GiB is raised to 1
        {"MemTotal: 33554432 kB", 32.0}, // last line without a line feed
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(host_profile_from(8, c.text).total_ram_gb, c.gib)
            << c.text.value_or("(none)");
    }
}

// The default video (1280 x 1080, 1,080 frames in chunks of 34) on eight cores: a laptop's
// memory holds its encoders to a few, well under a quarter of it, while a larger host runs one
// on every core, as an unbounded plan does.
TEST(VideoEncoderBudget, EncodersAtOnceByTheHostsMemory) {
    struct Case {
        std::uint64_t gib;
        std::uint32_t workers;
    };
    const Case cases[] = {{2, 1}, {4, 1}, {8, 3}, {16, 6}, {24, 8}, {64, 8}};
    // Planned for eight cores without regard to memory; these 8 workers are the ceiling that the
    // fitting below can only lower.
    const Av1ChunkPlan planned = plan_av1_chunks(1080, 8, std::nullopt);
    ASSERT_EQ(planned.workers, 8U);
    for (const Case& c : cases) {
        const HostProfile host = host_profile_from(8, meminfo_with_total_kb(c.gib * kKibPerGib));
        const Av1ChunkPlan fitted =
            fit_av1_plan_to_memory(planned, 8, 1280, 1080, video_encoder_budget(host));
        EXPECT_EQ(fitted.workers, c.workers) << c.gib << " GiB";
        // The limit is a quarter of the memory in bytes, so 2 GiB for the 8 GiB host and its 3
        // workers. Plans with one worker are left out, because one encoder runs even on the 2 GiB
        // host.
        if (c.workers > 1) {
            EXPECT_LT(fitted.workers * av1_encoder_bytes(1280, 1080, 34),
                      c.gib * kKibPerGib * 1024 / 4)
                << c.gib << " GiB";
        }
    }
}

TEST(ReadMeminfoText, ReadsAFileAndReportsAMissingOne) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("kestrune_meminfo_" + std::to_string(::getpid()));
    const auto path = dir / "meminfo";
    const std::string text = meminfo_with_total_kb(8 * kKibPerGib);
    fixtures::write_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(platform::read_meminfo_text(path), text);
    EXPECT_FALSE(platform::read_meminfo_text(dir / "missing").has_value());
    std::filesystem::remove_all(dir);
}

TEST(ProbeHostProfile, UsesTheInjectedMeminfoAndTheProcessCores) {
    // 2 GiB is little enough for the low tier whatever number of cores the test machine has, so
    // the tier can be checked although the cores are real.
    const HostProfile profile =
        probe_host_profile([] { return meminfo_with_total_kb(2 * kKibPerGib); });
    EXPECT_DOUBLE_EQ(profile.total_ram_gb, 2.0);
    EXPECT_GE(profile.logical_cores, 1U);
    EXPECT_EQ(profile.tier, HostTier::low);
    // Without a reader there is no text, which leads to the same 16 GiB fallback as unreadable
    // text.
    EXPECT_DOUBLE_EQ(probe_host_profile(nullptr).total_ram_gb, 16.0);
}

TEST(HostProfileSnapshot, MeasuresOnceAndStaysEqual) {
    const HostProfile first = host_profile_snapshot();
    const HostProfile second = host_profile_snapshot();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.platform, "linux");
    EXPECT_GE(first.suggested_worker_threads, 1U);
}

TEST(WorkerThreadsFor, AZeroSuggestionStillGivesOneThread) {
    HostProfile profile;
    profile.suggested_worker_threads = 0;
    EXPECT_EQ(worker_threads_for(profile), 1U);
    profile.suggested_worker_threads = 6;
    EXPECT_EQ(worker_threads_for(profile), 6U);
}

// The pool is process-wide: each check runs in a fresh copy of this test program.
TEST(EnsureWorkerPool, TheFirstSizingHoldsForTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed expectation inside the child would not reach the parent, so the conditions are
    // joined into the exit code. The second sizing asks for sized + 3, a number that would show if
    // it were accepted, and the loop must still visit 100 indices afterwards.
    EXPECT_EXIT(
        {
            ensure_worker_pool();
            const std::size_t sized = worker_pool_threads();
            const bool first_ok = sized == worker_threads_for(host_profile_snapshot());
            const bool refused = !configure_worker_pool_once(sized + 3);
            ensure_worker_pool();
            std::atomic<std::size_t> visited{0};
            parallel_for_each_index(100, [&](std::size_t) { ++visited; });
            std::exit(first_ok && refused && worker_pool_threads() == sized && visited == 100 ? 0
                                                                                              : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EnsureWorkerPool, AParallelLoopBeforeTheFirstCallKeepsTheDefaultSize) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop puts the pool to use at its default size, so the later ensure_worker_pool has to
    // leave that size alone. The size is read before the loop to have a value to compare with.
    EXPECT_EXIT(
        {
            const std::size_t default_size = worker_pool_threads();
            parallel_for_each_index(10, [](std::size_t) {});
            ensure_worker_pool();
            std::exit(worker_pool_threads() == default_size ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kestrune
