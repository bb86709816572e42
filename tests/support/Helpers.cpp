#include "Helpers.h"

#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "util/UnderThreadSanitizer.h"

namespace wktest {
namespace {

std::map<std::string, HelperFunction>& registry() {
    // Built on first use, since registrars in other source files may run before this file's own
    // statics would be initialised.
    static std::map<std::string, HelperFunction> helpers;
    return helpers;
}

}  // namespace

HelperRegistrar::HelperRegistrar(const char* name, HelperFunction function) {
    registry()[name] = function;
}

const std::string& selfExe() {
    static const std::string path = [] {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    }();
    return path;
}

HelperCommand::HelperCommand(const std::string& name, std::vector<std::string> args) {
    mStrings.push_back(selfExe());
    mStrings.push_back("--helper=" + name);
    for (std::string& arg : args) {
        mStrings.push_back(std::move(arg));
    }
}

char* const* HelperCommand::argv() {
    // Rebuilt on every call, so the pointers of an earlier call must not be used after the next
    // one.
    mPointers.clear();
    for (std::string& s : mStrings) {
        mPointers.push_back(&s[0]);
    }
    mPointers.push_back(nullptr);
    return mPointers.data();
}

int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        // A child killed by SIGKILL (9) gives 137, as in a shell.
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

bool runHelperIfAsked(int argc, char** argv, int* exitCode) {
    static const char kPrefix[] = "--helper=";
    if (argc < 2 || strncmp(argv[1], kPrefix, sizeof(kPrefix) - 1) != 0) {
        return false;
    }
    const auto found = registry().find(argv[1] + sizeof(kPrefix) - 1);
    if (found == registry().end()) {
        *exitCode = 99;
        return true;
    }
#ifdef WARDKEEP_UNDER_TSAN
    // ThreadSanitizer makes a thread's signal state at its first blocking
    // call, unguarded: a signal that lands meanwhile is lost, and a helper's
    // first blocking call is often the pause() that waits for the test's
    // signal. A blocking call that returns at once makes it before any helper
    // installs a handler.
    poll(nullptr, 0, 0);
#endif
    *exitCode = found->second(argc - 2, argv + 2);
    return true;
}

}  // namespace wktest
