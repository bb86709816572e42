// A caller's text in a message is shortened in the middle so that the whole
// line fits what liblog keeps (1,023 bytes): the reason at its end is never
// cut off. Through the real log, as a reader of the log sees the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "LibraryTest.h"
#include "Wardkeeper.h"
#include "util/Log.h"

using namespace NsWardkeeper;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

constexpr size_t kLogKeeps = 1023;

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Whether `byte` continues a UTF-8 character (10xxxxxx).
bool continues(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

struct FitCase {
    const char* name;
    std::string text;
    bool shortened;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class FittedTextTest : public wktest::LibraryTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FittedTextTest, LineKeepsItsEndAndAsMuchOfTheTextAsFits) {
    const std::string& text = GetParam().text;
    WK_ERROR("chdir(%s) failed; errno=%d", WK_FITTED(text.c_str()), ENAMETOOLONG);
    ASSERT_EQ(mLog.texts().size(), 1u);
    const std::string line = mLog.texts()[0];
    const std::string end = ") failed; errno=" + std::to_string(ENAMETOOLONG);
    if (!GetParam().shortened) {
        EXPECT_EQ(line, "chdir(" + text + end);
        return;
    }
    EXPECT_LE(line.size(), kLogKeeps);
    // Only the widest errno's room is left over, and no more than a
    // character's bytes of the cut.
    EXPECT_GE(line.size(), kLogKeeps - 20 - 3);
    EXPECT_THAT(line, EndsWith(end));
    const std::string fitted = line.substr(6, line.size() - 6 - end.size());
    const size_t cut = fitted.find("...");
    ASSERT_NE(cut, std::string::npos) << line;
    const std::string head = fitted.substr(0, cut);
    const std::string tail = fitted.substr(cut + 3);
    EXPECT_THAT(text, StartsWith(head));
    EXPECT_THAT(text, EndsWith(tail));
    // Both halves kept about alike, each a run of whole characters.
    EXPECT_LE(head.size() > tail.size() ? head.size() - tail.size() : tail.size() - head.size(),
              4u);
    EXPECT_FALSE(continues(text[head.size()])) << "the head ends inside a character";
    EXPECT_FALSE(!tail.empty() && continues(tail[0])) << "the tail starts inside a character";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FittedTextTest,
    ::testing::Values(FitCase{"Short", "/data/local/tmp", false},
                      FitCase{"JustFits", std::string(kLogKeeps - 20 - 22, 'p'), false},
                      FitCase{"OneByteOver", std::string(kLogKeeps - 20 - 22 + 1, 'p'), true},
                      FitCase{"LongPath", "/" + repeated(std::string(200, 'd') + "/", 10) + "end",
                              true},
                      // Two-byte characters: any cut point could split one.
                      FitCase{"LongUtf8", repeated("\xC3\xA9", 700) + "x", true},
                      FitCase{"LongUtf8Odd", "y" + repeated("\xE2\x82\xAC", 500), true}),
    [](const ::testing::TestParamInfo<FitCase>& p) { return std::string(p.param.name); });

}  // namespace
