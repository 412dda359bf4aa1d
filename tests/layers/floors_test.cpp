#include "fixtures/temporary_folder.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Dependencies point one way: an include may point down the floors, or sideways within one,
// never up. This reads every quoted include of the library and the programs.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The floor of each folder, lowest first. A folder of src/ is named by itself, the others by
// their folder at the repository root.
const std::map<std::string, int, std::less<>>& floors() {
    static const std::map<std::string, int, std::less<>> table = {
        {"model", 1},    {"platform", 1}, {"raster", 2},   {"mms-read", 3},  {"readers", 4},
        {"garmin", 4},   {"nav", 4},      {"channels", 4},      {"imaging", 5},  {"mosaic", 6},    {"export", 7},
        {"report", 8},   {"video", 8},    {"mag", 8},      {"multibeam", 8}, {"nmea_products", 8},
        {"pipeline", 9}, {"app", 10},     {"desktop", 11}, {"vireon", 11},   {"installer", 11},
    };
    return table;
}

// The folders read, from the repository root.
constexpr std::string_view kScanned[] = {"src",     "mms-read", "platform",
                                         "desktop", "vireon",   "installer"};

// Includes that still run up, each with the reason it may; the list only shrinks.
struct AllowedUpward {
    std::string_view file;
    std::string_view include;
    std::string_view reason;
};
// Empty: every include runs down or sideways. An entry reads
// {"src/<folder>/<file>", "<folder>/<header>", "<why it may run up>"}.
constexpr std::array<AllowedUpward, 0> kAllowedUpward{};

struct IncludeLine {
    std::string file; // from the repository root
    std::string include;
    std::string from_folder;
    std::string to_folder;
};

std::optional<int> floor_of(std::string_view folder) {
    const auto found = floors().find(folder);
    if (found == floors().end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string first_component(std::string_view path) {
    return std::string(path.substr(0, path.find('/')));
}

// The folder a file belongs to: src/<folder>/..., else its top folder.
std::string folder_of_file(std::string_view relative) {
    const std::string top = first_component(relative);
    if (top == "src") {
        return first_component(relative.substr(4));
    }
    return top;
}

std::vector<IncludeLine> quoted_includes(const fs::path& root) {
    static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<IncludeLine> found;
    for (const std::string_view top : kScanned) {
        const fs::path folder = root / top;
        if (!fs::is_directory(folder)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() ||
                (extension != ".hpp" && extension != ".cpp" && extension != ".h")) {
                continue;
            }
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            std::smatch match;
            while (std::getline(in, line)) {
                if (std::regex_search(line, match, include_line)) {
                    found.push_back({relative, match[1], folder_of_file(relative),
                                     first_component(match[1].str())});
                }
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const IncludeLine& a, const IncludeLine& b) {
        return std::tie(a.file, a.include) < std::tie(b.file, b.include);
    });
    return found;
}

bool allowed(const IncludeLine& line) {
    return std::any_of(std::begin(kAllowedUpward), std::end(kAllowedUpward),
                       [&](const AllowedUpward& entry) {
                           return entry.file == line.file && entry.include == line.include;
                       });
}

struct FloorReport {
    std::vector<std::string> upward;          // "file -> include"
    std::vector<std::string> unknown_folders; // a folder missing from the table
    std::set<std::string> allowed_seen;       // "file -> include" of the exceptions met
};

FloorReport check_floors(const fs::path& root) {
    FloorReport report;
    for (const IncludeLine& line : quoted_includes(root)) {
        const std::optional<int> from = floor_of(line.from_folder);
        const std::optional<int> to = floor_of(line.to_folder);
        const std::string text = line.file + " -> " + line.include;
        if (!from || !to) {
            report.unknown_folders.push_back(text);
        } else if (*to > *from) {
            if (allowed(line)) {
                report.allowed_seen.insert(text);
            } else {
                report.upward.push_back(text);
            }
        }
    }
    return report;
}

// Folders that reach themselves again through includes: sideways includes within a floor must
// not loop either, or the floor has no order. Each loop is named by its folders, sorted.
std::vector<std::string> folder_loops(const std::vector<IncludeLine>& lines) {
    std::map<std::string, std::set<std::string>> next;
    for (const IncludeLine& line : lines) {
        if (line.from_folder != line.to_folder) {
            next[line.from_folder].insert(line.to_folder);
        }
    }
    const auto reaches = [&](const std::string& from, const std::string& to) {
        std::set<std::string> seen;
        std::vector<std::string> todo{from};
        while (!todo.empty()) {
            const std::string folder = todo.back();
            todo.pop_back();
            for (const std::string& after : next[folder]) {
                if (after == to) {
                    return true;
                }
                if (seen.insert(after).second) {
                    todo.push_back(after);
                }
            }
        }
        return false;
    };
    std::set<std::string> loops;
    for (const auto& [folder, targets] : next) {
        std::string loop;
        for (const auto& [other, unused] : next) {
            if (reaches(folder, other) && reaches(other, folder)) {
                loop += (loop.empty() ? "" : " <-> ") + other;
            }
        }
        if (!loop.empty()) {
            loops.insert(loop);
        }
    }
    return {loops.begin(), loops.end()};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

TEST(Floors, NoIncludeRunsUpTheFloors) {
    const FloorReport report = check_floors(KESTRUNE_SOURCE_ROOT);
    EXPECT_TRUE(report.upward.empty()) << "includes that run up the floors:\n"
                                       << joined(report.upward);
    EXPECT_TRUE(report.unknown_folders.empty())
        << "includes of or from a folder without a floor (add it to the table):\n"
        << joined(report.unknown_folders);
    // An exception that no longer occurs leaves the list, so that it only shrinks.
    std::vector<std::string> stale;
    for (const AllowedUpward& entry : kAllowedUpward) {
        const std::string text = std::string(entry.file) + " -> " + std::string(entry.include);
        EXPECT_FALSE(entry.reason.empty()) << text << " has no reason";
        if (!report.allowed_seen.contains(text)) {
            stale.push_back(text);
        }
    }
    EXPECT_TRUE(stale.empty()) << "exceptions that no longer occur:\n" << joined(stale);
}

TEST(Floors, NoFolderIncludesItselfThroughOthers) {
    const std::vector<std::string> loops = folder_loops(quoted_includes(KESTRUNE_SOURCE_ROOT));
    EXPECT_TRUE(loops.empty()) << "folders that include each other:\n" << joined(loops);
}

TEST(Floors, TheScanSeesTheTree) {
    // A moved or renamed root would make the check above pass on nothing.
    const std::vector<IncludeLine> lines = quoted_includes(KESTRUNE_SOURCE_ROOT);
    EXPECT_GT(lines.size(), 500U);
}

// The checker itself, on a small tree: which includes it flags and which it lets through.
TEST(Floors, FlagsUpwardAndUnknownIncludesOnly) {
    fixtures::TemporaryFolder root;
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("src/readers/a.cpp", "#include \"readers/b.hpp\"\n"      // same folder
                               "#include \"garmin/c.hpp\"\n"       // sideways
                               "#include \"model/d.hpp\"\n"        // down
                               "#include <vector>\n"               // not quoted
                               "  #  include \"export/kml.hpp\"\n" // up, however spaced
                               "// #include \"app/x.hpp\" is a comment, not an include\n");
    write("src/model/e.hpp", "#include \"pipeline/presets.hpp\"\n");
    write("mms-read/f.cpp", "#include \"model/error.hpp\"\n#include \"readers/g.hpp\"\n");
    write("vireon/h.cpp", "#include \"app/i.hpp\"\n#include \"fresh/j.hpp\"\n");
    write("tests/k.cpp", "#include \"app/l.hpp\"\n"); // tests are not read

    const FloorReport report = check_floors(root.path());
    EXPECT_EQ(report.upward, (std::vector<std::string>{
                                 "mms-read/f.cpp -> readers/g.hpp",
                                 "src/model/e.hpp -> pipeline/presets.hpp",
                                 "src/readers/a.cpp -> export/kml.hpp",
                             }));
    EXPECT_EQ(report.unknown_folders, (std::vector<std::string>{"vireon/h.cpp -> fresh/j.hpp"}));
    EXPECT_TRUE(folder_loops(quoted_includes(root.path())).empty());

    // readers -> garmin -> nav -> readers is a loop though every include stays on floor 4.
    write("src/garmin/m.cpp", "#include \"nav/n.hpp\"\n");
    write("src/nav/o.cpp", "#include \"readers/p.hpp\"\n");
    EXPECT_EQ(folder_loops(quoted_includes(root.path())),
              (std::vector<std::string>{"garmin <-> nav <-> readers"}));
}

} // namespace
} // namespace kestrune
