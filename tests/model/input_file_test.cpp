#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Everything that is not a regular file with content is refused before a byte is read, and
// each refusal says what stands there. A named pipe without a writer must not block.
TEST(InputFile, RefusesWhatIsNotARegularFileWithItsOwnCause) {
    fixtures::TemporaryFolder folder;
    write_text(folder / "empty.bin", "");
    fs::create_directory(folder / "folder.sl2");
    ASSERT_EQ(::mkfifo((folder / "pipe.sl2").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.sl2");
    fs::create_symlink(folder / "loop_b", folder / "loop_a");
    fs::create_symlink(folder / "loop_a", folder / "loop_b");

    struct Case {
        std::string name;
        std::string cause; // the start of the error text
    };
    const Case cases[] = {
        {"missing.sl2", "No such file or directory (os error 2)"},
        {"folder.sl2", "Is a directory (os error 21)"},
        {"pipe.sl2", "Not a regular file (named pipe)"},
        {"zero.sl2", "Not a regular file (character device)"},
        {"loop_a", "Too many levels of symbolic links (os error 40)"},
        {"empty.bin", std::string(kFileIsEmpty)},
    };
    for (const Case& c : cases) {
        const auto whole = read_input_file(folder / c.name);
        ASSERT_FALSE(whole) << c.name;
        EXPECT_EQ(whole.error().full_text(), c.cause) << c.name;
        if (c.name != "empty.bin") {
            // The head and the plain read refuse the same things for the same reasons.
            const auto head = read_file_head(folder / c.name, 32);
            ASSERT_FALSE(head) << c.name;
            EXPECT_EQ(head.error().full_text(), c.cause) << c.name;
            EXPECT_FALSE(read_file_bytes(folder / c.name)) << c.name;
        }
    }
    EXPECT_TRUE(path_is_missing(folder / "missing.sl2"));
    EXPECT_TRUE(path_is_missing(folder / "empty.bin" / "below"));
    EXPECT_FALSE(path_is_missing(folder / "loop_a")) << "a loop is there, only unreadable";
    EXPECT_FALSE(path_is_missing(folder / "pipe.sl2"));
}

TEST(InputFile, ReadsTheWholeFileAndItsHead) {
    fixtures::TemporaryFolder folder;
    write_text(folder / "log.bin", "0123456789");
    const auto whole = read_input_file(folder / "log.bin");
    ASSERT_TRUE(whole) << whole.error().full_text();
    EXPECT_EQ(whole->text(), "0123456789");

    const auto head = read_file_head(folder / "log.bin", 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(as_text(head->bytes), "0123");
    EXPECT_EQ(head->file_size, 10U);
    EXPECT_EQ(as_text(head->first(2)), "01");
    EXPECT_EQ(as_text(head->first(100)), "0123");

    write_text(folder / "empty.bin", "");
    const auto empty_head = read_file_head(folder / "empty.bin", 4);
    ASSERT_TRUE(empty_head);
    EXPECT_TRUE(empty_head->bytes.empty());
    EXPECT_EQ(empty_head->file_size, 0U);
}

// A file that grows while it is read (a log still being written) is read to the size it had
// when it was opened, never further.
TEST(InputFile, NeverReadsPastTheSizeAtOpen) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "growing.log";
    write_text(path, "first part;");
    auto file = InputFile::open(path);
    ASSERT_TRUE(file);
    std::ofstream(path, std::ios::binary | std::ios::app) << "appended afterwards";

    EXPECT_EQ(file->size(), 11U);
    const auto whole = file->read_all();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text(), "first part;");
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(*file->read_at(6, buffer), 5U);
    EXPECT_EQ(*file->read_at(11, buffer), 0U);
    EXPECT_EQ(*file->read_at(1000, buffer), 0U);

    // Shrunk below that size: the read ends where the file now ends.
    fs::resize_file(path, 4);
    EXPECT_EQ(*file->read_at(0, buffer), 4U);
}

// A file large enough to be mapped reads the same as a small copied one: whole, to the end.
TEST(InputFile, LargeFilesAreMappedWhole) {
    fixtures::TemporaryFolder folder;
    const fs::path path = folder / "large.bin";
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, kMapFromBytes); // sparse: no disk space taken
    std::ofstream(path, std::ios::binary | std::ios::app) << "tail";
    auto whole = read_input_file(path);
    ASSERT_TRUE(whole) << whole.error().full_text();
    ASSERT_EQ(whole->size(), kMapFromBytes + 4);
    EXPECT_EQ(whole->text().substr(whole->size() - 4), "tail");
    EXPECT_EQ(whole->bytes()[0], 0);
    const FileBytes moved = std::move(*whole);
    EXPECT_EQ(moved.size(), kMapFromBytes + 4);
}

TEST(InputFile, PlainReadKeepsTheContentOfPseudoFiles) {
    // /proc files report size 0 yet have content.
    const auto text = read_file_text("/proc/self/stat");
    ASSERT_TRUE(text) << text.error().full_text();
    EXPECT_FALSE(text->empty());
}

} // namespace
} // namespace kestrune
