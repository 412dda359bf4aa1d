/*
 * Finds node and runs a program as a child process, returning its exit status and what it wrote.
 * find_node gives nothing when neither known path exists, which lets a test skip itself.
 * run_process blocks until the child ends and reads the captured files only then, so their
 * contents are complete.
 */
#pragma once

#include "model/file_io.hpp"

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// POSIX leaves this declaration to the program; it passes the parent's environment on to the
// child.
extern char** environ;

// Running the page checks: node with playwright-core driving Debian's Chromium.
namespace kestrune::test {

inline const std::filesystem::path kChromium = "/usr/bin/chromium";
inline const std::filesystem::path kSourceRoot = KESTRUNE_SOURCE_ROOT;

inline std::optional<std::filesystem::path> find_node() {
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"}) {
        if (std::filesystem::exists(candidate)) {
            return std::filesystem::path(candidate);
        }
    }
    return std::nullopt;
}

struct ProcessOutput {
    // Stays -1 when the program could not be started or did not exit normally, for instance when a
    // signal ended it.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program words[0] with its arguments (no shell), its output captured in files of
// `capture`.
inline ProcessOutput run_process(const std::vector<std::string>& words,
                                 const std::filesystem::path& capture) {
    // posix_spawn wants writable char pointers, so the words are copied. The pointers lead into
    // these copies, which must stay unchanged until the spawn.
    std::vector<std::string> argv_words = words;
    std::vector<char*> argv;
    for (std::string& word : argv_words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string out_path = (capture / "stdout").string();
    const std::string err_path = (capture / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its standard input gets end of file at once instead of waiting for the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first word has to be a path to the program.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProcessOutput output;
    if (spawned != 0) {
        return output;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        output.status = WEXITSTATUS(status);
    }
    output.out = read_file_text(out_path).value_or("");
    output.err = read_file_text(err_path).value_or("");
    return output;
}

} // namespace kestrune::test
