// libuv's uv_spawn: one loop per launching thread; the exit callback gives
// the status, and waiting means running the loop until it has.
#include <uv.h>

#include <memory>

#include "Contenders.h"

namespace wkbench {
namespace {

// Starts children with uv_spawn and learns of their end through callbacks, which run only while
// the launching thread turns its own loop. launch() and wait() for one child must therefore happen
// on the same thread. Each UvChild embeds its libuv handle, so it has to stay in memory until
// onClose has run.
thread_local uv_loop_t* tLoop = nullptr;
// Set only by threadBegin(), so threadEnd() leaves alone a loop that loop() made on demand.
thread_local bool tOwnLoop = false;

struct UvChild : Launched {
    uv_process_t process;
    bool exited = false;
    bool closed = false;
    int status = -1;
    long long exitedAt = 0;
};

void onExit(uv_process_t* process, int64_t exitStatus, int termSignal) {
    auto* child = static_cast<UvChild*>(process->data);
    child->exitedAt = nowNanos();
    child->exited = true;
    // A signal takes precedence over the exit status: signal 9 gives 137, a plain exit with 3
    // gives 3.
    child->status = termSignal != 0 ? 128 + termSignal : static_cast<int>(exitStatus);
}

void onClose(uv_handle_t* handle) {
    static_cast<UvChild*>(handle->data)->closed = true;
}

uv_loop_t* loop() {
    if (tLoop == nullptr) {
        // A thread that did not call threadBegin() (the main thread) gets a
        // loop that lives as long as the process.
        tLoop = new uv_loop_t;
        uv_loop_init(tLoop);
    }
    return tLoop;
}

class UvLauncher : public Launcher {
  public:
    const char* name() const override { return "libuv uv_spawn"; }
    const char* otherFds() const override { return "inherited"; }
    bool copiesCallerMemory() const override { return true; }

    void threadBegin() override {
        if (tLoop == nullptr) {
            tLoop = new uv_loop_t;
            uv_loop_init(tLoop);
            tOwnLoop = true;
        }
    }

    void threadEnd() override {
        if (tOwnLoop) {
            uv_run(tLoop, UV_RUN_NOWAIT);
            // A loop with open handles cannot be closed, so the thread's children must have been
            // waited for by now.
            uv_loop_close(tLoop);
            delete tLoop;
            tLoop = nullptr;
            tOwnLoop = false;
        }
    }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        std::unique_ptr<UvChild> child(new UvChild);
        uv_stdio_container_t stdio[4];
        for (int i = 0; i < 3; ++i) {
            stdio[i].flags = UV_INHERIT_FD;
            stdio[i].data.fd = i;
        }
        // The index is the descriptor number in the child, so this entry becomes its descriptor 3;
        // without a passFd the count of 3 leaves it unread.
        stdio[3].flags = UV_INHERIT_FD;
        stdio[3].data.fd = request.passFd;
        uv_process_options_t options = {};
        options.exit_cb = onExit;
        options.file = request.path;
        options.args = const_cast<char**>(request.argv);
        options.stdio_count = request.passFd >= 0 ? 4 : 3;
        options.stdio = stdio;
        child->process.data = child.get();
        if (uv_spawn(loop(), &child->process, &options) != 0) {
            // A failed spawn still leaves a handle to close.
            uv_close(reinterpret_cast<uv_handle_t*>(&child->process), onClose);
            while (!child->closed) {
                uv_run(loop(), UV_RUN_NOWAIT);
            }
            return nullptr;
        }
        return child;
    }

    int wait(Launched& launched, long long* readyAt) override {
        auto& child = static_cast<UvChild&>(launched);
        // One turn may deliver another child's exit on the same loop, hence the repeated check of
        // this child's flag.
        while (!child.exited) {
            uv_run(loop(), UV_RUN_ONCE);
        }
        if (readyAt != nullptr) {
            *readyAt = child.exitedAt;
        }
        // Closing makes wait() a once-only call per child, and the turns below let onClose run
        // before the caller can free the handle.
        uv_close(reinterpret_cast<uv_handle_t*>(&child.process), onClose);
        while (!child.closed) {
            uv_run(loop(), UV_RUN_NOWAIT);
        }
        return child.status;
    }
};

}  // namespace

std::unique_ptr<Launcher> makeUvLauncher() {
    return std::unique_ptr<Launcher>(new UvLauncher);
}

}  // namespace wkbench
