/*
 * Starts programs with posix_spawnp and reports their exit status, in three ways: capturing both
 * output streams, leaving the caller's streams attached, or passing standard output to a callback
 * as it arrives. Each entry point prepares file actions, calls spawn and reaps the child with
 * waitpid. Where pipes are used, the parent must close its copies of the child's ends after the
 * spawn and before reading, or it would never see an end of file.
 */
#include "platform/child_process.hpp"

#include "model/file_io.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::platform {
namespace {

// The pointers refer into `words`, which must stay alive and unchanged while they are used. The
// closing null marks the end of the argument list for the spawn call.
std::vector<char*> argv_pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A child starts with the default action for every signal and nothing blocked: a signal this
// process ignores (SIGPIPE for its sockets, or whatever the caller ignored) would otherwise
// carry over to programs that rely on it.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // The signal set and mask filled in above take effect only with these flags.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    // A copy would destroy the same attributes twice.
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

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

// Takes `argv` by value because the spawn call wants pointers to mutable characters. The program
// is looked up in PATH when its name has no slash, and the child inherits this process's
// environment.
Result<pid_t> spawn(std::vector<std::string> argv, posix_spawn_file_actions_t* actions) {
    if (argv.empty()) {
        return fail("no program to start");
    }
    std::vector<char*> pointers = argv_pointers(argv);
    pid_t pid = 0;
    const SpawnAttributes attributes;
    // posix_spawnp returns the error number instead of setting errno.
    const int error =
        posix_spawnp(&pid, pointers[0], actions, attributes.get(), pointers.data(), environ);
    if (error != 0) {
        return fail(Error::from_errno(error).with_context("cannot start " + argv[0]));
    }
    return pid;
}

// Follows the shell convention for a child ended by a signal: SIGKILL, 9, gives 137. A program
// that exits with 137 by itself looks the same.
int exit_status_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return WEXITSTATUS(wait_status);
}

Result<int> wait_for(pid_t pid) {
    int wait_status = 0;
    // A signal handled by this process can interrupt the wait while the child is still running, so
    // EINTR means try again.
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            return fail(Error::from_errno(errno).with_context("wait for child process"));
        }
    }
    return exit_status_of(wait_status);
}

Result<std::array<int, 2>> make_pipe() {
    std::array<int, 2> fds{};
    // Close-on-exec keeps the original descriptors out of the started program. The dup2 actions
    // give it copies on 0, 1 or 2, which do not carry the flag. A stray write end in the child
    // would hold its pipe open.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return fail(Error::from_errno(errno).with_context("create pipe"));
    }
    return fds;
}

// Reads both streams until the child closes them; both are drained together so that a child
// filling one pipe never blocks while the other is read.
void drain(int out_fd, int err_fd, ProgramRun& run) {
    std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
    // Same order as `fds`, so index i pairs a stream with its string.
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    std::array<char, 4096> chunk{};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data must reach read
            // to be seen as the end of the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop.
                // A read error ends the stream just as an end of file does.
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
}

} // namespace

Result<ProgramRun> run_program(const std::vector<std::string>& argv) {
    // Standard input is a pipe that is closed at once: the child reads an end of file without
    // depending on what /dev/null is on this machine.
    Result<std::array<int, 2>> in_pipe = make_pipe();
    if (!in_pipe) {
        return fail(std::move(in_pipe.error()));
    }
    FileDescriptor in_read((*in_pipe)[0]);
    FileDescriptor in_write((*in_pipe)[1]);
    Result<std::array<int, 2>> out_pipe = make_pipe();
    if (!out_pipe) {
        return fail(std::move(out_pipe.error()));
    }
    FileDescriptor out_read((*out_pipe)[0]);
    FileDescriptor out_write((*out_pipe)[1]);
    Result<std::array<int, 2>> err_pipe = make_pipe();
    if (!err_pipe) {
        return fail(std::move(err_pipe.error()));
    }
    FileDescriptor err_read((*err_pipe)[0]);
    FileDescriptor err_write((*err_pipe)[1]);

    SpawnActions actions;
    // These copies are made in the child during the spawn, so the parent's ends must stay open
    // until spawn has returned.
    posix_spawn_file_actions_adddup2(actions.get(), in_read.get(), 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
    posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
    Result<pid_t> pid = spawn(argv, actions.get());
    if (!pid) {
        return fail(std::move(pid.error()));
    }
    ::close(in_read.release());
    ::close(in_write.release());
    ::close(out_write.release());
    ::close(err_write.release());

    ProgramRun run;
    // Draining comes before waiting: a child blocked on a full pipe would never exit, and the wait
    // would never return.
    drain(out_read.get(), err_read.get(), run);
    Result<int> status = wait_for(*pid);
    if (!status) {
        return fail(std::move(status.error()));
    }
    run.status = *status;
    return run;
}

// Descriptors 0, 1 and 2 are left alone, so the child shares this process's input and output.
// Blocks until the child ends.
Result<int> run_program_attached(const std::vector<std::string>& argv,
                                 const std::filesystem::path& working) {
    SpawnActions actions;
    // Changes the directory in the child only; this process keeps its own.
    posix_spawn_file_actions_addchdir_np(actions.get(), working.c_str());
    Result<pid_t> pid = spawn(argv, actions.get());
    if (!pid) {
        return fail(std::move(pid.error()));
    }
    return wait_for(*pid);
}

// Only standard output is piped; input and error output stay shared with the caller. `on_output`
// runs on the calling thread with pieces of up to 4096 bytes that can split a line or a character,
// and the view is valid only during the call because the buffer is reused.
Result<int> run_program_piping_output(const std::vector<std::string>& argv,
                                      const std::filesystem::path& working,
                                      const std::function<void(std::string_view)>& on_output) {
    Result<std::array<int, 2>> out_pipe = make_pipe();
    if (!out_pipe) {
        return fail(std::move(out_pipe.error()));
    }
    FileDescriptor out_read((*out_pipe)[0]);
    FileDescriptor out_write((*out_pipe)[1]);
    SpawnActions actions;
    posix_spawn_file_actions_addchdir_np(actions.get(), working.c_str());
    posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
    Result<pid_t> pid = spawn(argv, actions.get());
    if (!pid) {
        return fail(std::move(pid.error()));
    }
    ::close(out_write.release());

    // While the child runs, look in on it now and then; once it has ended, read only what is
    // already waiting.
    constexpr int kLookInMs = 200;
    // Set once the child has been reaped, which also switches the poll below from waiting 200 ms
    // to not waiting at all.
    std::optional<int> status;
    std::array<char, 4096> chunk{};
    pollfd out{out_read.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&out, 1, status ? 0 : kLookInMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            // The child has ended and nothing is waiting, so reading stops here even if a process
            // it started still holds the pipe open.
            if (status) {
                break;
            }
            int wait_status = 0;
            const pid_t ended = ::waitpid(*pid, &wait_status, WNOHANG);
            if (ended == *pid) {
                // The loop goes on after this, to pick up output written between the poll timing
                // out and the child ending.
                status = exit_status_of(wait_status);
            } else if (ended < 0 && errno != EINTR) {
                return fail(Error::from_errno(errno).with_context("wait for child process"));
            }
            continue;
        }
        const ssize_t n = ::read(out_read.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The output can close while the child is still running, so leaving the loop here usually
        // means the blocking wait below.
        if (n <= 0) {
            break;
        }
        on_output(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    }
    // A reaped child can't be waited for again; a second waitpid would fail.
    if (status) {
        return *status;
    }
    return wait_for(*pid);
}

} // namespace kestrune::platform
