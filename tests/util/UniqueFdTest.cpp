// UniqueFd and closeFd: every descriptor closed exactly once, by its one
// owner, and errno left as it was.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Faults.h"
#include "Fds.h"
#include "util/UniqueFd.h"

using NsWardkeeper::closeFd;
using NsWardkeeper::UniqueFd;
using wktest::isOpen;

namespace {

// close() is offered a plain number only: an owner has to be reset() or
// release()d, and the call does not compile on one.
template <typename T, typename = void>
struct CloseTakes : std::false_type {};
template <typename T>
struct CloseTakes<T, decltype(void(close(std::declval<T>())))> : std::true_type {};
static_assert(CloseTakes<int>::value, "close(int) is the C library's");
static_assert(!CloseTakes<UniqueFd&>::value && !CloseTakes<UniqueFd>::value &&
                  !CloseTakes<const UniqueFd&>::value,
              "close() on a UniqueFd must not compile");

// Returns -1 on failure, which the callers check before using the descriptor.
int openNull() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Two open descriptors, `a` and `b`, given to the row; it returns what it
// was handed back (-1 for nothing), which the test then closes itself.
struct OwnershipCase {
    const char* name;
    // Must close both descriptors, or close one and return the other. One left open without being
    // returned fails the isOpen check. Closes made by the row itself count too, so they belong in
    // `closed`.
    std::function<int(int a, int b)> run;
    std::vector<char> closed;  // in order, by name: 'a' or 'b'
    char handedBack;           // 'a', 'b' or 0
};

// gtest finds this overload through the argument's namespace and prints the row's name instead of
// its raw bytes.
void PrintTo(const OwnershipCase& c, std::ostream* os) {
    *os << c.name;
}

class UniqueFdOwnershipTest : public ::testing::TestWithParam<OwnershipCase> {
  protected:
    // Faults are global state, so they are cleared even when an ASSERT ends the test early.
    ~UniqueFdOwnershipTest() override { wktest::clearFaults(); }
};

TEST_P(UniqueFdOwnershipTest, ClosesEachDescriptorOnceAndKeepsErrno) {
    const OwnershipCase& c = GetParam();
    const int a = openNull();
    const int b = openNull();
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    // Started after both opens, so the log covers the row alone.
    wktest::startCloseLog();
    // EDOM is a maths error that close does not report, so finding it afterwards means that errno
    // was preserved.
    errno = EDOM;
    const int handedBack = c.run(a, b);
    // Saved at once, because the calls that follow may change errno.
    const int errnoAfter = errno;
    // Stopped before the test closes the returned descriptor, which is not part of the row's
    // result.
    const std::vector<int> closes = wktest::stopCloseLog();

    std::vector<int> expected;
    for (char name : c.closed) {
        expected.push_back(name == 'a' ? a : b);
    }
    // Comparing whole sequences catches a missing close, a double close and a wrong order alike.
    EXPECT_EQ(closes, expected);
    EXPECT_EQ(errnoAfter, EDOM);
    EXPECT_EQ(handedBack, c.handedBack == 0 ? -1 : (c.handedBack == 'a' ? a : b));
    for (int fd : {a, b}) {
        const bool handed = fd == handedBack;
        // Only the descriptor handed back may still be open; if the row returned -1, both must be
        // closed.
        EXPECT_EQ(isOpen(fd), handed) << fd;
        if (handed) {
            close(fd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UniqueFdOwnershipTest,
    ::testing::Values(OwnershipCase{"DestructorCloses",
                                    [](int a, int b) {
                                        { UniqueFd owner(a); }
                                        // The inner block has already ended, so a is closed before
                                        // b, as the row expects.
                                        close(b);
                                        return -1;
                                    },
                                    {'a', 'b'},
                                    0},
                      OwnershipCase{"ReleaseHandsOverWithoutClosing",
                                    [](int a, int b) {
                                        int released;
                                        {
                                            UniqueFd owner(a);
                                            // Empties the owner, so its destructor at the end of
                                            // the block closes nothing and a does not appear in
                                            // `closed`.
                                            released = owner.release();
                                            EXPECT_FALSE(owner.valid());
                                        }
                                        close(b);
                                        return released;
                                    },
                                    {'b'},
                                    'a'},
                      OwnershipCase{"ResetClosesTheOldOneAndOwnsTheNew",
                                    [](int a, int b) {
                                        UniqueFd owner(a);
                                        // Closes a right here, not at the end of the scope, and
                                        // then owns b.
                                        owner.reset(b);
                                        EXPECT_EQ(owner.get(), b);
                                        // Without the release, the destructor would close b on
                                        // return and the caller would receive a dead number.
                                        return owner.release();
                                    },
                                    {'a'},
                                    'b'},
                      OwnershipCase{"ResetToNothingCloses",
                                    [](int a, int b) {
                                        UniqueFd owner(a);
                                        owner.reset();
                                        EXPECT_EQ(owner.get(), -1);
                                        close(b);
                                        return -1;
                                    },
                                    {'a', 'b'},
                                    0},
                      OwnershipCase{"MoveConstructionLeavesOneOwner",
                                    [](int a, int b) {
                                        {
                                            UniqueFd first(a);
                                            // Locals die in reverse order: second closes a, then
                                            // first holds -1 and closes nothing. A move that
                                            // failed to clear first would close a twice.
                                            UniqueFd second(std::move(first));
                                            EXPECT_EQ(first.get(), -1);
                                            EXPECT_EQ(second.get(), a);
                                        }
                                        close(b);
                                        return -1;
                                    },
                                    {'a', 'b'},
                                    0},
                      OwnershipCase{"MoveAssignmentClosesWhatTheTargetHeld",
                                    [](int a, int b) {
                                        UniqueFd source(a);
                                        UniqueFd target(b);
                                        // target holds b and takes over a, so b has to be closed
                                        // at this point or it would leak. That gives one close, b,
                                        // and a is handed back.
                                        target = std::move(source);
                                        EXPECT_EQ(source.get(), -1);
                                        return target.release();
                                    },
                                    {'b'},
                                    'a'},
                      OwnershipCase{"SelfMoveAssignmentKeepsTheDescriptor",
                                    [](int a, int b) {
                                        UniqueFd owner(a);
                                        UniqueFd& same = owner;
                                        // Moves owner into itself. An assignment that closed its
                                        // old descriptor before taking the new one would close a
                                        // here and keep a dead number.
                                        owner = std::move(same);
                                        EXPECT_EQ(owner.get(), a);
                                        close(b);
                                        return owner.release();
                                    },
                                    {'b'},
                                    'a'},
                      OwnershipCase{"CloseFdReturnsMinusOne",
                                    [](int a, int b) {
                                        int field = a;
                                        // Storing the result replaces the old number in the same
                                        // statement, so the field cannot be closed a second time
                                        // by mistake.
                                        field = closeFd(field);
                                        EXPECT_EQ(field, -1);
                                        // For -1 no close call may be made: an extra one would
                                        // show up in the close log.
                                        EXPECT_EQ(closeFd(field),
                                                  -1);  // nothing left to close
                                        close(b);
                                        return -1;
                                    },
                                    {'a', 'b'},
                                    0}),
    [](const ::testing::TestParamInfo<OwnershipCase>& row) { return std::string(row.param.name); });

// A close that reports a failure (EINTR included) has still released the
// descriptor on Linux: it is never retried, and errno stays the caller's.
TEST(UniqueFdTest, FailingCloseIsNotRetriedAndKeepsErrno) {
    wktest::FaultScope faults;
    // EINTR is the error that usually invites a retry; EIO stands beside it as an ordinary
    // failure.
    for (int err : {EINTR, EIO}) {
        const int fd = openNull();
        ASSERT_NE(fd, -1);
        wktest::clearFaults();
        wktest::injectFault("close", err, 1, 100);
        errno = EDOM;
        { UniqueFd owner(fd); }
        // Checked first, before the other calls here can change errno.
        EXPECT_EQ(errno, EDOM);
        // A second close could hit a descriptor that another thread has just opened under the same
        // number.
        EXPECT_EQ(wktest::callCount("close"), 1) << err;
        wktest::clearFaults();
        // The injected error reports failure, yet the descriptor must really be gone, as with a
        // true failing close on Linux.
        EXPECT_FALSE(isOpen(fd));
    }
}

}  // namespace
