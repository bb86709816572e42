#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Fds.h"
#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace {

class WatchTest : public wktest::LibraryTest {
  protected:
    // A supervisor watching a forked child that exits with `code`.
    void superviseExit(int code) {
        const pid_t pid = fork();
        ASSERT_NE(pid, -1);
        if (pid == 0) {
            _exit(code);
        }
        Peer::childPid(mKeeper) = pid;
        ASSERT_TRUE(Peer::setupChildWatchers(mKeeper, pid));
    }

    Wardkeeper mKeeper;
};

TEST_F(WatchTest, SetUpChildReportsItsExitStatus) {
    superviseExit(3);
    EXPECT_NE(Peer::userFromReaperFd(mKeeper), -1);
    EXPECT_NE(Peer::killerToUserFd(mKeeper), -1);
    EXPECT_NE(Peer::killerFromReaperFd(mKeeper), -1);
    EXPECT_TRUE(mKeeper.watchChild());
    EXPECT_EQ(mKeeper.waitChildExitStatus(), 3);
}

}  // namespace
