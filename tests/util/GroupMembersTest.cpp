// What is left in a process group: real groups whose leader runs, is stopped,
// has ended unreaped, or has ended only its main thread; the stat lines that
// tell them apart; and a /proc that is missing or not this process's own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Helpers.h"
#include "Patience.h"
#include "Pipe.h"
#include "util/GroupMembers.h"

extern char** environ;

using NsWardkeeper::GroupMembers;
using NsWardkeeper::groupMembers;

namespace {

void* waitForever(void*) {
    for (;;) {
        pause();
    }
}

}  // namespace

// main_thread_exits: ends its main thread while another thread runs on.
WK_TEST_HELPER(main_thread_exits) {
    pthread_t other;
    if (pthread_create(&other, nullptr, waitForever, nullptr) != 0) {
        return 2;
    }
    pthread_exit(nullptr);
}

// members_without_own_proc missing|other-namespace GROUP: looks at GROUP with
// a /proc that is missing, or that shows another pid namespace; exits with
// the GroupMembers value, 10 + errno when the setting cannot be made. It ends
// by _exit: LeakSanitizer's check at exit reads this process's own /proc
// entry, which is not there any more, and fails the process.
WK_TEST_HELPER(members_without_own_proc) {
    if (argc < 2) {
        return 9;
    }
    const bool missing = strcmp(argv[0], "missing") == 0;
    if (unshare(CLONE_NEWNS | (missing ? 0 : CLONE_NEWPID)) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return 10 + errno;
    }
    if (missing) {
        if (umount2("/proc", MNT_DETACH) != 0 && mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
            return 10 + errno;
        }
    } else {
        // The first child of this process is the new namespace's first
        // process; its /proc is mounted for this one.
        const pid_t first = fork();
        if (first == 0) {
            _exit(mount("proc", "/proc", "proc", 0, nullptr) == 0 ? 0 : 1);
        }
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first || status != 0) {
            return 10 + EPERM;
        }
    }
    _exit(static_cast<int>(groupMembers(static_cast<pid_t>(atoi(argv[1])))));
}

namespace {

// A helper child that leads a process group of its own, in a given state.
class GroupLeader {
  public:
    explicit GroupLeader(const char* helper) {
        wktest::HelperCommand command(helper, {"60000"});
        wktest::Pipe started;
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&mPid, command.file(), nullptr, &attributes, command.argv(), environ) !=
            0) {
            mPid = -1;
        }
        posix_spawnattr_destroy(&attributes);
        // Under an emulator posix_spawn can return before its child has made
        // its group and run its program, and a stop sent during the exec can
        // be lost: wait for the exec, which closes the child's copy of the
        // close-on-exec write end.
        started.write.reset();
        char byte;
        while (::read(started.read.get(), &byte, 1) == -1 && errno == EINTR) {
        }
    }
    ~GroupLeader() {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    GroupLeader(const GroupLeader&) = delete;
    GroupLeader& operator=(const GroupLeader&) = delete;

    pid_t pid() const { return mPid; }

    bool stop() {
        int status = 0;
        return kill(mPid, SIGSTOP) == 0 && waitpid(mPid, &status, WUNTRACED) == mPid &&
               WIFSTOPPED(status);
    }
    // Killed, and left unreaped once it has ended.
    bool endUnreaped() {
        siginfo_t info;
        info.si_pid = 0;
        return kill(mPid, SIGKILL) == 0 &&
               waitid(P_PID, static_cast<id_t>(mPid), &info, WEXITED | WNOWAIT) == 0 &&
               info.si_pid == mPid;
    }
    bool endAndReap() {
        mReaped = kill(mPid, SIGKILL) == 0 && waitpid(mPid, nullptr, 0) == mPid;
        return mReaped;
    }
    // Until /proc shows its main thread ended (state Z) while the process
    // lives on.
    bool mainThreadEnded() const {
        return wktest::waitUntil([&] {
            std::ifstream stat("/proc/" + std::to_string(mPid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const size_t name = line.rfind(')');
            return name != std::string::npos && line.compare(name, 3, ") Z") == 0;
        });
    }

  private:
    pid_t mPid = -1;
    bool mReaped = false;
};

struct LeaderCase {
    const char* name;
    const char* helper;
    bool (*setUp)(GroupLeader&);
    GroupMembers expected;
};

void PrintTo(const LeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupMembersTest : public ::testing::TestWithParam<LeaderCase> {};

TEST_P(GroupMembersTest, TellsLiveMembersFromEndedOnes) {
    const LeaderCase& c = GetParam();
    GroupLeader leader(c.helper);
    ASSERT_GT(leader.pid(), 0);
    ASSERT_TRUE(c.setUp(leader));
    EXPECT_EQ(groupMembers(leader.pid()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Leaders, GroupMembersTest,
    ::testing::Values(
        LeaderCase{"Running", "sleep", [](GroupLeader&) { return true; }, GroupMembers::kLive},
        LeaderCase{"Stopped", "sleep", [](GroupLeader& l) { return l.stop(); },
                   GroupMembers::kLive},
        LeaderCase{"EndedUnreaped", "sleep", [](GroupLeader& l) { return l.endUnreaped(); },
                   GroupMembers::kEnded},
        LeaderCase{"MainThreadEnded", "main_thread_exits",
                   [](GroupLeader& l) { return l.mainThreadEnded(); }, GroupMembers::kLive},
        LeaderCase{"Reaped", "sleep", [](GroupLeader& l) { return l.endAndReap(); },
                   GroupMembers::kNone}),
    [](const ::testing::TestParamInfo<LeaderCase>& p) { return std::string(p.param.name); });

// A caller that looks again and again is given the live member it found, to
// be looked at first; once that one has ended, the scan tells again.
TEST(GroupMembersHintTest, TheLiveMemberFoundIsGivenAndAnEndedOneIsNotTakenForLive) {
    GroupLeader leader("sleep");
    ASSERT_GT(leader.pid(), 0);
    pid_t hint = 0;
    EXPECT_EQ(groupMembers(leader.pid(), &hint), GroupMembers::kLive);
    EXPECT_EQ(hint, leader.pid());
    EXPECT_EQ(groupMembers(leader.pid(), &hint), GroupMembers::kLive);
    ASSERT_TRUE(leader.endUnreaped());
    EXPECT_EQ(groupMembers(leader.pid(), &hint), GroupMembers::kEnded);
}

TEST(GroupMembersIdTest, IdsThatWouldAddressOtherProcessesHaveNoMembers) {
    for (pid_t group : {0, 1, -1, -42}) {
        EXPECT_EQ(groupMembers(group), GroupMembers::kNone) << group;
    }
}

struct StatCase {
    const char* name;
    const char* line;
    bool parsed;
    char state;
    long group;
    unsigned long flags;
    long threads;
};

void PrintTo(const StatCase& c, std::ostream* os) {
    *os << c.name;
}

class StatLineTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(StatLineTest, FieldsAreCountedFromTheNamesEnd) {
    const StatCase& c = GetParam();
    std::string text = c.line;
    NsWardkeeper::procstat::ProcessStat stat = {'?', -1, 0, -1};
    ASSERT_EQ(NsWardkeeper::procstat::parseStat(&text[0], &stat), c.parsed);
    if (c.parsed) {
        EXPECT_EQ(stat.state, c.state);
        EXPECT_EQ(stat.group, c.group);
        EXPECT_EQ(stat.flags, c.flags);
        EXPECT_EQ(stat.threads, c.threads);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StatLineTest,
    ::testing::Values(
        StatCase{"Plain", "42 (sleep) S 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 9 ...", true,
                 'S', 42, 4194560UL, 1},
        StatCase{"NameWithParenthesesAndSpaces",
                 "42 (a) Z 7 8 (b) R 1 77 77 0 -1 0 0 0 0 0 0 0 0 0 20 0 3 0", true, 'R', 77, 0UL,
                 3},
        StatCase{"Zombie", "9 (x) Z 1 5 5 0 -1 4227084 0 0 0 0 0 0 0 0 20 0 1 0", true, 'Z', 5,
                 4227084UL, 1},
        StatCase{"FlagsOfAll32Bits", "9 (x) R 1 5 5 0 -1 4294967295 0 0 0 0 0 0 0 0 20 0 1 0", true,
                 'R', 5, 4294967295UL, 1},
        StatCase{"CutBeforeTheThreads", "9 (x) S 1 5 5 0 -1 0 0 0", false, 0, 0, 0, 0},
        StatCase{"NoName", "9 x S 1 5 5", false, 0, 0, 0, 0},
        StatCase{"NothingAfterTheName", "9 (x)", false, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StatCase>& p) { return std::string(p.param.name); });

struct ProcCase {
    const char* name;
    const char* mode;
};

void PrintTo(const ProcCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnProcMissingTest : public ::testing::TestWithParam<ProcCase> {};

// Without a /proc that shows this process's ids, ended members cannot be
// told from live ones: the group counts as live, as kill(-group, 0) says.
TEST_P(OwnProcMissingTest, CountsTheGroupAsLive) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace of its own";
    }
    GroupLeader leader("sleep");
    ASSERT_GT(leader.pid(), 0);
    ASSERT_TRUE(leader.endUnreaped());
    wktest::HelperCommand command("members_without_own_proc",
                                  {GetParam().mode, std::to_string(leader.pid())});
    pid_t looker = -1;
    ASSERT_EQ(posix_spawn(&looker, command.file(), nullptr, nullptr, command.argv(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(looker, &status, 0), looker);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) >= 10) {
        GTEST_SKIP() << "no namespace of its own here; errno=" << WEXITSTATUS(status) - 10;
    }
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(GroupMembers::kLive));
}

INSTANTIATE_TEST_SUITE_P(Settings, OwnProcMissingTest,
                         ::testing::Values(ProcCase{"Missing", "missing"},
                                           ProcCase{"OtherNamespace", "other-namespace"}),
                         [](const ::testing::TestParamInfo<ProcCase>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
