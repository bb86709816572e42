#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "Fds.h"
#include "LibraryTest.h"
#include "Pipe.h"
#include "Wardkeeper.h"
#include "reaper/ExitStatus.h"

using namespace NsWardkeeper;

namespace {

class ExitStatusTest : public wktest::LibraryTest {
  protected:
    // Faults are not bound to a scope in these tests, so one left over could otherwise hit the
    // next test's write().
    void SetUp() override { wktest::clearFaults(); }
    // Closes the write end first, as reading to the end of file would otherwise block. Call it
    // after the last write of a test.
    std::string written() {
        mPipe.write.reset();
        return wktest::readAll(mPipe.read.get());
    }

    wktest::Pipe mPipe;
};

struct RecordCase {
    int status;
    std::string bytes;
};

// GoogleTest finds this overload through the type's namespace; without it, a failure message would
// show the struct as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.status;
}

class RecordBytesTest : public ExitStatusTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordBytesTest, IsTheDecimalTextPaddedToFourBytes) {
    EXPECT_TRUE(Utils::writeExitStatus(GetParam().status, mPipe.write.get()));
    EXPECT_EQ(written(), GetParam().bytes);
    EXPECT_TRUE(mLog.records().empty());
}

// The explicit length 4 keeps the NUL bytes, at the first of which the string would otherwise end.
// The longest texts have three characters, so each record ends in at least one NUL: 137 becomes
// '1', '3', '7', NUL.
INSTANTIATE_TEST_SUITE_P(Statuses, RecordBytesTest,
                         ::testing::Values(RecordCase{0, std::string("\x30\0\0\0", 4)},
                                           RecordCase{9, std::string("\x39\0\0\0", 4)},
                                           RecordCase{42, std::string("\x34\x32\0\0", 4)},
                                           RecordCase{137, std::string("\x31\x33\x37\0", 4)},
                                           RecordCase{255, std::string("\x32\x35\x35\0", 4)},
                                           RecordCase{-1, std::string("\x2D\x31\0\0", 4)}),
                         [](const ::testing::TestParamInfo<RecordCase>& param) {
                             // Test names may not contain a minus sign, so -1 needs a spelling of
                             // its own.
                             return param.param.status < 0 ? std::string("Minus1")
                                                           : std::to_string(param.param.status);
                         });

TEST_F(ExitStatusTest, InterruptedWriteIsLoggedAndRepeated) {
    // The first two calls fail and the third goes through, hence three calls, two messages and a
    // single record in the pipe.
    wktest::injectFault("write", EINTR, 1, 2);
    EXPECT_TRUE(Utils::writeExitStatus(143, mPipe.write.get()));
    EXPECT_EQ(wktest::callCount("write"), 3);
    EXPECT_EQ(mLog.count("write() failed; errno=" + std::to_string(EINTR)), 2);
    EXPECT_EQ(written(), std::string("143\0", 4));
}

TEST_F(ExitStatusTest, WriteToAClosedPipeFailsWithoutEndingTheProcess) {
    // Must exist before the write: by default, writing to a pipe without a reader raises SIGPIPE,
    // which would end the test process before EPIPE could be returned.
    Wardkeeper ignoresSigpipe;
    mPipe.read.reset();
    EXPECT_FALSE(Utils::writeExitStatus(0, mPipe.write.get()));
    EXPECT_EQ(mLog.texts(),
              std::vector<std::string>{"write() failed; errno=" + std::to_string(EPIPE)});
}

TEST_F(ExitStatusTest, OtherWriteFailureIsNotRepeated) {
    wktest::injectFault("write", EIO);
    EXPECT_FALSE(Utils::writeExitStatus(3, mPipe.write.get()));
    // Unlike EINTR, this error is final at the first attempt, and no part of a record reaches the
    // pipe.
    EXPECT_EQ(wktest::callCount("write"), 1);
    EXPECT_EQ(mLog.texts(),
              std::vector<std::string>{"write() failed; errno=" + std::to_string(EIO)});
    EXPECT_EQ(written(), "");
}

struct TextCase {
    const char* text;
    ExitStatusRecord kind;
    // Compared for kValid cases only; the 0 in the others is a filler.
    int status;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class RecordTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordTextTest, IsClassified) {
    // Lies outside the valid range of -1 to 255, so an untouched variable cannot be mistaken for a
    // parsed result.
    int status = 1000;
    EXPECT_EQ(parseExitStatusRecord(GetParam().text, &status), GetParam().kind);
    if (GetParam().kind == ExitStatusRecord::kValid) {
        EXPECT_EQ(status, GetParam().status);
    } else {
        EXPECT_EQ(status, 1000);
    }
}

// Leading blanks and trailing characters are tolerated, so " 7" gives 7 and "12x" gives 12. 256
// and -2 are the nearest values outside the range, and "-" has no digit to parse; an empty text is
// reported apart from an invalid one.
INSTANTIATE_TEST_SUITE_P(Texts, RecordTextTest,
                         ::testing::Values(TextCase{"", ExitStatusRecord::kEmpty, 0},
                                           TextCase{"0", ExitStatusRecord::kValid, 0},
                                           TextCase{"255", ExitStatusRecord::kValid, 255},
                                           TextCase{"-1", ExitStatusRecord::kValid, -1},
                                           TextCase{" 7", ExitStatusRecord::kValid, 7},
                                           TextCase{"12x", ExitStatusRecord::kValid, 12},
                                           TextCase{"256", ExitStatusRecord::kInvalid, 0},
                                           TextCase{"999", ExitStatusRecord::kInvalid, 0},
                                           TextCase{"-2", ExitStatusRecord::kInvalid, 0},
                                           TextCase{"abc", ExitStatusRecord::kInvalid, 0},
                                           TextCase{"-", ExitStatusRecord::kInvalid, 0}));

TEST_F(ExitStatusTest, ReadTakesThreeBytesAndLeavesThePadding) {
    ASSERT_TRUE(Utils::writeExitStatus(42, mPipe.write.get()));
    char text[4];
    int status = -5;
    EXPECT_EQ(readExitStatusRecord(mPipe.read.get(), text, &status), ExitStatusRecord::kValid);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(text[3], '\0');
    EXPECT_EQ(written(), std::string(1, '\0'));
}

TEST_F(ExitStatusTest, EndOfFileReadsAsEmpty) {
    mPipe.write.reset();
    char text[4] = {'x', 'x', 'x', 'x'};
    int status = -5;
    EXPECT_EQ(readExitStatusRecord(mPipe.read.get(), text, &status), ExitStatusRecord::kEmpty);
    EXPECT_EQ(std::string(text, 4), std::string(4, '\0'));
    EXPECT_TRUE(mLog.records().empty());
}

}  // namespace
