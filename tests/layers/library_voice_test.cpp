#include "fixtures/temporary_folder.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// The library speaks one way: notes about a run go to the diagnostics sink, which the host
// points where it shows them, and switches come from the model's one reading of the
// environment. This reads every source of the library for the other ways.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLibraryFolders[] = {"src", "mms-read"};

struct Rule {
    std::regex pattern;
    std::string_view what;
    std::string_view only_in; // the one file that may, or empty
};

const std::vector<Rule>& rules() {
    static const std::vector<Rule> table = {
        {std::regex(R"(\bstd::(cout|cerr|clog)\b|\b(stdout|stderr|STDOUT_FILENO|STDERR_FILENO)\b)"),
         "writes to a console stream", "src/model/diagnostics.cpp"},
        {std::regex(R"((^|[^\w.])(std::)?(printf|puts|putchar|perror)\s*\(|\bfmt::print\s*\()"),
         "prints to the console", ""},
        {std::regex(R"(\b(secure_)?getenv\s*\()"), "reads the environment",
         "src/model/trace_switches.cpp"},
    };
    return table;
}

// "file:line: what" for every line of the library that breaks a rule; comments are not read.
std::vector<std::string> other_voices(const fs::path& root) {
    std::vector<std::string> found;
    for (const std::string_view top : kLibraryFolders) {
        if (!fs::is_directory(root / top)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) {
                continue;
            }
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string code = line.substr(0, line.find("//"));
                for (const Rule& rule : rules()) {
                    if (relative != rule.only_in && std::regex_search(code, rule.pattern)) {
                        found.push_back(relative + ":" + std::to_string(number) + ": " +
                                        std::string(rule.what));
                    }
                }
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string voice_list(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "  " + line + "\n";
    }
    return text;
}

TEST(LibraryVoice, NotesGoToTheSinkAndSwitchesComeFromTheModel) {
    const std::vector<std::string> found = other_voices(KESTRUNE_SOURCE_ROOT);
    EXPECT_TRUE(found.empty()) << "use diagnostic_note (model/diagnostics.hpp) or "
                                  "trace_switches (model/trace_switches.hpp):\n"
                               << voice_list(found);
    // A moved root would make the check pass on nothing.
    EXPECT_TRUE(fs::exists(fs::path(KESTRUNE_SOURCE_ROOT) / "src/model/diagnostics.cpp"));
}

// The checker itself, on a small tree.
TEST(LibraryVoice, FlagsConsoleWritesAndEnvironmentReadsOnly) {
    fixtures::TemporaryFolder root;
    const auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("src/video/a.cpp", "std::cout << \"[video] x\";\n"
                             "std::fputs(text, stdout);\n"
                             "const int n = std::snprintf(buf, 8, \"%d\", 1);\n"
                             "fmt::print(\"{}\", 1);\n"
                             "std::string s = fmt::format(\"{}\", 1); // std::cout in a comment\n"
                             "const char* v = std::getenv(\"KESTRUNE_X\");\n"
                             "print_line(\"[align] ok\");\n");
    write("mms-read/b.cpp", "puts(\"x\");\nwriter.puts_line(\"y\");\n");
    write("src/model/diagnostics.cpp", "std::fwrite(p, 1, n, stderr);\n");
    write("src/model/trace_switches.cpp", "return std::getenv(name);\n");
    write("desktop/c.cpp", "std::cout << 1;\n"); // the programs may
    EXPECT_EQ(other_voices(root.path()), (std::vector<std::string>{
                                             "mms-read/b.cpp:1: prints to the console",
                                             "src/video/a.cpp:1: writes to a console stream",
                                             "src/video/a.cpp:2: writes to a console stream",
                                             "src/video/a.cpp:4: prints to the console",
                                             "src/video/a.cpp:6: reads the environment",
                                         }));
}

} // namespace
} // namespace kestrune
