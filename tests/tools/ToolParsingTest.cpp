// The command-line pieces of wardkeep-run, checked without running anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "Duration.h"
#include "ExitStatus.h"
#include "KillSteps.h"
#include "Options.h"
#include "ProgramLookup.h"
#include "ResourceLimitOption.h"
#include "SignalNames.h"
#include "TimeoutOptions.h"
#include "ToolMessage.h"

namespace engine {
namespace {

// ---- durations

struct DurationCase {
    // Handed to parseDuration() as it stands, including leading blanks.
    const char* text;
    // Whole seconds after the unit is applied: "2.5e1m" is 25 minutes, so 1500.
    time_t seconds;
    // The part below one second, in nanoseconds. A remainder finer than that is rounded up:
    // "1.000000000001" expects 1 second and 1 nanosecond.
    long nanos;
};

// The quotes make blanks at either end of the text visible in a failure.
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

// Runs once for each spelling that has to be accepted.
class DurationAccepted : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationAccepted, GivesTheExactTime) {
    // No row expects -1, so a parser that reported success without filling in both fields would be
    // caught.
    struct timespec parsed = {-1, -1};
    std::string error;
    ASSERT_TRUE(parseDuration(GetParam().text, &parsed, &error)) << error;
    // Compared as integers, with no tolerance: "1.1" has to give exactly 100000000 nanoseconds.
    EXPECT_EQ(parsed.tv_sec, GetParam().seconds);
    EXPECT_EQ(parsed.tv_nsec, GetParam().nanos);
}

// Some values worked out: "4.35d" is 4.35 * 86400 = 375840 seconds; "0x1p-4" is 1/16 second, or
// 62500000 nanoseconds; "0x1.8p1m" is 1.5 * 2 = 3 minutes, or 180 seconds. A value above zero
// never becomes 0, since a zero duration means "no limit" to the tools; "1e-400" therefore gives 1
// nanosecond. Values beyond the limit are accepted and cut to kMaxDurationSeconds, not refused.
INSTANTIATE_TEST_SUITE_P(
    Durations, DurationAccepted,
    ::testing::Values(
        DurationCase{"10", 10, 0}, DurationCase{"1.5s", 1, 500000000},
        DurationCase{"500ms", 0, 500000000}, DurationCase{"2m", 120, 0},
        DurationCase{"1h", 3600, 0}, DurationCase{"1d", 86400, 0},
        DurationCase{"0.25", 0, 250000000}, DurationCase{".5s", 0, 500000000},
        DurationCase{"3.", 3, 0}, DurationCase{"1.5ms", 0, 1500000},
        DurationCase{"0.000000001", 0, 1}, DurationCase{"0.1m", 6, 0}, DurationCase{"0", 0, 0},
        DurationCase{"007s", 7, 0},
        // Exact where a double is not.
        DurationCase{"1.1", 1, 100000000}, DurationCase{"0.3s", 0, 300000000},
        DurationCase{"4.35d", 375840, 0},
        // Exponents, hexadecimal, signs and spaces, as the C library reads numbers.
        DurationCase{"1e-3", 0, 1000000}, DurationCase{"1E3", 1000, 0},
        DurationCase{"2.5e1m", 1500, 0}, DurationCase{"1.e1", 10, 0},
        DurationCase{"0x1p-4", 0, 62500000}, DurationCase{"0x10", 16, 0},
        DurationCase{"0X.8s", 0, 500000000}, DurationCase{"0x1.8p1m", 180, 0},
        DurationCase{"+1", 1, 0}, DurationCase{" \t2", 2, 0}, DurationCase{"-0", 0, 0},
        DurationCase{"-0x0p3", 0, 0}, DurationCase{"0e999999999999", 0, 0},
        // Too small for the clock: rounded up to its step, never 0.
        DurationCase{"0.0000000009", 0, 1}, DurationCase{"1e-400", 0, 1},
        DurationCase{"0x1p-2000", 0, 1}, DurationCase{"1.000000000001", 1, 1},
        DurationCase{"0.0000000010000000000000000000000000000000000000000000000000001", 0, 2},
        // Too large for the clock: the longest it holds.
        DurationCase{"inf", kMaxDurationSeconds, 0},
        DurationCase{"INFINITY", kMaxDurationSeconds, 0},
        DurationCase{"infd", kMaxDurationSeconds, 0}, DurationCase{"1e400", kMaxDurationSeconds, 0},
        DurationCase{"0x1p200", kMaxDurationSeconds, 0},
        DurationCase{"99999999999999999999999", kMaxDurationSeconds, 0},
        DurationCase{"36500000d", kMaxDurationSeconds, 0}));

// The parameter is the text itself, as a refused spelling has no time to go with it.
class DurationRefused : public ::testing::TestWithParam<const char*> {};

TEST_P(DurationRefused, WithAReason) {
    // A recognisable value, to show that a failed call leaves the caller's duration alone.
    struct timespec parsed = {7, 7};
    std::string error;
    EXPECT_FALSE(parseDuration(GetParam(), &parsed, &error));
    // Checks that there is a reason, not how it is worded.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(parsed.tv_sec, 7);  // untouched on failure
}

// Near misses of accepted spellings. Blanks may lead but not follow, so "1 " fails where " \t2"
// passes. Units are lower case: "1S" is refused. An exponent needs digits, which rules out "1e",
// "1e+" and "0x1p". A minus sign is accepted on zero only, so "-0.5" and "-inf" fail while "-0"
// does not. "infinit" is neither of the two words for infinity.
INSTANTIATE_TEST_SUITE_P(Durations, DurationRefused,
                         ::testing::Values("", " ", "s", ".", "-1", "-0.5", "-inf", "1 ", "1x",
                                           "1sec", "1S", "1.2.3", "1,5", "ms", "nan", "e3", "1e",
                                           "1e+", "1e3x", "0x", "0x.", "0x1p", "0xg", "infinit",
                                           "+-1", "1\n"));

// Checks both sides of the limit. The texts are built from kMaxDurationSeconds, so the test
// follows the constant if it changes.
TEST(Duration, TheLongestValueAndOneAboveIt) {
    struct timespec parsed;
    std::string error;
    ASSERT_TRUE(parseDuration(std::to_string(kMaxDurationSeconds).c_str(), &parsed, &error));
    EXPECT_EQ(parsed.tv_sec, kMaxDurationSeconds);
    EXPECT_EQ(parsed.tv_nsec, 0);
    // Half a second above the limit is cut to the limit itself, and the fraction goes with it: the
    // nanoseconds must be 0, or the result would exceed the maximum.
    ASSERT_TRUE(
        parseDuration((std::to_string(kMaxDurationSeconds) + ".5").c_str(), &parsed, &error));
    EXPECT_EQ(parsed.tv_sec, kMaxDurationSeconds);
    EXPECT_EQ(parsed.tv_nsec, 0);
    // Half a second below the limit still fits, so the fraction has to survive. This catches a cut
    // that starts one second too early.
    ASSERT_TRUE(
        parseDuration((std::to_string(kMaxDurationSeconds - 1) + ".5").c_str(), &parsed, &error));
    EXPECT_EQ(parsed.tv_sec, kMaxDurationSeconds - 1);
    EXPECT_EQ(parsed.tv_nsec, 500000000);
}

// Whole seconds use "s", and whole milliseconds below one second use "ms". From one second on the
// fraction is written in seconds, giving "1.5s". A single nanosecond has no unit of its own and is
// written out with nine decimals, so that nothing is lost.
TEST(Duration, FormatsTheShortestExactSpelling) {
    EXPECT_EQ(formatDuration({2, 0}), "2s");
    EXPECT_EQ(formatDuration({0, 500000000}), "500ms");
    EXPECT_EQ(formatDuration({1, 500000000}), "1.5s");
    EXPECT_EQ(formatDuration({0, 1}), "0.000000001s");
}

// ---- signals

TEST(SignalNames, NamesAndNumbersInEverySpelling) {
    // The "SIG" prefix is optional, case does not matter, and a plain decimal number is accepted
    // too.
    EXPECT_EQ(parseSignal("TERM"), SIGTERM);
    EXPECT_EQ(parseSignal("SIGTERM"), SIGTERM);
    EXPECT_EQ(parseSignal("term"), SIGTERM);
    EXPECT_EQ(parseSignal("SigKill"), SIGKILL);
    EXPECT_EQ(parseSignal("15"), SIGTERM);
    EXPECT_EQ(parseSignal("9"), SIGKILL);
    EXPECT_EQ(parseSignal("USR1"), SIGUSR1);
    // SIGRTMIN and SIGRTMAX can be values the C library gives at run time, so the expected numbers
    // are computed from them instead of written down.
    EXPECT_EQ(parseSignal("RTMIN"), SIGRTMIN);
    EXPECT_EQ(parseSignal("RTMIN+2"), SIGRTMIN + 2);
    EXPECT_EQ(parseSignal("SIGRTMAX-1"), SIGRTMAX - 1);
    // The highest valid number is still accepted; one more is refused in the next test.
    EXPECT_EQ(parseSignal(std::to_string(SIGRTMAX).c_str()), SIGRTMAX);
}

TEST(SignalNames, RefusesWhatNamesNoSignal) {
    // Zero is refused here although -s 0 is valid for wardkeep-timeout, so a caller that allows 0
    // must deal with it itself. Signs and trailing blanks are refused as well. Real-time offsets
    // may only point into the range: RTMIN-1 and RTMAX+1 lie outside it, and RTMIN+999 runs past
    // its end.
    for (const char* text : {"", "0", "SIG0", "SIG", "TERMINATE", "-15", "+15", "15 ", "1.0",
                             "RTMIN+", "RTMIN-1", "RTMAX+1", "RTMIN+999"}) {
        EXPECT_EQ(parseSignal(text), -1) << "'" << text << "'";
    }
    EXPECT_EQ(parseSignal(std::to_string(SIGRTMAX + 1).c_str()), -1);
}

TEST(SignalNames, NameRoundTrips) {
    // Covers each number up to SIGRTMAX, including those just below SIGRTMIN that the C library
    // keeps for itself. Whatever text signalName() gives for them, parseSignal() has to read it
    // back.
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
        EXPECT_EQ(parseSignal(signalName(signal).c_str()), signal) << signalName(signal);
    }
    EXPECT_EQ(signalName(SIGTERM), "TERM");
    // Real-time signals are named by their distance from SIGRTMIN, which stays right where the
    // range starts at another number.
    EXPECT_EQ(signalName(SIGRTMIN + 3), "RTMIN+3");
}

// ---- kill steps

TEST(KillSteps, TheDefaultSpelling) {
    std::vector<KillStep> steps;
    std::string error;
    ASSERT_TRUE(parseKillSteps(kDefaultKillSteps, &steps, &error)) << error;
    // Stops here if the count is wrong, because the loop below indexes three steps.
    ASSERT_EQ(steps.size(), 3u);
    // The order is part of the check: the steps run from the mildest signal to the one that cannot
    // be caught.
    const int signals[] = {SIGTERM, SIGQUIT, SIGKILL};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(steps[i].signal, signals[i]);
        EXPECT_EQ(steps[i].wait.tv_sec, 2);
        EXPECT_EQ(steps[i].wait.tv_nsec, 0);
    }
    // Formatting the parsed steps gives back the same text, so the default is already written the
    // way formatKillSteps() writes it.
    EXPECT_EQ(formatKillSteps(steps), kDefaultKillSteps);
}

TEST(KillSteps, ToProfilesEndsWithTheTerminator) {
    std::vector<KillStep> steps;
    std::string error;
    // Two spellings that differ from the normal names on purpose. The profiles must carry "INT"
    // and "KILL", whatever the user typed.
    ASSERT_TRUE(parseKillSteps("sigint:1.5s,9:250ms", &steps, &error)) << error;
    const std::vector<NsWardkeeper::KILL_PROFILE_T> profiles = toKillProfiles(steps);
    // Two steps plus the terminator make three entries.
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_STREQ(profiles[0].name, "INT");
    EXPECT_EQ(profiles[0].signal, SIGINT);
    EXPECT_EQ(profiles[0].timeout.tv_sec, 1);
    EXPECT_EQ(profiles[0].timeout.tv_nsec, 500000000);
    EXPECT_STREQ(profiles[1].name, "KILL");
    EXPECT_EQ(profiles[1].timeout.tv_nsec, 250000000);
    // The null name marks the end of the list, so code that walks the profiles can stop there
    // without being told a length.
    EXPECT_EQ(profiles[2].name, nullptr);
}

// `mentioned` is searched for inside the message, so the words around it may change without
// touching the row.
struct RefusedSteps {
    const char* text;
    const char* mentioned;  // what the message must name
};

void PrintTo(const RefusedSteps& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

class KillStepsRefused : public ::testing::TestWithParam<RefusedSteps> {};

TEST_P(KillStepsRefused, NamingTheFaultyStep) {
    // Starts with one made-up step so that a partial result would show. If the list were cleared
    // first, "TERMX:1s" would leave it empty; if good steps were added as they were read,
    // "TERM:1s,KILL" would leave two.
    std::vector<KillStep> steps = {{"X", 1, {1, 0}}};
    std::string error;
    EXPECT_FALSE(parseKillSteps(GetParam().text, &steps, &error));
    EXPECT_NE(error.find(GetParam().mentioned), std::string::npos) << error;
    EXPECT_EQ(steps.size(), 1u);  // untouched on failure
}

// The text is split at commas, then each step at its first colon. That is why "TERM:1s:2s"
// complains about the duration '1s:2s', ":1s" about the signal '' and "TERM:" about the duration
// ''. An empty text or a trailing comma counts as an empty step. "KILL:0.0005" is a valid duration
// of half a millisecond, but a step has to wait at least 1ms.
INSTANTIATE_TEST_SUITE_P(KillSteps, KillStepsRefused,
                         ::testing::Values(RefusedSteps{"", "empty kill step"},
                                           RefusedSteps{"TERM:1s,", "empty kill step"},
                                           RefusedSteps{"TERM:1s,,KILL:1s", "empty kill step"},
                                           RefusedSteps{"TERM", "'TERM' is not SIGNAL:DURATION"},
                                           RefusedSteps{"TERM:1s,KILL",
                                                        "'KILL' is not SIGNAL:DURATION"},
                                           RefusedSteps{"TERMX:1s", "unknown signal 'TERMX'"},
                                           RefusedSteps{":1s", "unknown signal ''"},
                                           RefusedSteps{"0:1s", "unknown signal '0'"},
                                           RefusedSteps{"TERM:1x", "invalid duration '1x'"},
                                           RefusedSteps{"TERM:", "invalid duration ''"},
                                           RefusedSteps{"TERM:1s:2s", "invalid duration '1s:2s'"},
                                           RefusedSteps{"TERM:0", "must wait at least 1ms"},
                                           RefusedSteps{"KILL:0.0005", "must wait at least 1ms"},
                                           RefusedSteps{"TERM :1s", "unknown signal 'TERM '"}));

// ---- options

class OptionsTest : public ::testing::Test {
  protected:
    // Builds an argument vector like the one main() gets and parses it. The words are stored in
    // the fixture because the vector points into them. mOptions is not reset here, so what a
    // second parse() in one test finds in it is up to parseOptions().
    bool parse(std::vector<std::string> words) {
        mWords = std::move(words);
        // Stands in the place of the program's own name, and has to come before the loop:
        // inserting moves the strings, which would leave pointers taken earlier dangling.
        mWords.insert(mWords.begin(), "wardkeep-run");
        mArgv.clear();
        for (std::string& word : mWords) {
            // Gives a writable char*, as in main()'s argv; the string's own terminating null ends
            // the argument.
            mArgv.push_back(&word[0]);
        }
        // The closing null is in the vector but not in the count passed on, which is taken from
        // mWords.
        mArgv.push_back(nullptr);
        mError.clear();
        return parseOptions(static_cast<int>(mWords.size()), mArgv.data(), &mOptions, &mError);
    }

    // Copies the arguments into strings, so that they compare by content and not by address, and
    // leaves out the closing null.
    std::vector<std::string> arguments() const {
        std::vector<std::string> result;
        for (char* arg : mOptions.settings.arguments) {
            if (arg != nullptr) {
                result.push_back(arg);
            }
        }
        return result;
    }

    // Owns the text that mArgv points into. Another parse() replaces it, so pointers taken from an
    // earlier call must not be used after that.
    std::vector<std::string> mWords;
    std::vector<char*> mArgv;
    Options mOptions;
    std::string mError;
};

TEST_F(OptionsTest, DefaultsWithOnlyAProgram) {
    ASSERT_TRUE(parse({"sleep", "5"})) << mError;
    EXPECT_EQ(mOptions.action, Options::Action::Run);
    EXPECT_FALSE(mOptions.settings.hasTimeout);
    EXPECT_FALSE(mOptions.settings.hasKillSteps);
    EXPECT_FALSE(mOptions.settings.preserveStatus);
    EXPECT_FALSE(mOptions.settings.foreground);
    EXPECT_TRUE(mOptions.settings.killTree);
    EXPECT_FALSE(mOptions.settings.killLeftovers);
    EXPECT_TRUE(mOptions.settings.resourceLimits.empty());
    EXPECT_FALSE(mOptions.settings.hasUmask);
    EXPECT_EQ(mOptions.settings.parentDeathSignal, SIGKILL);
    EXPECT_EQ(mOptions.settings.stdinPath, nullptr);
    EXPECT_TRUE(mOptions.settings.keepFds.empty());
    EXPECT_EQ(mOptions.settings.verbosity, 0);
    EXPECT_STREQ(mOptions.settings.logTag, "Wardkeeper");
    EXPECT_STREQ(mOptions.settings.program, "sleep");
    EXPECT_EQ(arguments(), (std::vector<std::string>{"sleep", "5"}));
    EXPECT_EQ(mOptions.settings.arguments.back(), nullptr);
}

TEST_F(OptionsTest, EverySpellingOfAValue) {
    // Mixes the two ways to give a long option its value, as the next word and after "=". The "--"
    // ends the tool's own options, so the "-t" and "--kill" after "prog" lack a value and are
    // still no error.
    ASSERT_TRUE(parse({"-t",
                       "1.5s",
                       "--kill=INT:1s,KILL:1s",
                       "--umask",
                       "027",
                       "--parent-death-signal=TERM",
                       "--stdin",
                       "in",
                       "--stdout=out",
                       "--stderr",
                       "err",
                       "--keep-fd",
                       "5",
                       "--keep-fd=7",
                       "-vv",
                       "--log-tag",
                       "mytag",
                       "--preserve-status",
                       "--foreground",
                       "--",
                       "prog",
                       "-t",
                       "--kill"}))
        << mError;
    EXPECT_TRUE(mOptions.settings.hasTimeout);
    EXPECT_EQ(mOptions.settings.timeout.tv_sec, 1);
    EXPECT_EQ(mOptions.settings.timeout.tv_nsec, 500000000);
    ASSERT_TRUE(mOptions.settings.hasKillSteps);
    // Comparing the formatted text checks the signals, the waits and their order in one go.
    EXPECT_EQ(formatKillSteps(mOptions.settings.killSteps), "INT:1s,KILL:1s");
    EXPECT_TRUE(mOptions.settings.hasUmask);
    // The mask is read as octal: "027" is 027, not twenty-seven.
    EXPECT_EQ(mOptions.settings.umask, 027u);
    EXPECT_EQ(mOptions.settings.parentDeathSignal, SIGTERM);
    EXPECT_STREQ(mOptions.settings.stdinPath, "in");
    EXPECT_STREQ(mOptions.settings.stdoutPath, "out");
    EXPECT_STREQ(mOptions.settings.stderrPath, "err");
    EXPECT_EQ(mOptions.settings.keepFds, (std::vector<int>{5, 7}));
    // Each "v" counts, so "-vv" gives 2.
    EXPECT_EQ(mOptions.settings.verbosity, 2);
    EXPECT_STREQ(mOptions.settings.logTag, "mytag");
    EXPECT_TRUE(mOptions.settings.preserveStatus);
    EXPECT_TRUE(mOptions.settings.foreground);
    // Options after the program belong to it.
    EXPECT_EQ(arguments(), (std::vector<std::string>{"prog", "-t", "--kill"}));
}

TEST_F(OptionsTest, ShortOptionsClusterAndTakeAttachedValues) {
    // In "-vt500ms", "v" takes no value, so the next letter is read as another option; "t" does
    // take one, so the rest of the word, "500ms", becomes its value.
    ASSERT_TRUE(parse({"-vt500ms", "-kKILL:1s", "prog"})) << mError;
    EXPECT_EQ(mOptions.settings.verbosity, 1);
    EXPECT_EQ(mOptions.settings.timeout.tv_nsec, 500000000);
    // at() throws if no step was parsed, where [] would read past the end.
    EXPECT_EQ(mOptions.settings.killSteps.at(0).signal, SIGKILL);
}

TEST_F(OptionsTest, TheFirstNonOptionIsTheProgram) {
    // The "--" comes after the program here, so it is passed on as an ordinary argument and not
    // swallowed.
    ASSERT_TRUE(parse({"-t", "1", "prog", "-v", "--", "x"})) << mError;
    // The "-v" belongs to the program, so the tool's own verbosity stays 0.
    EXPECT_EQ(mOptions.settings.verbosity, 0);
    EXPECT_EQ(arguments(), (std::vector<std::string>{"prog", "-v", "--", "x"}));
    ASSERT_TRUE(parse({"-", "x"})) << mError;  // "-" is a word, not an option
    EXPECT_STREQ(mOptions.settings.program, "-");
}

TEST_F(OptionsTest, ZeroTimeoutMeansNoLimit) {
    // Zero is a valid duration, so parsing succeeds, but it sets no time-out.
    ASSERT_TRUE(parse({"-t", "0", "prog"})) << mError;
    EXPECT_FALSE(mOptions.settings.hasTimeout);
    ASSERT_TRUE(parse({"-t", "0", "-t", "3", "prog"})) << mError;  // the last one counts
    EXPECT_TRUE(mOptions.settings.hasTimeout);
}

TEST_F(OptionsTest, ParamsFormTakesExactlyOneProgram) {
    // The two blanks and the semicolon have to come through unchanged: the option parser neither
    // splits the text nor gives its characters a meaning.
    ASSERT_TRUE(parse({"--params", "a  b;c", "--argv0", "name", "prog"})) << mError;
    EXPECT_STREQ(mOptions.settings.params, "a  b;c");
    EXPECT_STREQ(mOptions.settings.argv0, "name");
    EXPECT_STREQ(mOptions.settings.program, "prog");
    // With --params the arguments come from that one text, so a second word after the program has
    // no place and is refused by name.
    EXPECT_FALSE(parse({"--params", "a b", "prog", "extra"}));
    EXPECT_NE(mError.find("'extra'"), std::string::npos) << mError;
}

TEST_F(OptionsTest, Argv0ReplacesArgumentZeroOfTheVectorForm) {
    ASSERT_TRUE(parse({"--argv0", "shown", "prog", "x"})) << mError;
    // The program to run stays "prog"; only the name it sees as its argument zero changes.
    EXPECT_STREQ(mOptions.settings.program, "prog");
    EXPECT_EQ(arguments(), (std::vector<std::string>{"shown", "x"}));
}

TEST_F(OptionsTest, HelpAndVersionWinOverWhatFollows) {
    // Succeeds because parsing stops at --help. The same --bogus is refused as an unknown option
    // when it comes first.
    ASSERT_TRUE(parse({"--help", "--bogus"})) << mError;
    EXPECT_EQ(mOptions.action, Options::Action::Help);
    // No program is given here either, which would be an error for a normal run.
    ASSERT_TRUE(parse({"-h"})) << mError;
    EXPECT_EQ(mOptions.action, Options::Action::Help);
    ASSERT_TRUE(parse({"--version"})) << mError;
    EXPECT_EQ(mOptions.action, Options::Action::Version);
    EXPECT_NE(std::string(usageText()).find("--preserve-status"), std::string::npos);
}

// A whole command line, without the tool's name, and a piece of text that its error message must
// contain.
struct RefusedLine {
    std::vector<std::string> words;
    const char* mentioned;
};

void PrintTo(const RefusedLine& c, std::ostream* os) {
    // Each word gets its own quotes, so that an empty word, as in the --umask row, can still be
    // seen.
    for (const std::string& word : c.words) {
        *os << "'" << word << "' ";
    }
}

// OptionsTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OptionsRefused : public OptionsTest, public ::testing::WithParamInterface<RefusedLine> {};

TEST_P(OptionsRefused, WithOneLineNamingTheProblem) {
    EXPECT_FALSE(parse(GetParam().words));
    EXPECT_NE(mError.find(GetParam().mentioned), std::string::npos) << mError;
    // The message must fit on one line, whatever words it quotes.
    EXPECT_EQ(mError.find('\n'), std::string::npos) << mError;
}

INSTANTIATE_TEST_SUITE_P(
    Options, OptionsRefused,
    ::testing::Values(
        RefusedLine{{}, "missing PROGRAM"}, RefusedLine{{"-v"}, "missing PROGRAM"},
        RefusedLine{{"-t", "1", "--"}, "missing PROGRAM"},
        RefusedLine{{"--bogus", "prog"}, "unknown option '--bogus'"},
        RefusedLine{{"-x", "prog"}, "unknown option '-x'"},
        RefusedLine{{"-t"}, "option '-t' needs a value"},
        RefusedLine{{"--timeout"}, "option '--timeout' needs a value"},
        RefusedLine{{"--preserve-status=yes", "prog"}, "'--preserve-status' takes no value"},
        RefusedLine{{"--foreground=yes", "prog"}, "'--foreground' takes no value"},
        RefusedLine{{"-t", "1x", "prog"}, "invalid duration '1x' for --timeout"},
        RefusedLine{{"-t", "-1", "prog"}, "invalid duration '-1' for --timeout"},
        RefusedLine{{"-k", "TERM:1s,BOGUS:1s", "prog"}, "unknown signal 'BOGUS'"},
        RefusedLine{{"--kill", "TERM", "prog"}, "'TERM' is not SIGNAL:DURATION"},
        RefusedLine{{"--umask", "8", "prog"}, "invalid mask '8'"},
        RefusedLine{{"--umask", "1000", "prog"}, "invalid mask '1000'"},
        RefusedLine{{"--umask", "", "prog"}, "invalid mask ''"},
        RefusedLine{{"--parent-death-signal", "BOGUS", "prog"}, "unknown signal 'BOGUS'"},
        RefusedLine{{"--keep-fd", "-1", "prog"}, "invalid descriptor '-1'"},
        RefusedLine{{"--keep-fd", "3x", "prog"}, "invalid descriptor '3x'"},
        RefusedLine{{"--keep-fd", "99999999999", "prog"}, "invalid descriptor"},
        // 2^32 + 3: a 32-bit product that wraps would make it descriptor 3.
        RefusedLine{{"--keep-fd", "4294967299", "prog"}, "invalid descriptor"},
        RefusedLine{{"--rlimit", "nofile", "prog"}, "NAME=SOFT[:HARD] expected"},
        RefusedLine{{"--rlimit", "files=10", "prog"}, "unknown resource 'files'"},
        RefusedLine{{"--rlimit", "nofile=ten", "prog"}, "invalid limit 'ten' for nofile"},
        RefusedLine{{"--rlimit", "nofile=-1", "prog"}, "invalid limit '-1' for nofile"},
        RefusedLine{{"--rlimit", "nofile=1:2:3", "prog"}, "invalid limit '1:2:3' for nofile"},
        RefusedLine{{"--rlimit", "nofile=:", "prog"}, "invalid limit ':' for nofile"},
        RefusedLine{{"--rlimit", "core=99999999999999999999", "prog"}, "invalid limit"},
        RefusedLine{{"--no-kill-tree=yes", "prog"}, "'--no-kill-tree' takes no value"},
        RefusedLine{{"-q", "-v", "prog"}, "exclude each other"},
        RefusedLine{{"-v", "--quiet", "prog"}, "exclude each other"}));

TEST_F(OptionsTest, TreeAndLeftoversAndLimitsInOrder) {
    ASSERT_TRUE(parse({"--no-kill-tree", "--kill-leftovers", "--rlimit", "nofile=64:128",
                       "--rlimit", "core=0", "--rlimit", "nofile=32", "prog"}))
        << mError;
    EXPECT_FALSE(mOptions.settings.killTree);
    EXPECT_TRUE(mOptions.settings.killLeftovers);
    const std::vector<ResourceLimitSetting>& limits = mOptions.settings.resourceLimits;
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0].resource, RLIMIT_NOFILE);
    EXPECT_EQ(limits[0].soft, 64u);
    EXPECT_EQ(limits[0].hard, 128u);
    EXPECT_EQ(limits[1].resource, RLIMIT_CORE);
    EXPECT_EQ(limits[2].soft, 32u);
    EXPECT_EQ(limits[2].hard, 32u);
}

// ---- resource limits, as both tools name them

struct LimitSpelling {
    const char* text;
    int resource;
    // A value, RLIM_INFINITY, or one of the tool's own.
    enum class Value { Given, Unlimited, ToolsSoft, ToolsHard } softFrom, hardFrom;
    rlim_t soft;
    rlim_t hard;
};

void PrintTo(const LimitSpelling& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

class ResourceLimitSpelling : public ::testing::TestWithParam<LimitSpelling> {};

TEST_P(ResourceLimitSpelling, GivesTheResourceAndBothLimits) {
    const LimitSpelling& c = GetParam();
    struct rlimit own;
    ASSERT_EQ(getrlimit(c.resource, &own), 0);
    const auto value = [&](LimitSpelling::Value from, rlim_t given) {
        switch (from) {
            case LimitSpelling::Value::Unlimited:
                return RLIM_INFINITY;
            case LimitSpelling::Value::ToolsSoft:
                return own.rlim_cur;
            case LimitSpelling::Value::ToolsHard:
                return own.rlim_max;
            case LimitSpelling::Value::Given:
                break;
        }
        return given;
    };
    ResourceLimitSetting setting = {-1, 0, 0};
    std::string why;
    ASSERT_TRUE(parseResourceLimit(c.text, &setting, &why)) << why;
    EXPECT_EQ(setting.resource, c.resource);
    EXPECT_EQ(setting.soft, value(c.softFrom, c.soft));
    EXPECT_EQ(setting.hard, value(c.hardFrom, c.hard));
}

using V = LimitSpelling::Value;
INSTANTIATE_TEST_SUITE_P(
    Limits, ResourceLimitSpelling,
    ::testing::Values(
        LimitSpelling{"as=1073741824", RLIMIT_AS, V::Given, V::Given, 1073741824, 1073741824},
        LimitSpelling{"core=0:unlimited", RLIMIT_CORE, V::Given, V::Unlimited, 0, 0},
        LimitSpelling{"cpu=unlimited", RLIMIT_CPU, V::Unlimited, V::Unlimited, 0, 0},
        LimitSpelling{"data=1:2", RLIMIT_DATA, V::Given, V::Given, 1, 2},
        LimitSpelling{"fsize=1", RLIMIT_FSIZE, V::Given, V::Given, 1, 1},
        LimitSpelling{"locks=3", RLIMIT_LOCKS, V::Given, V::Given, 3, 3},
        LimitSpelling{"memlock=4", RLIMIT_MEMLOCK, V::Given, V::Given, 4, 4},
        LimitSpelling{"msgqueue=5", RLIMIT_MSGQUEUE, V::Given, V::Given, 5, 5},
        LimitSpelling{"nice=6", RLIMIT_NICE, V::Given, V::Given, 6, 6},
        LimitSpelling{"nofile=10:", RLIMIT_NOFILE, V::Given, V::ToolsHard, 10, 0},
        LimitSpelling{"nproc=7", RLIMIT_NPROC, V::Given, V::Given, 7, 7},
        LimitSpelling{"rss=8", RLIMIT_RSS, V::Given, V::Given, 8, 8},
        LimitSpelling{"rtprio=9", RLIMIT_RTPRIO, V::Given, V::Given, 9, 9},
        LimitSpelling{"rttime=10", RLIMIT_RTTIME, V::Given, V::Given, 10, 10},
        LimitSpelling{"sigpending=11", RLIMIT_SIGPENDING, V::Given, V::Given, 11, 11},
        LimitSpelling{"stack=:unlimited", RLIMIT_STACK, V::ToolsSoft, V::Unlimited, 0, 0},
        // The tool's own soft limit above a lowered hard one comes down to it.
        LimitSpelling{"nofile=:1", RLIMIT_NOFILE, V::Given, V::Given, 1, 1}));

TEST_F(OptionsTest, ParentDeathSignalNone) {
    ASSERT_TRUE(parse({"--parent-death-signal", "none", "prog"})) << mError;
    // -1 stands for "no signal", since 0 and up could be mistaken for a signal number.
    EXPECT_EQ(mOptions.settings.parentDeathSignal, -1);
}

// ---- the signal operand of the drop-in for a time-out tool

struct SignalOperand {
    const char* text;
    int signal;  // -1: refused
};

void PrintTo(const SignalOperand& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

class TimeoutSignalOperand : public ::testing::TestWithParam<SignalOperand> {};

// The signal becomes the first kill step's and the parent-death signal (none
// for 0, which sends nothing).
TEST_P(TimeoutSignalOperand, AsATimeOutToolReadsIt) {
    std::vector<std::string> words = {"wardkeep-timeout", "-s", GetParam().text, "1", "true"};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    Options options;
    std::string error;
    const bool parsed =
        parseTimeoutOptions(static_cast<int>(words.size()), argv.data(), &options, &error);
    if (GetParam().signal < 0) {
        EXPECT_FALSE(parsed);
        EXPECT_NE(error.find("invalid signal"), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(parsed) << error;
    ASSERT_FALSE(options.settings.killSteps.empty());
    EXPECT_EQ(options.settings.killSteps.front().signal, GetParam().signal);
    EXPECT_EQ(options.settings.parentDeathSignal, GetParam().signal == 0 ? -1 : GetParam().signal);
}

INSTANTIATE_TEST_SUITE_P(
    Options, TimeoutSignalOperand,
    ::testing::Values(SignalOperand{"0", 0}, SignalOperand{"EXIT", 0}, SignalOperand{"SIGEXIT", 0},
                      SignalOperand{"sig0", 0}, SignalOperand{"9", SIGKILL},
                      SignalOperand{"SIG9", SIGKILL}, SignalOperand{"kill", SIGKILL},
                      // A shell's status for a death by the signal.
                      SignalOperand{"128", 0}, SignalOperand{"129", SIGHUP},
                      SignalOperand{"137", SIGKILL}, SignalOperand{"143", SIGTERM},
                      SignalOperand{"265", SIGKILL}, SignalOperand{"256", 0},
                      SignalOperand{"65", -1}, SignalOperand{"127", -1}, SignalOperand{"200", -1},
                      SignalOperand{"255", -1}, SignalOperand{"SIG137", -1},
                      SignalOperand{"+9", -1}, SignalOperand{"9x", -1},
                      SignalOperand{"99999999999", -1}, SignalOperand{"", -1}));

TEST(TimeoutOptions, KillTreeAndLeftoversAndKillStillAPrefixOfKillAfter) {
    const auto parse = [](std::vector<std::string> words, Options* options) {
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(&word[0]);
        }
        argv.push_back(nullptr);
        std::string error;
        return parseTimeoutOptions(static_cast<int>(words.size()), argv.data(), options, &error);
    };
    Options plain;
    ASSERT_TRUE(parse({"wardkeep-timeout", "--kill=2", "1", "true"}, &plain));
    EXPECT_FALSE(plain.settings.killTree);
    EXPECT_FALSE(plain.settings.killLeftovers);
    ASSERT_EQ(plain.settings.killSteps.size(), 2u);
    EXPECT_EQ(plain.settings.killSteps.front().wait.tv_sec, 2);

    Options tree;
    ASSERT_TRUE(parse({"wardkeep-timeout", "--kill-tree", "--rlimit=core=0", "1", "true"}, &tree));
    EXPECT_TRUE(tree.settings.killTree);
    EXPECT_FALSE(tree.settings.killLeftovers);
    ASSERT_EQ(tree.settings.resourceLimits.size(), 1u);

    Options leftovers;
    ASSERT_TRUE(parse({"wardkeep-timeout", "--kill-leftovers", "1", "true"}, &leftovers));
    EXPECT_TRUE(leftovers.settings.killTree);
    EXPECT_TRUE(leftovers.settings.killLeftovers);
}

// ---- exit status

TEST(ExitStatus, MapsLikeATimeOutTool) {
    // By their effect here, the three values are the program's status (-1 if there is none),
    // whether the time ran out, and whether the program's status is to be kept.
    EXPECT_EQ(exitCodeFor({0, false, false}), 0);
    EXPECT_EQ(exitCodeFor({3, false, false}), 3);
    EXPECT_EQ(exitCodeFor({137, false, false}), 137);
    EXPECT_EQ(exitCodeFor({143, true, false}), kExitTimedOut);
    // A time-out shows even when the program then ended with 0.
    EXPECT_EQ(exitCodeFor({0, true, false}), kExitTimedOut);
    EXPECT_EQ(exitCodeFor({143, true, true}), 143);
    EXPECT_EQ(exitCodeFor({-1, false, false}), kExitToolFailed);
    // With no status there is nothing to keep, so this counts as the tool's failure; without the
    // third flag, the next line, the time-out is reported instead.
    EXPECT_EQ(exitCodeFor({-1, true, true}), kExitToolFailed);
    EXPECT_EQ(exitCodeFor({-1, true, false}), kExitTimedOut);
    // As the drop-in gives it: the KILL needed after a time-out shows.
    EXPECT_EQ(exitCodeAsTheProgram({128 + SIGKILL, true, false}), 128 + SIGKILL);
    // Only KILL shows through after a time-out. An end by TERM still reads as "timed out", unless
    // the status is to be kept.
    EXPECT_EQ(exitCodeAsTheProgram({128 + SIGTERM, true, false}), kExitTimedOut);
    EXPECT_EQ(exitCodeAsTheProgram({128 + SIGTERM, true, true}), 128 + SIGTERM);
    EXPECT_EQ(exitCodeAsTheProgram({-1, false, false}), kExitToolFailed);
    // Takes 128 off the status to get the signal.
    EXPECT_EQ(signalThatEnded(128 + SIGUSR1), SIGUSR1);
    EXPECT_EQ(signalThatEnded(128 + SIGRTMAX), SIGRTMAX);
    // Statuses that stand for no fatal signal: 0 and 3 are plain exits, 128 would be signal 0,
    // TSTP only stops a process, CHLD and CONT do not end one by default, and the last number is
    // beyond the highest signal.
    for (int status :
         {0, 3, 128, 128 + SIGTSTP, 128 + SIGCHLD, 128 + SIGCONT, 128 + SIGRTMAX + 1}) {
        EXPECT_EQ(signalThatEnded(status), 0) << status;
    }
    EXPECT_EQ(describeStatus(3), "exit status 3");
    // 137 - 128 = 9, which is KILL.
    EXPECT_EQ(describeStatus(137), "exit status 137 (signal 9, KILL)");
    EXPECT_EQ(describeStatus(-1), "no exit status");
}

// ---- messages

TEST(ToolMessage, ControlCharactersAreEscapedSoThatAMessageIsOneLine) {
    // Backslashes, quotes and the bytes of a UTF-8 letter pass through unchanged; what gets
    // replaced is control characters.
    EXPECT_EQ(escapeControlCharacters("plain 'text' \\ \xc3\xa9"), "plain 'text' \\ \xc3\xa9");
    EXPECT_EQ(escapeControlCharacters("a\nb\rc\td"), "a\\nb\\rc\\td");
    // The length of 4 is needed because the text holds a null byte, at which a plain string
    // constructor would stop. Control characters without a short form become \x and two
    // hexadecimal digits.
    EXPECT_EQ(escapeControlCharacters(std::string("\x01\x1b\x7f\0", 4)), "\\x01\\x1b\\x7f\\x00");
}

// ---- program lookup

class ProgramLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp() writes the final name over
        // the X's.
        char pattern[] = "/tmp/wardkeep-lookup-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
        const char* path = getenv("PATH");
        // Copied at once, because the tests change PATH and the pointer from getenv() may not
        // survive that.
        mSavedPath = path ? path : "";
        // Keeps an unset PATH apart from an empty one, as the two lead to different searches.
        mHadPath = path != nullptr;
    }
    void TearDown() override {
        // Puts the environment back as it was, since the tests that follow run in the same
        // process.
        if (mHadPath) {
            setenv("PATH", mSavedPath.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        for (const std::string& file : mFiles) {
            unlink(file.c_str());
            rmdir(file.c_str());
        }
        rmdir(mDir.c_str());
    }
    // Makes an empty file in the test's directory and returns its full path. The name may lead
    // into a subdirectory, which must have been made first.
    std::string makeFile(const std::string& name, mode_t mode) {
        const std::string path = mDir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        close(fd);
        // Set separately because the mode given to open() is cut down by the umask, while chmod()
        // sets exactly what is asked for.
        chmod(path.c_str(), mode);
        mFiles.push_back(path);
        return path;
    }
    std::string makeDir(const std::string& name) {
        const std::string path = mDir + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        mFiles.push_back(path);
        return path;
    }

    std::string mDir;
    std::string mSavedPath;
    bool mHadPath = false;
    std::vector<std::string> mFiles;
    std::string mReason;
};

TEST_F(ProgramLookupTest, WithASlash) {
    EXPECT_EQ(lookUpProgram(makeFile("run", 0755).c_str(), &mReason), Lookup::Found);
    EXPECT_EQ(lookUpProgram(makeFile("data", 0644).c_str(), &mReason), Lookup::NotExecutable);
    // The directory has execute permission, so a check of the permission bits alone would wrongly
    // find it runnable.
    EXPECT_EQ(lookUpProgram(makeDir("sub").c_str(), &mReason), Lookup::NotExecutable);
    EXPECT_EQ(mReason, "Is a directory");
    EXPECT_EQ(lookUpProgram((mDir + "/absent").c_str(), &mReason), Lookup::NotFound);
    // "data" is the regular file made above, so nothing can exist below it. This counts as not
    // found, like a missing file.
    EXPECT_EQ(lookUpProgram((mDir + "/data/x").c_str(), &mReason), Lookup::NotFound);
    // An empty name is not found, and must not end up meaning a directory.
    EXPECT_EQ(lookUpProgram("", &mReason), Lookup::NotFound);
}

TEST_F(ProgramLookupTest, AlongPathAsExecvpSearches) {
    const std::string first = makeDir("first");
    const std::string second = makeDir("second");
    makeFile("first/tool", 0644);  // found first but not executable
    makeFile("second/tool", 0755);
    makeFile("first/plain", 0644);
    setenv("PATH", (first + ":" + second).c_str(), 1);
    // The search does not stop at the first file of that name: the one in "first" cannot be run,
    // so it goes on to "second".
    EXPECT_EQ(lookUpProgram("tool", &mReason), Lookup::Found);
    // Reported only after the whole of PATH has been tried, so the user learns that the file
    // exists but cannot be run.
    EXPECT_EQ(lookUpProgram("plain", &mReason), Lookup::NotExecutable);
    EXPECT_EQ(lookUpProgram("absent", &mReason), Lookup::NotFound);
    // An empty entry is the current directory.
    setenv("PATH", (first + "::").c_str(), 1);
    // Lies in the test's directory itself, not in "first", so only the empty entries can lead to
    // it, and only once that directory is the current one.
    makeFile("here", 0755);
    char saved[4096];
    // The current directory belongs to the whole process, so it is noted here and put back below.
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(mDir.c_str()), 0);
    // An EXPECT, so that a failure still reaches the line that changes back to the old directory.
    EXPECT_EQ(lookUpProgram("here", &mReason), Lookup::Found);
    ASSERT_EQ(chdir(saved), 0);
    // Without PATH, the system's default directories.
    unsetenv("PATH");
    // A shell can be expected in the default directories. TearDown() restores PATH afterwards.
    EXPECT_EQ(lookUpProgram("sh", &mReason), Lookup::Found);
}

}  // namespace
}  // namespace engine
