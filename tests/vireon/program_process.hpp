#pragma once

#include "model/file_io.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// Runs the real vireon program as a child process, for the suites that check it from the
// outside: its arguments go in as a vector (no shell), its output comes back from files.
namespace kestrune::vireon::testing {

struct ProgramRun {
    int status = -1; // exit status; -1 when the program did not end by itself
    std::string out;
    std::string err;
};

// Runs the program in `working` with standard input from /dev/null. Its standard output goes
// to `stdout_path` when given (the captured text is then empty), else it is captured; the
// capture files lie beside `working` (working.stdout, working.stderr), so `working` should be
// a folder inside a temporary one.
inline ProgramRun run_vireon(const std::filesystem::path& working,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& stdout_path = {}) {
    const std::filesystem::path capture =
        working.parent_path() / (working.filename().string() + ".");
    const std::string out_path =
        stdout_path.empty() ? capture.string() + "stdout" : stdout_path.string();
    const std::string err_path = capture.string() + "stderr";
    const std::string program = KESTRUNE_PROGRAM_PATH;

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, working.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    ProgramRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << spawned;
        return run;
    }
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) {
        ADD_FAILURE() << "lost the child process";
        return run;
    }
    if (WIFEXITED(wait_status)) {
        run.status = WEXITSTATUS(wait_status);
    } else {
        ADD_FAILURE() << "vireon ended by signal " << WTERMSIG(wait_status);
    }
    if (stdout_path.empty()) {
        run.out = read_file_text(out_path).value_or("");
    }
    run.err = read_file_text(err_path).value_or("");
    return run;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines a run wrote to standard error that report a failure.
inline std::vector<std::string> error_lines(const std::string& err) {
    std::vector<std::string> errors;
    for (std::string& line : lines_of(err)) {
        if (line.rfind("Error: ", 0) == 0) {
            errors.push_back(std::move(line));
        }
    }
    return errors;
}

} // namespace kestrune::vireon::testing
