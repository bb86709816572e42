// An interactive bash in a real pseudo-terminal, in a tmux server of its own:
// the tests type command lines and keys into it and read its screen, as a
// user at a terminal would.
#ifndef WARDKEEP_TESTS_TOOLS_TMUXSESSION_H
#define WARDKEEP_TESTS_TOOLS_TMUXSESSION_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "Patience.h"

namespace {

// A program's full path along PATH; empty when there is none.
std::string findOnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

class TmuxSession {
  public:
    // Starts the server and, in its one window, `bash -i` with the prompt
    // "$ " and nothing of the caller's environment but PATH.
    TmuxSession() {
        char dir[] = "/tmp/wk-tmux-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        mDir = dir;
        mSocket = mDir + "/socket";
        // tmux wants to know the terminal type of its clients.
        setenv("TERM", "screen", 0);
        const char* path = getenv("PATH");
        const std::string shell = "exec env -i PATH='" +
                                  std::string(path ? path : "/usr/bin:/bin") +
                                  "' TERM=screen HOME='" + mDir +
                                  "' HISTFILE=/dev/null PS1='$ ' bash --norc --noprofile -i";
        mStarted = tmux({"new-session", "-d", "-x", "200", "-y", "50", shell}, nullptr) == 0;
        EXPECT_TRUE(mStarted) << "tmux did not start";
    }

    ~TmuxSession() {
        if (mStarted) {
            tmux({"kill-server"}, nullptr);
        }
        if (!mDir.empty()) {
            unlink(mSocket.c_str());
            rmdir(mDir.c_str());
        }
    }

    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return mStarted; }

    // Types `text` as it is, then Enter.
    void typeLine(const std::string& text) {
        tmux({"send-keys", "-l", text}, nullptr);
        tmux({"send-keys", "Enter"}, nullptr);
    }

    // A key by tmux's name for it: "C-c", "C-z".
    void pressKey(const std::string& key) { tmux({"send-keys", key}, nullptr); }

    // Everything the window has shown, wrapped lines joined.
    std::vector<std::string> screenLines() {
        std::string text;
        tmux({"capture-pane", "-p", "-J", "-S", "-"}, &text);
        std::vector<std::string> lines;
        std::stringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }

    // Waits until a line of the screen begins with `prefix` and returns that
    // line (the last such); empty, with a failure, when the patience runs
    // out. Lines the shell echoes begin with its prompt, so that a prefix
    // without "$ " finds output only.
    std::string waitForLine(const std::string& prefix) {
        std::string found;
        waitUntil([&] {
            for (const std::string& line : screenLines()) {
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    found = line;
                }
            }
            return !found.empty();
        });
        if (found.empty()) {
            ADD_FAILURE() << "no line beginning with '" << prefix << "' on the screen:\n"
                          << screenText();
        }
        return found;
    }

    // Waits until some line holds `text`; false (with the screen in the
    // failure) when the patience runs out.
    bool waitForText(const std::string& text) {
        const bool seen = waitUntil([&] {
            for (const std::string& line : screenLines()) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
        if (!seen) {
            ADD_FAILURE() << "'" << text << "' never appeared on the screen:\n" << screenText();
        }
        return seen;
    }

    std::string screenText() {
        std::string all;
        for (const std::string& line : screenLines()) {
            if (!line.empty()) {
                all += line + "\n";
            }
        }
        return all;
    }

    // Polls `condition` every 20 ms until it holds or the patience runs out.
    template <typename Condition>
    static bool waitUntil(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + wktest::kPatience;
        for (;;) {
            if (condition()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            const struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }

  private:
    // Runs tmux on this session's socket; its standard output into *out when
    // given (the client ends once it has answered), otherwise to /dev/null.
    int tmux(std::vector<std::string> args, std::string* out) {
        args.insert(args.begin(), {"tmux", "-S", mSocket, "-f", "/dev/null"});
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        if (out != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
            return -1;
        }
        const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(devNull, 0);
            dup2(out != nullptr ? pipeFds[1] : devNull, 1);
            dup2(devNull, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(devNull);
        if (out != nullptr) {
            close(pipeFds[1]);
            char buffer[4096];
            ssize_t got;
            while ((got = read(pipeFds[0], buffer, sizeof(buffer))) != 0) {
                if (got > 0) {
                    out->append(buffer, static_cast<size_t>(got));
                } else if (errno != EINTR) {
                    break;
                }
            }
            close(pipeFds[0]);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string mDir;
    std::string mSocket;
    bool mStarted = false;
};

}  // namespace

#endif  // WARDKEEP_TESTS_TOOLS_TMUXSESSION_H
