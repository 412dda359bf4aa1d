/*
 * Builds the application context on a separate thread and passes it to the shell callback on the
 * calling thread. The context crosses over in a local optional, which needs no lock because
 * run_on_stack joins the thread before it returns. Errors and standard exceptions from either
 * callback become text for fatal_exit.
 */
#include "desktop/lib/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>

namespace kestrune::desktop {
namespace {

void* thread_entry(void* raw) {
    // The pointer leads to the parameter in run_on_stack's frame, which stays alive until the
    // join.
    auto* body = static_cast<std::function<void()>*>(raw);
    (*body)();
    return nullptr;
}

} // namespace

int run_on_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    if (const int rc = pthread_attr_init(&attr); rc != 0) {
        return rc;
    }
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, thread_entry, &body);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return rc;
    }
    // Linux limits thread names to 15 characters plus the terminator; this one has 12.
    pthread_setname_np(thread, "kestrune-ctx");
    pthread_join(thread, nullptr);
    return 0;
}

void fatal_exit(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    // _Exit skips the stdio flush and static destructors, so buffered output must be written out
    // here.
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(kFatalExitStatus);
}

int run_desktop_app(StartupSeams seams) {
    std::optional<AppContext> context;
    const int created = seams.run_on_thread(kContextThreadStack, [&] {
        Result<AppContext> built = fail(std::string("no context builder"));
        // An exception leaving the thread's entry function would terminate the process without the
        // message below.
        try {
            if (seams.build_context) {
                built = seams.build_context();
            }
        } catch (const std::exception& e) {
            built = fail(std::string(e.what()));
        } catch (...) {
            built = fail(std::string("unknown failure"));
        }
        if (!built) {
            fatal_exit("the generated application context failed during creation: " +
                       built.error().full_text());
        }
        context = std::move(*built);
    });
    if (created != 0) {
        fatal_exit(std::string("unable to create thread with 8MiB stack: ") +
                   std::strerror(created));
    }
    // Still empty if a replaced run_on_thread returns 0 without calling the body.
    if (!context) {
        fatal_exit("the generated application context failed during creation");
    }
    Status ran = fail(std::string("no shell"));
    try {
        if (seams.run_shell) {
            ran = seams.run_shell(std::move(*context));
        }
    } catch (const std::exception& e) {
        ran = fail(std::string(e.what()));
    }
    if (!ran) {
        fatal_exit("error while running Kestrune desktop: " + ran.error().full_text());
    }
    return 0;
}

} // namespace kestrune::desktop
