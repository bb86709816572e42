// GLib's GSubprocess: spawned through a launcher (which hands descriptor 3
// over), waited for with g_subprocess_wait.
#include <gio/gio.h>
#include <unistd.h>

#include <memory>

#include "Contenders.h"

namespace wkbench {
namespace {

// Runs each child through a GSubprocessLauncher that lives only for the one spawn. launch() hands
// the resulting GSubprocess over in a GlibChild, which owns that reference and drops it when
// destroyed; copying is deleted because a second owner would drop it twice. wait() borrows the
// pointer, so the GlibChild must outlive the call.
struct GlibChild : Launched {
    explicit GlibChild(GSubprocess* p) : process(p) {}
    ~GlibChild() override { g_object_unref(process); }
    GlibChild(const GlibChild&) = delete;
    GlibChild& operator=(const GlibChild&) = delete;
    GSubprocess* process;
};

class GlibLauncher : public Launcher {
  public:
    const char* name() const override { return "GLib GSubprocess"; }
    const char* otherFds() const override { return "closed"; }
    bool copiesCallerMemory() const override { return true; }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        if (request.passFd >= 0) {
            // take_fd takes ownership of the descriptor it is given, so it gets a duplicate and
            // request.passFd stays open for the caller.
            g_subprocess_launcher_take_fd(launcher, dup(request.passFd), 3);
        }
        GError* error = nullptr;
        GSubprocess* process = g_subprocess_launcher_spawnv(
            launcher, const_cast<const gchar* const*>(request.argv), &error);
        g_object_unref(launcher);
        if (process == nullptr) {
            g_error_free(error);
            return nullptr;
        }
        return std::unique_ptr<Launched>(new GlibChild(process));
    }

    int wait(Launched& launched, long long* readyAt) override {
        GSubprocess* process = static_cast<GlibChild&>(launched).process;
        // TRUE means only that the child has ended, whatever its status, so a non-zero exit still
        // goes on to the decoding below.
        if (!g_subprocess_wait(process, nullptr, nullptr)) {
            return -1;
        }
        if (readyAt != nullptr) {
            *readyAt = nowNanos();
        }
        if (g_subprocess_get_if_exited(process)) {
            return g_subprocess_get_exit_status(process);
        }
        if (g_subprocess_get_if_signaled(process)) {
            // Shell convention: a child killed by SIGKILL (9) gives 137.
            return 128 + g_subprocess_get_term_sig(process);
        }
        return -1;
    }
};

}  // namespace

std::unique_ptr<Launcher> makeGlibLauncher() {
    return std::unique_ptr<Launcher>(new GlibLauncher);
}

}  // namespace wkbench
