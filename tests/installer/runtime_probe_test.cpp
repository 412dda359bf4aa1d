/*
 * Checks how the installer finds WebKitGTK by laying out small fake roots and probing them. Each
 * table row names the layers to add to a fresh temporary root; the probe then runs on that root,
 * and its result and its printed line are compared with the row. A last test probes the real
 * machine, where just the package database's answer is expected.
 */
#include "fixtures/temporary_folder.hpp"
#include "installer/runtime_probe.hpp"
#include "model/file_io.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune::installer {
namespace {

// One layer of a fake file-system root.
enum class Layer {
    installed_package,    // package database: the runtime package installed, 2.42.1-1
    removed_package,      // package database: only its configuration files left
    library_x86_64,       // the stand-in library (version 2.99.7) in the multiarch folder
    library_usr_lib,      // the stand-in library in /usr/lib
    broken_library_first, // a file of the library's name that does not load, multiarch folder
    library_folder_named, // a folder of the library's name, multiarch folder
    runtime_folder,       // the runtime's folder in the multiarch folder
    runtime_folder_second // the runtime's folder in /usr/lib
};

// Writes a package database with one record, in which the status is the part that varies. The
// version stays 2.42.1-1 even for a removed package, so a probe that ignored the status would
// report it.
void write_status(const std::filesystem::path& root, std::string_view status) {
    std::filesystem::create_directories(root / "var/lib/dpkg");
    const std::string text = fmt::format("Package: libwebkit2gtk-4.1-0\nStatus: {}\n"
                                         "Architecture: amd64\nMaintainer: nobody\n"
                                         "Version: 2.42.1-1\nDescription: stand-in\n",
                                         status);
    ASSERT_TRUE(write_file_atomic(root / "var/lib/dpkg/status", text));
}

// Adds one layer to a root that may already hold others. The two package layers write the same
// status file, so the later one wins, and copying a library onto an existing file throws; a row
// should therefore use at most one layer for each path.
void add_layer(const std::filesystem::path& root, Layer layer) {
    const std::filesystem::path multiarch = root / "usr/lib/x86_64-linux-gnu";
    const std::filesystem::path usr_lib = root / "usr/lib";
    const std::string library = "libwebkit2gtk-4.1.so.0";
    // Made for every layer; it creates usr/lib on the way, which the /usr/lib layers need.
    std::filesystem::create_directories(multiarch);
    switch (layer) {
    case Layer::installed_package:
        write_status(root, "install ok installed");
        break;
    case Layer::removed_package:
        write_status(root, "deinstall ok config-files");
        break;
    case Layer::library_x86_64:
        std::filesystem::copy_file(KESTRUNE_FAKE_WEBKIT, multiarch / library);
        break;
    case Layer::library_usr_lib:
        std::filesystem::copy_file(KESTRUNE_FAKE_WEBKIT, usr_lib / library);
        break;
    case Layer::broken_library_first:
        // The file exists under the right name, so the probe picks it, but the dynamic loader
        // cannot open it.
        ASSERT_TRUE(write_file_atomic(multiarch / library, std::string_view("not an ELF file")));
        break;
    case Layer::library_folder_named:
        // An existence check alone would accept this folder as the library.
        std::filesystem::create_directories(multiarch / library);
        break;
    case Layer::runtime_folder:
        std::filesystem::create_directories(multiarch / "webkit2gtk-4.1");
        break;
    case Layer::runtime_folder_second:
        std::filesystem::create_directories(usr_lib / "webkit2gtk-4.1");
        break;
    }
}

struct ProbeCase {
    // Printed with a failed check, since the rows share one loop and the line number does not tell
    // them apart.
    const char* label;
    std::vector<Layer> layers;
    std::string method;
    // Empty when the method finds the runtime without learning its version, as with the folder,
    // and when nothing is found.
    std::optional<std::string> version;
    std::string line;
};

TEST(RuntimeProbe, TakesTheFirstMethodThatFindsTheRuntime) {
    using enum Layer;
    const std::vector<ProbeCase> cases = {
        {"package database first",
         {installed_package, library_x86_64, runtime_folder},
         "dpkg",
         "2.42.1-1",
         "WebKitGTK: detected (dpkg) version 2.42.1-1\n"},
        {"a removed package does not count",
         {removed_package, library_x86_64},
         "library-version",
         "2.99.7",
         "WebKitGTK: detected (library-version) version 2.99.7\n"},
        {"library in /usr/lib",
         {library_usr_lib},
         "library-version",
         "2.99.7",
         "WebKitGTK: detected (library-version) version 2.99.7\n"},
        {"only the first library file is tried",
         {broken_library_first, library_usr_lib, runtime_folder},
         "folder-fallback",
         std::nullopt,
         "WebKitGTK: detected (folder-fallback)\n"},
        {"a folder of the library's name is no candidate",
         {library_folder_named, library_usr_lib},
         "library-version",
         "2.99.7",
         "WebKitGTK: detected (library-version) version 2.99.7\n"},
        {"second runtime folder",
         {runtime_folder_second},
         "folder-fallback",
         std::nullopt,
         "WebKitGTK: detected (folder-fallback)\n"},
        {"nothing",
         {},
         "none",
         std::nullopt,
         "WebKitGTK: not detected \u2014 installer will attempt runtime install.\n"},
    };
    for (const ProbeCase& c : cases) {
        // A new root for each row, so no layer of one row can answer for the next.
        fixtures::TemporaryFolder root("webkit_root");
        for (Layer layer : c.layers) {
            add_layer(root.path(), layer);
        }
        const WebKitGtkProbe probe = probe_webkitgtk(root.path());
        // Presence has no column of its own: it must be true for each method except "none".
        EXPECT_EQ(probe.present, c.method != "none") << c.label;
        EXPECT_EQ(probe.method, c.method) << c.label;
        EXPECT_EQ(probe.version, c.version) << c.label;
        EXPECT_EQ(probe_line(probe), c.line) << c.label;
    }
}

// Calls the probe without a root, so it reads the machine's own package database and needs the
// runtime installed as a package.
TEST(RuntimeProbe, FindsTheRuntimeOfThisMachine) {
    // The build machine has WebKitGTK 4.1 (the desktop program links it).
    const WebKitGtkProbe probe = probe_webkitgtk();
    EXPECT_TRUE(probe.present);
    EXPECT_EQ(probe.method, "dpkg");
    ASSERT_TRUE(probe.version.has_value());
    // The version depends on the machine, so it is required but not compared.
    EXPECT_FALSE(probe.version->empty());
}

} // namespace
} // namespace kestrune::installer
