#pragma once

#include "model/error.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Child programs started from an argument vector (never a shell text) and waited for without a
// time limit. The program is looked up on PATH when its name has no slash.
namespace kestrune::platform {

// Exit status of a child as one number: its exit code, or 128 plus the signal that ended it
// (the shell's convention).
struct ProgramRun {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs with no standard input and both output streams captured. Fails only when the program
// cannot be started (or waited for).
Result<ProgramRun> run_program(const std::vector<std::string>& argv);

// Runs on this process's console (standard input, output and error inherited) in `working`.
Result<int> run_program_attached(const std::vector<std::string>& argv,
                                 const std::filesystem::path& working);

// Runs in `working` with standard input and error inherited and standard output handed to
// `on_output` as it comes. Reading ends at the end of the output, or once the child has ended
// and nothing more is waiting (a program it left behind may keep the pipe open).
Result<int> run_program_piping_output(const std::vector<std::string>& argv,
                                      const std::filesystem::path& working,
                                      const std::function<void(std::string_view)>& on_output);

} // namespace kestrune::platform
