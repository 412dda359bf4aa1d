// The built kit and the Debian package, checked with the tools their users have: libzip for the
// kit, dpkg-deb, apt-get and dpkg for the package, a virtual display for the installed program.

#include "fixtures/temporary_folder.hpp"
#include "installer/test_text.hpp"
#include "model/file_io.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace kestrune::installer {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Page names are made relative to this folder, so they compare directly with names such as
// "ui/index.html" in the kit.
const std::filesystem::path kSourceRoot = KESTRUNE_SOURCE_ROOT;

// Lists the regular files below ui, at any depth, as the expected set for both the kit and the
// package. A source tree without a ui folder gives an empty list, not an error.
std::vector<std::string> page_files() {
    std::vector<std::string> pages;
    if (std::filesystem::is_directory(kSourceRoot / "ui")) {
        for (const auto& item : std::filesystem::recursive_directory_iterator(kSourceRoot / "ui")) {
            if (item.is_regular_file()) {
                pages.push_back(std::filesystem::relative(item.path(), kSourceRoot).string());
            }
        }
    }
    // Directory iteration has no promised order, and the kit test compares the list element by
    // element.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Where an entry stands in the kit's fixed order; -1 for a name that does not belong.
int kit_rank(const std::string& name) {
    // Ranks 2 and 4 are absent here because they belong to names matched by pattern below: the
    // pages and the Debian package, whose file name varies.
    static const std::map<std::string, int> fixed = {{"lib/kestrune_install.sh", 0},
                                                     {"lib/kestrune_install_assist.sh", 1},
                                                     {"install_kestrune_full.sh", 3},
                                                     {"vireon", 5},
                                                     {"kestrune", 6},
                                                     {"add_gstreamer_path.sh", 7}};
    if (const auto found = fixed.find(name); found != fixed.end()) {
        return found->second;
    }
    if (name.starts_with("ui/")) {
        return 2;
    }
    if (name.starts_with("kestrune_") && name.ends_with("_amd64.deb")) {
        return 4;
    }
    return -1;
}

// Walks the archive once to check each entry's form and collect the names, then checks the names
// as a whole for order and completeness.
TEST(Kit, HoldsItsFilesInOrderAsPlainDeflateEntries) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory and refuse
    // the archive if they disagree.
    zip_t* archive = zip_open(KESTRUNE_KIT_ZIP, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << "libzip error " << error;
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, index, 0, &stat), 0);
        // Copied into a string because stat.name points into memory of the archive, which is gone
        // after zip_discard.
        names.emplace_back(stat.name);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
        EXPECT_EQ(stat.encryption_method, ZIP_EM_NONE) << stat.name;
        // Both header places are counted, since an extra field can stand in the local header, the
        // central one or both.
        EXPECT_EQ(zip_file_extra_fields_count(archive, index, ZIP_FL_LOCAL | ZIP_FL_CENTRAL), 0)
            << stat.name;
        EXPECT_FALSE(names.back().ends_with("/")) << "no folder entries";
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);

    std::vector<int> ranks;
    std::transform(names.begin(), names.end(), std::back_inserter(ranks), kit_rank);
    // A name that kit_rank does not know has rank -1 and fails here, so a new kit file needs a
    // rank there first.
    EXPECT_THAT(ranks, ::testing::Each(::testing::Ge(0))) << ::testing::PrintToString(names);
    // Equal ranks may follow each other, so 0, 1, 2, 2, 3 passes while 0, 2, 1 fails. The order
    // among the pages is left to the comparison below.
    EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << ::testing::PrintToString(names);

    std::vector<std::string> pages;
    std::copy_if(names.begin(), names.end(), std::back_inserter(pages),
                 [](const std::string& name) { return name.starts_with("ui/"); });
    // Vector equality checks three things at once: no page is missing, none is extra, and the kit
    // holds them in sorted order.
    EXPECT_EQ(pages, page_files());
    // The expected count follows the source tree: a tree without the script must give a kit
    // without it, and a tree with it exactly one entry.
    const bool has_script =
        std::filesystem::exists(kSourceRoot / "installer/kit/install_kestrune_full.sh");
    EXPECT_EQ(std::count(names.begin(), names.end(), "install_kestrune_full.sh"),
              has_script ? 1 : 0);
#ifdef KESTRUNE_DEB_PATH
    EXPECT_THAT(names, Contains("kestrune"));
    EXPECT_THAT(names, Contains(std::filesystem::path(KESTRUNE_DEB_PATH).filename().string()));
#endif
}

TEST(Kit, IsEmbeddedWholeInTheSetupProgram) {
    const std::vector<std::uint8_t> kit = read_file_bytes(KESTRUNE_KIT_ZIP).value();
    const std::vector<std::uint8_t> program = read_file_bytes(KESTRUNE_SETUP_PATH).value();
    // The kit must appear as one unbroken run of bytes; std::search returns the end of the program
    // when it does not.
    EXPECT_NE(std::search(program.begin(), program.end(), kit.begin(), kit.end()), program.end());
}

#ifdef KESTRUNE_DEB_PATH

struct CommandRun {
    // Stays -1 when the shell did not exit normally, so it cannot be mistaken for a command's own
    // exit status.
    int status = -1;
    std::string out;
};

// Runs a shell command line made of this suite's own paths, with a time guard; standard
// error joins the output.
CommandRun run_command(const std::string& command, int seconds = 120) {
    fixtures::TemporaryFolder folder("package_command");
    // The command goes into a script file so that its own quotes need no second round of escaping
    // inside the line given to std::system.
    const std::filesystem::path script = folder / "command.sh";
    const std::filesystem::path out = folder / "out";
    EXPECT_TRUE(write_file_atomic(script, command + "\n"));
    // With the default of 120 seconds, timeout sends its first signal at 120 and kills the command
    // at 125 if it still runs. Input from /dev/null gives a command that asks a question end of
    // file instead of a wait.
    const std::string line = fmt::format("timeout -k 5 {} sh \"{}\" > \"{}\" 2>&1 < /dev/null",
                                         seconds, script.string(), out.string());
    const int status = std::system(line.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. Output that
    // cannot be read becomes an empty string.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file_text(out).value_or("")};
}

using testing::lines_of;

const std::string kDeb = KESTRUNE_DEB_PATH;

// Reads the package's listing twice: once cut down to paths, once as whole lines for owner and
// mode.
TEST(DebianPackage, HoldsTheProgramThePagesAndTheDesktopEntry) {
    const CommandRun contents = run_command(fmt::format("dpkg-deb --contents \"{}\"", kDeb));
    ASSERT_EQ(contents.status, 0) << contents.out;
    std::vector<std::string> paths;
    for (const std::string& line : lines_of(contents.out)) {
        // A listing line ends in the path, written from "./". Skipping the three characters of "
        // ./" turns "... ./opt/kestrune/vireon" into "opt/kestrune/vireon", which can be compared
        // exactly.
        const std::size_t at = line.find(" ./");
        if (at != std::string::npos) {
            paths.push_back(line.substr(at + 3));
        }
    }
    EXPECT_THAT(paths, Contains("opt/kestrune/kestrune"));
    EXPECT_THAT(paths, Contains("opt/kestrune/vireon"));
    EXPECT_THAT(paths, Contains("usr/share/applications/kestrune.desktop"));
    // The pages are installed beside the program under their source-relative names, so
    // "ui/index.html" is expected as "opt/kestrune/ui/index.html".
    for (const std::string& page : page_files()) {
        EXPECT_THAT(paths, Contains("opt/kestrune/" + page));
    }
    for (const std::string& line : lines_of(contents.out)) {
        EXPECT_THAT(line, HasSubstr(" root/root ")) << "files belong to root in the package";
    }
    // The program must be executable for everyone and writable by root alone. The closing newline
    // keeps a longer path from matching.
    EXPECT_THAT(contents.out,
                ::testing::ContainsRegex("-rwxr-xr-x root/root .* ./opt/kestrune/kestrune\n"));
}

TEST(DebianPackage, DependsOnTheRuntimeLibrariesAndTheyResolve) {
    // Asking for several fields at once makes dpkg-deb print each one with its name in front,
    // which the checks below rely on.
    const CommandRun fields =
        run_command(fmt::format("dpkg-deb -f \"{}\" Package Version Architecture Depends", kDeb));
    ASSERT_EQ(fields.status, 0) << fields.out;
    EXPECT_THAT(fields.out, HasSubstr("Package: kestrune\n"));
    EXPECT_THAT(fields.out, HasSubstr("Architecture: amd64\n"));
    // The open "(>=" asks for a minimum version without fixing which, as that depends on the
    // libraries of the build machine.
    EXPECT_THAT(fields.out, HasSubstr("libwebkit2gtk-4.1-0 (>="));
    EXPECT_THAT(fields.out, HasSubstr("libgtk-3-0 (>="));
    EXPECT_THAT(fields.out, HasSubstr("libc6 (>="));

    // What `apt install ./kestrune_...deb` would do, without doing it.
    const CommandRun simulated =
        run_command(fmt::format("apt-get -s -q -o Debug::NoLocking=1 install \"{}\"", kDeb));
    // The simulation exits with 0 when apt can satisfy the dependencies from the package lists of
    // this machine, so those lists must be present.
    EXPECT_EQ(simulated.status, 0) << simulated.out;
    EXPECT_THAT(simulated.out, HasSubstr("Inst kestrune")) << simulated.out;
}

TEST(DebianPackage, DesktopEntryStartsTheInstalledProgram) {
    fixtures::TemporaryFolder folder("package_entry");
    // Extraction with -x unpacks the files alone: no package database, no maintainer scripts, and
    // so no need for root.
    ASSERT_EQ(
        run_command(fmt::format("dpkg-deb -x \"{}\" \"{}\"", kDeb, folder.path().string())).status,
        0);
    const std::string entry =
        read_file_text(folder / "usr/share/applications/kestrune.desktop").value();
    // The newlines on both sides pin the whole line, so an added argument or a longer key would
    // fail.
    EXPECT_THAT(entry, HasSubstr("\nExec=/opt/kestrune/kestrune\n"));
    EXPECT_THAT(entry, HasSubstr("\nName=Kestrune\n"));
    // Menus file the program under science rather than "Other".
    EXPECT_THAT(entry, HasSubstr("\nCategories=Science;Geoscience;\n"));
    // The text checks above do not prove the entry well formed, so the desktop tools' own
    // validator judges the file as well.
    const CommandRun valid =
        run_command(fmt::format("desktop-file-validate \"{}\"",
                                (folder / "usr/share/applications/kestrune.desktop").string()));
    EXPECT_EQ(valid.status, 0) << valid.out;
}

// The menu finds the entry's icon by name in the hicolor theme: a scalable picture, and where
// the build drew them, pictures of the size their folder names.
TEST(DebianPackage, MenuEntryIconResolvesInTheIconTheme) {
    fixtures::TemporaryFolder folder("package_icon");
    ASSERT_EQ(
        run_command(fmt::format("dpkg-deb -x \"{}\" \"{}\"", kDeb, folder.path().string())).status,
        0);
    const std::string entry =
        read_file_text(folder / "usr/share/applications/kestrune.desktop").value();
    const std::size_t at = entry.find("\nIcon=");
    ASSERT_NE(at, std::string::npos) << entry;
    // The key "\nIcon=" has 6 characters. With it at 10 and the next newline at 24, the value
    // starts at 16 and has 24 - 10 - 6 = 8 characters, the length of "kestrune".
    const std::string icon = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
    EXPECT_EQ(icon, "kestrune") << "a theme name, not a path";
    const std::filesystem::path theme = folder / "usr/share/icons/hicolor";
    const std::filesystem::path scalable = theme / "scalable/apps" / (icon + ".svg");
    ASSERT_TRUE(std::filesystem::is_regular_file(scalable));
    // Ties the test to the crop of the picture; a change of the drawing's view box must be made
    // here too.
    EXPECT_THAT(read_file_text(scalable).value(), HasSubstr("viewBox=\"18 18 164 164\""));
#ifdef KESTRUNE_ICONS_DRAWN
    for (const std::uint32_t side : {32U, 128U, 256U}) {
        const std::filesystem::path png =
            theme / fmt::format("{0}x{0}", side) / "apps" / (icon + ".png");
        const auto bytes = read_file_bytes(png);
        // The reads below reach byte 23, so a shorter or unreadable file has to stop the test
        // first.
        ASSERT_TRUE(bytes && bytes->size() > 24) << png;
        // PNG stores its numbers with the high byte first: the bytes 0, 0, 1, 0 give 256.
        const auto be32 = [&](std::size_t i) {
            return (std::uint32_t{(*bytes)[i]} << 24) | (std::uint32_t{(*bytes)[i + 1]} << 16) |
                   (std::uint32_t{(*bytes)[i + 2]} << 8) | (*bytes)[i + 3];
        };
        // A PNG begins with an 8-byte signature, then the length and type of its header chunk, so
        // the width stands at byte 16 and the height at byte 20.
        EXPECT_EQ(be32(16), side) << png;
        EXPECT_EQ(be32(20), side) << png;
    }
#endif
}

// Goes from an empty package database through a real dpkg installation to a running program, each
// step needing the one before it.
TEST(DebianPackage, InstallsIntoAScratchRootAndTheProgramOpensItsWindow) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "dpkg installs only as root";
    }
    fixtures::TemporaryFolder root("package_root");
    for (const char* folder :
         {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
        // dpkg does not create its database folders under a new root, so they are laid out by
        // hand.
        std::filesystem::create_directories(root / folder);
    }
    // An empty status file is a valid database with no package in it.
    ASSERT_TRUE(write_file_atomic(root / "var/lib/dpkg/status", std::string_view("")));
    // The scratch root has no libraries: their packages are those of this machine.
    const CommandRun installed =
        run_command(fmt::format("dpkg --root=\"{}\" --force-depends --log=/dev/null -i \"{}\"",
                                root.path().string(), kDeb));
    ASSERT_EQ(installed.status, 0) << installed.out;
    // Two layers of escaping: fmt turns the doubled braces into single ones, and the backslash
    // keeps the shell from expanding the dollar sign, so dpkg-query receives ${db:Status-Status}
    // ${Version} unchanged.
    const CommandRun listed =
        run_command(fmt::format("dpkg-query --admindir=\"{}/var/lib/dpkg\" -W "
                                "-f=\"\\${{db:Status-Status}} \\${{Version}}\" kestrune",
                                root.path().string()));
    // Matching the start allows a suffix after the version; the number itself must be raised here
    // with each release.
    EXPECT_THAT(listed.out, ::testing::StartsWith("installed 0.9.3"));

    const std::filesystem::path program = root / "opt/kestrune/kestrune";
    // Stops here when the installation left no program, so the window check does not fail for a
    // misleading reason.
    ASSERT_TRUE(std::filesystem::is_regular_file(program));
    const CommandRun windows = run_command(
        fmt::format("\"{}\" \"{}\" Kestrune 60",
                    (kSourceRoot / "tests/installer/window_title.sh").string(), program.string()),
        120);
    // One output line must be exactly the title; a line that merely contains the word does not
    // count.
    EXPECT_THAT(lines_of(windows.out), Contains("Kestrune")) << windows.out;
}

#else

// Keeps the suite visible in the results as skipped, instead of letting it vanish from builds
// without the package.
TEST(DebianPackage, IsBuiltWithTheDesktopProgram) {
    GTEST_SKIP() << "no desktop program target in this build, so no Debian package";
}

#endif

} // namespace
} // namespace kestrune::installer
