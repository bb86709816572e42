// One run of a built command-line tool as a process of its own, its output
// read through pipes, for the tests of the tools.
#ifndef WARDKEEP_TESTS_TOOLS_TOOLPROCESS_H
#define WARDKEEP_TESTS_TOOLS_TOOLPROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Patience.h"

namespace {

// How long a test waits for output or an exit before it fails, in poll()'s
// milliseconds.
constexpr int kPatienceMs = static_cast<int>(wktest::kPatience.count());

struct Finished {
    int exitCode = -1;  // -1: did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};

// How the test starts the tool.
struct ToolSetup {
    bool closeStdin = false;
    int umask = -1;
    int extraFd = -1;  // placed at `extraFdAt` in the tool
    int extraFdAt = -1;
    std::string cwd;
    bool ignoreSigchld = false;       // as a daemon's children inherit it
    std::vector<int> ignoredSignals;  // as after a shell's trap ''
};

// One run of the tool. Its standard output and error are pipes read here; its
// standard input is /dev/null unless closed.
class ToolProcess {
  public:
    ToolProcess(const char* tool, std::vector<std::string> args, ToolSetup setup = ToolSetup()) {
        args.insert(args.begin(), tool);
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        mPid = fork();
        if (mPid == 0) {
            // Only async-signal-safe calls until exec.
            dup2(devNull, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (setup.closeStdin) {
                close(0);
            }
            if (setup.extraFd >= 0) {
                dup2(setup.extraFd, setup.extraFdAt);
            }
            if (setup.umask >= 0) {
                umask(static_cast<mode_t>(setup.umask));
            }
            if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) {
                _exit(98);
            }
            if (setup.ignoreSigchld) {
                signal(SIGCHLD, SIG_IGN);
            }
            for (int ignored : setup.ignoredSignals) {
                signal(ignored, SIG_IGN);
            }
            execv(argv[0], argv.data());
            _exit(97);
        }
        close(devNull);
        close(out[1]);
        close(err[1]);
        mOut = out[0];
        mErr = err[0];
    }

    ~ToolProcess() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        close(mOut);
        close(mErr);
    }

    pid_t pid() const { return mPid; }

    // Reads standard output until it holds `text`; false on end of file or
    // when the patience runs out.
    bool waitForOutput(const std::string& text) {
        while (mOutText.find(text) == std::string::npos) {
            if (!readSome(mOut, &mOutText)) {
                return false;
            }
        }
        return true;
    }

    // For a test process that is the subreaper of what the program leaves
    // behind: waits for the tool to end while reaping each orphan that ends,
    // so that no zombie of ours stays in the program's group for the tool to
    // wait for. Then finish().
    Finished finishReapingOrphans() {
        const int toolFd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        EXPECT_NE(toolFd, -1);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (std::chrono::steady_clock::now() < deadline) {
            struct pollfd ended = {toolFd, POLLIN, 0};
            poll(&ended, 1, 20);
            if (ended.revents != 0) {
                break;
            }
            for (;;) {
                siginfo_t info;
                info.si_pid = 0;
                if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
                    info.si_pid == mPid) {
                    break;
                }
                waitpid(info.si_pid, nullptr, 0);
            }
        }
        close(toolFd);
        return finish();
    }

    Finished finish() {
        Finished result;
        while (readSome(mOut, &mOutText)) {
        }
        while (readSome(mErr, &mErrText)) {
        }
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
        mPid = -1;
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        result.out = mOutText;
        result.err = mErrText;
        return result;
    }

  private:
    // One read after waiting; false at end of file, on error or time-out.
    // The other pipe is drained too, so that the tool never blocks on it.
    bool readSome(int fd, std::string* into) {
        for (;;) {
            struct pollfd fds[2] = {{fd, POLLIN, 0}, {fd == mOut ? mErr : mOut, POLLIN, 0}};
            const int ready = poll(fds, 2, kPatienceMs);
            if (ready <= 0) {
                ADD_FAILURE() << "no output from the tool within " << kPatienceMs << " ms";
                return false;
            }
            char buffer[4096];
            if (fds[1].revents != 0 && fds[1].fd >= 0) {
                const ssize_t got = read(fds[1].fd, buffer, sizeof(buffer));
                if (got > 0) {
                    (fds[1].fd == mOut ? mOutText : mErrText).append(buffer, got);
                }
            }
            if (fds[0].revents != 0) {
                const ssize_t got = read(fd, buffer, sizeof(buffer));
                if (got > 0) {
                    into->append(buffer, static_cast<size_t>(got));
                    return true;
                }
                return false;
            }
        }
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mErr = -1;
    std::string mOutText;
    std::string mErrText;
};

}  // namespace

#endif  // WARDKEEP_TESTS_TOOLS_TOOLPROCESS_H
