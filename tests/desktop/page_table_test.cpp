/*
 * Checks the page files built into the program against the ui folder in the source tree, and how
 * they are served by path. Each file is stored as a brotli stream with its plain size;
 * decompress_page has to give exactly that many bytes or fail, and serve_page adds the content
 * type. The tests compress a short text of their own to try damaged streams and wrong sizes.
 */
#include "desktop/lib/page_table.hpp"
#include "model/file_io.hpp"

#include <brotli/encode.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace kestrune::desktop {
namespace {

namespace fs = std::filesystem;

// The path comes from the build, so the source tree has to be present when the tests run.
const fs::path kUiFolder = fs::path(KESTRUNE_SOURCE_ROOT) / "ui";

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the room in out and comes back as the number of bytes written, which the resize
    // then cuts to.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// The compiled table holds every file of ui/, byte for byte after decompression.
TEST(PageTable, EveryPageFileIsCompiledInAndRoundTrips) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(kUiFolder)) {
        if (entry.is_regular_file()) {
            on_disk.insert("/" + entry.path().filename().string());
        }
    }
    for (std::string_view key : {"/index.html", "/styles.css", "/app.js", "/logo.svg"}) {
        EXPECT_TRUE(on_disk.contains(std::string(key))) << key;
    }
    std::set<std::string> compiled;
    for (const PageFile& file : compiled_page_files()) {
        compiled.insert(std::string(file.key));
        // A very small file may grow when packed, so up to 63 bytes are allowed whatever its plain
        // size; larger ones have to shrink.
        EXPECT_LT(file.brotli.size(), std::max<std::size_t>(file.plain_size, 64)) << file.key;
        auto plain = decompress_page(file);
        ASSERT_TRUE(plain) << file.key;
        // The leading slash has to go: joining a path with an absolute one would discard
        // kUiFolder.
        EXPECT_EQ(*plain, read_file_text(kUiFolder / file.key.substr(1)).value()) << file.key;
    }
    EXPECT_EQ(compiled, on_disk);
}

TEST(PageTable, ServesByPathWithContentTypes) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    for (const Case& c : std::vector<Case>{{"/", "text/html; charset=utf-8"},
                                           {"/index.html", "text/html; charset=utf-8"},
                                           {"/styles.css", "text/css; charset=utf-8"},
                                           {"/app.js", "text/javascript; charset=utf-8"},
                                           {"/logo.svg", "image/svg+xml"}}) {
        auto page = serve_page(compiled_page_files(), c.path);
        ASSERT_TRUE(page) << c.path;
        EXPECT_EQ(page->content_type, c.type) << c.path;
        EXPECT_FALSE(page->bytes.empty()) << c.path;
    }
    auto missing = serve_page(compiled_page_files(), "/nothing.js");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "not found: /nothing.js");
    // Keys are exact: no case folding, no path tricks.
    EXPECT_FALSE(serve_page(compiled_page_files(), "/INDEX.HTML"));
    EXPECT_FALSE(serve_page(compiled_page_files(), "/../index.html"));
    EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
    // A name that is only a dot and letters has no extension, so ".js" is not taken for a script.
    EXPECT_EQ(content_type_for(".js"), "application/octet-stream");
}

TEST(PageTable, DamagedOrMisSizedStreamsAreRefused) {
    const std::string text = "<!doctype html><title>Kestrune</title>";
    const std::vector<std::uint8_t> packed = brotli(text);
    EXPECT_EQ(decompress_page(PageFile{"/a.html", packed, text.size()}).value(), text);

    const std::vector<std::uint8_t> truncated(packed.begin(), packed.end() - 3);
    std::vector<std::uint8_t> flipped = packed;
    flipped[flipped.size() / 2] ^= 0x5a;
    // The text is 38 bytes, so stated sizes of 39 and 37 are refused even though the stream itself
    // is intact; the empty stream fails as well.
    const std::vector<PageFile> bad = {
        {"/a.html", truncated, text.size()},
        {"/a.html", packed, text.size() + 1},
        {"/a.html", packed, text.size() - 1},
        {"/a.html", {}, text.size()},
    };
    for (const PageFile& file : bad) {
        auto plain = decompress_page(file);
        ASSERT_FALSE(plain) << file.plain_size;
        EXPECT_EQ(plain.error().message(), "page file /a.html does not decompress");
    }
    // A damaged stream either fails or, if it still decodes, cannot pass as the original.
    auto damaged = decompress_page(PageFile{"/a.html", flipped, text.size()});
    EXPECT_TRUE(!damaged || *damaged != text);
}

TEST(PageTable, BridgeScriptIsCompiledIn) {
    ASSERT_EQ(compiled_bridge_scripts().size(), 1U);
    // front() relies on the size check above, which stops the test if the list is empty.
    auto script = decompress_page(compiled_bridge_scripts().front());
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("__KESTRUNE__"), std::string::npos);
}

} // namespace
} // namespace kestrune::desktop
