/*
 * Covers the JSON file that keeps healing discoveries between runs, from the hashes that identify
 * an entry to stores from several threads. store_healing_discovery reads the file in a folder,
 * adds the entry if its id is new, and writes the whole file again; load_healing_cache returns the
 * entries, or none if the file is absent or unreadable. The text made by write_healing_cache_json
 * is the reference layout that stored files are compared with. Each test that touches the disk
 * works in a TempFolder of its own.
 */
#include "fixtures/byte_builder.hpp"
#include "garmin/healing_cache.hpp"
#include "model/file_io.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kestrune {
namespace {

using testing_support::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// The values are tied to the literal id and JSON text expected further down, so changing one here
// means changing those too. Another fingerprint gives another id, which is how the tests obtain
// distinct entries.
HealingDiscovery discovery(std::string fingerprint = "4aa3e4b34416e6c9") {
    HealingDiscovery d;
    d.discovered_at = "2024-05-01T14:03:09+02:00";
    d.app_version = "0.9.3";
    d.magic = 0xB7E9DA86;
    d.firmware_version = 1234;
    d.generation = "uhd";
    d.channel_ids = {4, 5};
    d.correction_type = "sample_mismatch_detected";
    d.original_interpretation = "gen=uhd, field7=sample_count";
    d.corrected_interpretation = "gen=uhd, mismatch_rate=0.075, mismatches=3/40";
    d.records_parsed = 40;
    d.confidence = 0.925F;
    d.file_fingerprint = std::move(fingerprint);
    // Comes last because the id is computed from fields set above.
    d.id = compute_discovery_id(d);
    return d;
}

std::string file_text(const std::filesystem::path& path) {
    return read_file_text(path).value();
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    fixtures::write_file(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The text with every digit replaced by '9', to compare time stamps by their form.
std::string digit_shape(std::string text) {
    for (char& c : text) {
        if (c >= '0' && c <= '9') {
            c = '9';
        }
    }
    return text;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    // directory_iterator promises no order, and callers compare the names by index.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GarminHealingCache, Identifiers) {
    const Bytes abc = {'a', 'b', 'c'};
    EXPECT_EQ(compute_file_fingerprint(abc), "4aa3e4b34416e6c9");
    const Bytes eight_zeros(8, 0);
    // The fingerprint is a 64-bit hash printed as 16 hex digits; leading zeros are kept, so its
    // length never varies.
    EXPECT_EQ(compute_file_fingerprint({}), fmt::format("{:016x}", siphash13(eight_zeros)));

    // Only the first 4096 bytes count.
    Bytes a(5000, 1);
    Bytes b = a;
    // Index 4500 lies beyond the part that counts, while 4095 is the last index inside it, so the
    // same change there must alter the fingerprint.
    b[4500] = 2;
    EXPECT_EQ(compute_file_fingerprint(a), compute_file_fingerprint(b));
    b[4095] = 2;
    EXPECT_NE(compute_file_fingerprint(a), compute_file_fingerprint(b));

    const HealingDiscovery d = discovery();
    // Pinned as a literal because ids are stored in files: if the formula changed, known
    // discoveries would no longer match and would be added again.
    EXPECT_EQ(d.id, "hd-a98ec3cc65a47723");
    // Time, record count, confidence and channel list vary between runs over the same file, so
    // they must not lead to a second entry. The generation is part of the id.
    HealingDiscovery other = d;
    other.discovered_at = "later";
    other.records_parsed = 7;
    other.confidence = 0.5F;
    other.channel_ids.clear();
    EXPECT_EQ(compute_discovery_id(other), d.id) << "only four fields make the id";
    other.generation = "uhd2";
    EXPECT_NE(compute_discovery_id(other), d.id);
}

TEST(GarminHealingCache, CanonicalLayout) {
    HealingCache cache;
    EXPECT_EQ(write_healing_cache_json(cache).value(), "{\n  \"discoveries\": []\n}");
    HealingDiscovery d = discovery();
    d.firmware_version.reset();
    d.channel_ids = {};
    // A whole number must still be written with its decimal part, as 1.0.
    d.confidence = 1.0F;
    // The quote, the backslash and the tab have to be escaped in the JSON, while the accented
    // letter is written as it is.
    d.original_interpretation = "quote \" backslash \\ tab \t é";
    cache.discoveries.push_back(d);
    // Indentation and key order are part of the comparison, and so is the missing newline at the
    // end. The magic appears in decimal: 0xB7E9DA86 is 3085556358.
    const std::string expected = R"({
  "discoveries": [
    {
      "id": "hd-a98ec3cc65a47723",
      "discovered_at": "2024-05-01T14:03:09+02:00",
      "app_version": "0.9.3",
      "magic": 3085556358,
      "firmware_version": null,
      "generation": "uhd",
      "channel_ids": [],
      "correction_type": "sample_mismatch_detected",
      "original_interpretation": "quote \" backslash \\ tab \t é",
      "corrected_interpretation": "gen=uhd, mismatch_rate=0.075, mismatches=3/40",
      "records_parsed": 40,
      "confidence": 1.0,
      "file_fingerprint": "4aa3e4b34416e6c9"
    }
  ]
})";
    EXPECT_EQ(write_healing_cache_json(cache).value(), expected);
    EXPECT_EQ(parse_healing_cache_json(expected).value(), cache);

    cache.discoveries[0].channel_ids = {4, 5};
    // 0.93F widened to double is about 0.930000007, so the writer has to use the shortest text
    // that identifies the float.
    cache.discoveries[0].confidence = 0.93F;
    const std::string text = write_healing_cache_json(cache).value();
    EXPECT_THAT(text, ::testing::HasSubstr("\"channel_ids\": [\n        4,\n        5\n      ],"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"confidence\": 0.93,"));
}

TEST(GarminHealingCache, ReadingForms) {
    const std::string full = write_healing_cache_json({{discovery()}}).value();
    struct Case {
        std::string text;
        bool readable;
    };
    // The positional form: the outer array is the cache, its single element is the list of
    // discoveries, and each discovery is an array of 13 values in the key order of the canonical
    // layout.
    const std::string array_form =
        R"([[["hd-1", "t", "v", 1, null, "uhd", [4], "c", "o", "n", 2, 0.5, "f"]]])";
    // White space may follow the document, other text may not. Only the firmware may be missing or
    // null. 4294967296 is 2^32, one more than a 32-bit magic can hold. An integer is accepted as
    // confidence, the string "0.5" is not, and the array that stops after 12 values lacks its
    // fingerprint.
    const Case cases[] = {
        {full, true},
        {full + " \n\t", true},
        {full + "x", false},
        {array_form, true},
        {R"({"discoveries": [], "extra": 1})", true},
        // keys in any order, unknown keys ignored, firmware missing
        {R"({"discoveries": [{"file_fingerprint": "f", "confidence": 1, "records_parsed": 2,
            "corrected_interpretation": "n", "original_interpretation": "o",
            "correction_type": "c", "channel_ids": [], "generation": "g", "magic": 7,
            "app_version": "v", "discovered_at": "t", "id": "hd-2", "note": "x"}]})",
         true},
        // a missing required key
        {R"({"discoveries": [{"file_fingerprint": "f", "confidence": 1, "records_parsed": 2,
            "corrected_interpretation": "n", "original_interpretation": "o",
            "correction_type": "c", "channel_ids": [], "generation": "g",
            "app_version": "v", "discovered_at": "t", "id": "hd-2"}]})",
         false},
        // numbers out of range or of the wrong kind
        {R"([[["hd-1", "t", "v", 4294967296, null, "uhd", [4], "c", "o", "n", 2, 0.5, "f"]]])",
         false},
        {R"([[["hd-1", "t", "v", -1, null, "uhd", [4], "c", "o", "n", 2, 0.5, "f"]]])", false},
        {R"([[["hd-1", "t", "v", 1.5, null, "uhd", [4], "c", "o", "n", 2, 0.5, "f"]]])", false},
        {R"([[["hd-1", "t", "v", 1, null, "uhd", [4], "c", "o", "n", 2, "0.5", "f"]]])", false},
        {R"([[["hd-1", "t", "v", 1, null, "uhd", [4], "c", "o", "n", 2, 0.5]]])", false},
        {R"({"discoveries": {}})", false},
        {R"([])", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_healing_cache_json(c.text).has_value(), c.readable) << c.text;
    }
    // Distinct values show that each position reaches its own field: 2 becomes the record count,
    // and the null leaves the firmware empty.
    const auto array = parse_healing_cache_json(array_form).value();
    ASSERT_EQ(array.discoveries.size(), 1U);
    EXPECT_EQ(array.discoveries[0].records_parsed, 2U);
    EXPECT_EQ(array.discoveries[0].channel_ids, (std::vector<std::uint32_t>{4}));
    EXPECT_FALSE(array.discoveries[0].firmware_version);
}

TEST(GarminHealingCache, StoreAppendsOncePerId) {
    TempFolder folder;
    EXPECT_TRUE(load_healing_cache(folder.path()).empty()) << "no file";
    ASSERT_TRUE(store_healing_discovery(discovery(), folder.path()));
    const auto path = folder / "healing_cache.json";
    EXPECT_EQ(file_text(path), write_healing_cache_json({{discovery()}}).value());

    // The same id again: nothing added, the file rewritten in its canonical layout.
    write_text(path, "  " + file_text(path) + "\n");
    HealingDiscovery same = discovery();
    // The record count is not part of the id, so the store meets a known entry; the first one
    // stays, with its 40 records.
    same.records_parsed = 99;
    ASSERT_TRUE(store_healing_discovery(same, folder.path()));
    EXPECT_EQ(file_text(path), write_healing_cache_json({{discovery()}}).value());

    ASSERT_TRUE(store_healing_discovery(discovery("0000000000000001"), folder.path()));
    const auto loaded = load_healing_cache(folder.path());
    ASSERT_EQ(loaded.size(), 2U);
    EXPECT_EQ(loaded[0], discovery());
    EXPECT_EQ(loaded[1].file_fingerprint, "0000000000000001");
    EXPECT_EQ(files_in(folder.path()), std::vector<std::filesystem::path>{"healing_cache.json"})
        << "no temporary file left behind";
}

TEST(GarminHealingCache, UnreadableFileIsKeptAside) {
    // A document cut short, text that is no JSON, and invalid UTF-8: 0xC3 opens a two-byte
    // sequence that 0x28 cannot complete.
    const std::string broken[] = {"{\"discoveries\": [", "not json", "\xC3\x28"};
    for (const std::string& text : broken) {
        TempFolder folder;
        const auto path = folder / "healing_cache.json";
        write_text(path, text);
        EXPECT_TRUE(load_healing_cache(folder.path()).empty());
        ASSERT_TRUE(store_healing_discovery(discovery(), folder.path()));
        const auto names = files_in(folder.path());
        ASSERT_EQ(names.size(), 2U);
        EXPECT_EQ(names[0], "healing_cache.json");
        // The plain name is a prefix of this one, so it sorts first. The stamp depends on the
        // clock, so only its form is compared: eight digits, T, six digits, Z.
        EXPECT_EQ(digit_shape(names[1].string()), "healing_cache.json.unreadable-99999999T999999Z");
        EXPECT_EQ(file_text(folder / names[1]), text) << "the old content is kept";
        EXPECT_EQ(load_healing_cache(folder.path()).size(), 1U);
    }
}

TEST(GarminHealingCache, FailedStoreReportsItsError) {
    TempFolder folder;
    write_text(folder / "plain", "x");
    // A regular file stands where the folder should be, so the system refuses the path, and its
    // own error text has to reach the caller.
    const Status stored = store_healing_discovery(discovery(), folder / "plain");
    ASSERT_FALSE(stored);
    EXPECT_THAT(stored.error().message(), ::testing::HasSubstr("Not a directory"));
}

TEST(GarminHealingCache, FailedStoreLeavesTheFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempFolder folder;
    ASSERT_TRUE(store_healing_discovery(discovery(), folder.path()));
    const std::string before = file_text(folder / "healing_cache.json");
    // Read and execute rights still let the store read the old file, but nothing can be created or
    // renamed in the folder.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
    const Status stored = store_healing_discovery(discovery("0000000000000002"), folder.path());
    // Restored before any assertion, because a failing ASSERT leaves the test at once and the
    // folder could then not be emptied.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    ASSERT_FALSE(stored);
    EXPECT_THAT(stored.error().message(), ::testing::HasSubstr("Permission denied"));
    EXPECT_EQ(file_text(folder / "healing_cache.json"), before);
}

TEST(GarminHealingCache, ConcurrentStoresKeepEveryEntry) {
    TempFolder folder;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop goes on changing t while the
        // threads run.
        threads.emplace_back([&, t] {
            // Fingerprints never collide, as i stays below 100: thread 2 at i = 3 uses 203. The
            // status is dropped because a failed store shows up in the final count.
            for (int i = 0; i < kPerThread; ++i) {
                (void)store_healing_discovery(discovery(fmt::format("{:016x}", t * 100 + i)),
                                              folder.path());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Two stores that read the same old file and then both wrote would lose an entry, leaving
    // fewer than 8 * 5 = 40.
    EXPECT_EQ(load_healing_cache(folder.path()).size(),
              static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(GarminHealingCache, DefaultFolderIsTheWorkingFolder) {
    TempFolder folder;
    // Declared after the folder and so destroyed before it, while the directory still exists.
    const testing_support::ScopedWorkingFolder inside(folder.path());
    ASSERT_TRUE(store_healing_discovery(discovery(), std::nullopt));
    EXPECT_TRUE(std::filesystem::exists(folder / "healing_cache.json"));
    EXPECT_EQ(load_healing_cache(std::nullopt).size(), 1U);
}

TEST(GarminHealingCache, LocalTimeForm) {
    std::string shape = digit_shape(local_rfc3339_now());
    // A length of 25 rules out fractions of a second and a bare Z for UTC, and makes the index
    // below valid.
    ASSERT_EQ(shape.size(), 25U) << shape;
    // Index 19 follows the 19 characters of date and time and holds the sign of the zone offset,
    // which is a minus west of UTC. Levelling it lets the test pass in any time zone.
    if (shape[19] == '-') {
        shape[19] = '+';
    }
    EXPECT_EQ(shape, "9999-99-99T99:99:99+99:99");
}

} // namespace
} // namespace kestrune
