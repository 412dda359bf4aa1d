#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::bench {

// Sends standard output and standard error to /dev/null for its lifetime.
class QuietConsole {
  public:
    QuietConsole() {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(STDOUT_FILENO);
        saved_err_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

} // namespace kestrune::bench
