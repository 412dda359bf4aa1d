#include "installer/child_process.hpp"

#include "model/file_io.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::installer {
namespace {

std::vector<char*> argv_pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

Result<pid_t> spawn(std::vector<std::string> argv, posix_spawn_file_actions_t* actions) {
    if (argv.empty()) {
        return fail("no program to start");
    }
    std::vector<char*> pointers = argv_pointers(argv);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, pointers[0], actions, nullptr, pointers.data(), environ);
    if (error != 0) {
        return fail(Error::from_errno(error).with_context("cannot start " + argv[0]));
    }
    return pid;
}

Result<int> wait_for(pid_t pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            return fail(Error::from_errno(errno).with_context("wait for child process"));
        }
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return WEXITSTATUS(wait_status);
}

} // namespace

Result<CapturedRun> run_captured(const std::vector<std::string>& argv) {
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        return fail(Error::from_errno(errno).with_context("create pipe"));
    }
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    Result<pid_t> pid = spawn(argv, actions.get());
    if (!pid) {
        return fail(std::move(pid.error()));
    }
    ::close(write_end.release());

    CapturedRun run;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(read_end.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    Result<int> status = wait_for(*pid);
    if (!status) {
        return fail(std::move(status.error()));
    }
    run.status = *status;
    return run;
}

Result<int> run_attached(const std::vector<std::string>& argv,
                         const std::filesystem::path& working) {
    SpawnActions actions;
    posix_spawn_file_actions_addchdir_np(actions.get(), working.c_str());
    Result<pid_t> pid = spawn(argv, actions.get());
    if (!pid) {
        return fail(std::move(pid.error()));
    }
    return wait_for(*pid);
}

} // namespace kestrune::installer
