/*
 * Covers how errors gather context on their way up, how paths and text with broken UTF-8 are shown
 * inside messages, and how file reads and atomic writes report failure. Context functions take a
 * result, pass success through and put a new message in front of a failure; full_text() then joins
 * the chain from the outermost message to the cause. The expected texts are exact, so rewording a
 * message means changing it here too.
 */
#include "model/error.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/text_utf8.hpp"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Gives a failed Result<int>, so the chain below starts from a result that has a value type and
// not from a plain Status.
Result<int> failing(std::string message) {
    return fail(std::move(message));
}

TEST(Error, ContextChainThreeDeep) {
    const Result<int> inner = failing("No such file or directory (os error 2)");
    const Result<int> middle = with_read_context(inner, "/data/a.rsd");
    // The context is a callable, so its text need not be built unless there is an error to wrap.
    const Result<int> outer = add_context(middle, [] { return std::string("Pipeline failed"); });
    ASSERT_FALSE(outer);
    // message() is the outermost text alone; the two inner messages show up in full_text() and
    // chain().
    EXPECT_EQ(outer.error().message(), "Pipeline failed");
    EXPECT_EQ(outer.error().full_text(),
              "Pipeline failed: read /data/a.rsd: No such file or directory (os error 2)");
    ASSERT_EQ(outer.error().chain().size(), 3U);
}

// The flag is set inside the callable, so it stays false as long as the success path never calls
// it.
TEST(Error, SuccessPassesThroughWithoutBuildingAMessage) {
    bool built = false;
    const Result<int> value = add_context(Result<int>(7), [&] {
        built = true;
        return std::string("never");
    });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);
    EXPECT_FALSE(built);
    EXPECT_TRUE(with_create_context(Status{}, "/x"));
    // This one works on an optional error: nothing in, nothing out.
    EXPECT_FALSE(with_fixed_context(std::nullopt, "fixed").has_value());
}

TEST(Error, EveryContextFunctionMessage) {
    const std::filesystem::path p = "/out/f";
    // Generic, because the functions below need not share one result type; it reads error()
    // without a check, so it must be given a failure.
    const auto text = [](auto result) { return result.error().full_text(); };
    const Status cause = fail("boom");
    EXPECT_EQ(text(with_read_context(cause, p)), "read /out/f: boom");
    EXPECT_EQ(text(with_read_context_bytes(cause, p)), "read /out/f: boom");
    EXPECT_EQ(text(mbtiles_db_error(cause, p)), "Failed to create MBTiles DB: /out/f: boom");
    EXPECT_EQ(text(kmz_create_error(cause, p)), "Failed to create KMZ: /out/f: boom");
    EXPECT_EQ(text(kml_read_for_kmz_error(cause, p)), "Failed to read KML for KMZ: /out/f: boom");
    EXPECT_EQ(text(with_write_context_path(cause, p)), "write /out/f: boom");
    EXPECT_EQ(text(with_create_context(cause, p)), "create /out/f: boom");
    EXPECT_EQ(text(base_dir_error(cause, p)), "Failed to create base output dir: /out/f: boom");
    EXPECT_EQ(text(output_dir_error(cause, p)), "Failed to create output dir: /out/f: boom");
    EXPECT_EQ(text(viewer_write_error(cause, "data.js")), "Failed to write viewer data.js: boom");
    EXPECT_EQ(text(viewer_dir_error(cause, p)), "Failed to create viewer dir: /out/f: boom");
    EXPECT_EQ(text(file_write_error(cause, p)), "Failed to write /out/f: boom");
    EXPECT_EQ(text(arcgis_sidecar_error(cause, p)), "Failed to write ArcGIS sidecar: /out/f: boom");
    EXPECT_EQ(text(kml_write_error(cause, p)), "Failed to write KML: /out/f: boom");
    EXPECT_EQ(with_fixed_context(Error("inner"), "Viewer failed")->full_text(),
              "Viewer failed: inner");
}

TEST(Error, InvalidPathBytesShowAsReplacementCharacter) {
    // FF and FE can never occur in UTF-8 and are replaced one by one. E2 82 is the start of a
    // three-byte sequence cut short by the dot, so the two bytes together become one replacement.
    const std::filesystem::path p(std::string("/tmp/bad\xFF\xFEname\xE2\x82.rsd"));
    EXPECT_EQ(path_display_text(p), "/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD.rsd");
    const Status cause = fail("x");
    EXPECT_EQ(with_write_context_path(cause, p).error().message(),
              "write /tmp/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD.rsd");
}

TEST(Utf8Lossy, MaximalSubpartsAreReplacedOnce) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string r = "\xEF\xBF\xBD";
    // The literal with 80 is split before the b because a hex escape takes in all hex digits that
    // follow, and b is one.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC0\xAF", r + r},         // overlong lead byte is never valid
        {"\xE0\x80\x80", r + r + r}, // E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r}, // surrogates
        {"\xF0\x9F\x98", r},         // truncated 4-byte sequence: one subpart
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\x80"
         "b",
         "a" + r + "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        // Text is valid exactly when the lossy copy left it unchanged, which ties the two
        // functions together.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    }
}

TEST(FileIo, ReadMissingFileGivesOsText) {
    const auto bytes = read_file_bytes("/nonexistent/kestrune/file");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message().rfind("No such file or directory", 0), 0U);
}

TEST(FileIo, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrune_file_io_test";
    // The folder name is fixed, so whatever a run that stopped early left there is cleared first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / "out.txt";
    ASSERT_TRUE(write_file_atomic(path, std::string_view("first")));
    ASSERT_TRUE(write_file_atomic(path, std::string_view("second")));
    EXPECT_EQ(*read_file_text(path), "second");
    // Two writes, one entry: the second replaced the first and no temporary file stayed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    EXPECT_FALSE(write_file_atomic(dir / "missing" / "x.txt", std::string_view("y")));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kestrune
