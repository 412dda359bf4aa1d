#pragma once

#include "model/error.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Child programs of the installer, started from an argument vector (never a shell text) and
// waited for without a time limit. The program is looked up on PATH when it has no slash.
namespace kestrune::installer {

// Exit status of a child as one number: its exit code, or 128 plus the signal that ended it
// (the shell's convention).
struct CapturedRun {
    int status = 0;
    std::string out;
};

// Runs with no standard input and both output streams captured; standard error is dropped.
Result<CapturedRun> run_captured(const std::vector<std::string>& argv);

// Runs on this process's console (standard input, output and error inherited) in `working`.
Result<int> run_attached(const std::vector<std::string>& argv,
                         const std::filesystem::path& working);

// Runs in `working` with standard input and error inherited and standard output handed to
// `on_output` as it comes (until the child ends and nothing more waits in the pipe).
Result<int> run_piping_output(const std::vector<std::string>& argv,
                              const std::filesystem::path& working,
                              const std::function<void(std::string_view)>& on_output);

} // namespace kestrune::installer
