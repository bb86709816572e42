// Boost.Process (v1): bp::child, waited for with wait(). As users write it,
// without limit_handles, so the caller's other descriptors are inherited.
#define BOOST_PROCESS_USE_STD_FS
#include <signal.h>
#include <sys/wait.h>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/posix.hpp>

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Contenders.h"

namespace bp = boost::process;

namespace wkbench {
namespace {

struct BoostChild : Launched {
    bp::child process;
};

class BoostLauncher : public Launcher {
  public:
    const char* name() const override { return "Boost.Process"; }
    const char* otherFds() const override { return "inherited"; }
    bool copiesCallerMemory() const override { return true; }
    // Its exec-error pipe is made by pipe() and only then marked close-on-exec,
    // so a fork on another thread in between hands the write end to an
    // unrelated child, and this launch's read of the pipe then waits until
    // that child has ended.
    bool launchesFromManyThreads() const override { return false; }

    std::unique_ptr<Launched> launch(const LaunchRequest& request) override {
        std::vector<std::string> args;
        for (char* const* arg = request.argv + 1; *arg != nullptr; ++arg) {
            args.emplace_back(*arg);
        }
        std::unique_ptr<BoostChild> child(new BoostChild);
        std::error_code error;
        if (request.passFd >= 0) {
            child->process = bp::child(bp::exe = request.path, bp::args = args,
                                       bp::posix::fd.bind(3, request.passFd), error);
        } else {
            child->process = bp::child(bp::exe = request.path, bp::args = args, error);
        }
        if (error) {
            return nullptr;
        }
        return child;
    }

    int wait(Launched& launched, long long* readyAt) override {
        bp::child& process = static_cast<BoostChild&>(launched).process;
        std::error_code error;
        process.wait(error);
        if (error) {
            return -1;
        }
        if (readyAt != nullptr) {
            *readyAt = nowNanos();
        }
        // exit_code() folds a death by signal into the signal number; the
        // native status keeps the two apart.
        const int native = process.native_exit_code();
        if (WIFSIGNALED(native)) {
            return 128 + WTERMSIG(native);
        }
        return WEXITSTATUS(native);
    }
};

}  // namespace

std::unique_ptr<Launcher> makeBoostLauncher() {
    return std::unique_ptr<Launcher>(new BoostLauncher);
}

}  // namespace wkbench
