// Child programs for tests: the test binary itself, re-executed with
// "--helper=NAME ARGS..." before GoogleTest starts.
#ifndef WARDKEEP_TESTS_SUPPORT_HELPERS_H
#define WARDKEEP_TESTS_SUPPORT_HELPERS_H

#include <string>
#include <vector>

namespace wktest {

using HelperFunction = int (*)(int argc, char** argv);

struct HelperRegistrar {
    HelperRegistrar(const char* name, HelperFunction function);
};

// WK_TEST_HELPER(name) { ... return exitCode; } — argv[0] is the first
// argument after "--helper=name".
#define WK_TEST_HELPER(name)                                                                   \
    static int wkTestHelper_##name(int argc, char** argv);                                     \
    static ::wktest::HelperRegistrar wkTestHelperRegistrar_##name(#name, wkTestHelper_##name); \
    [[maybe_unused]] static int wkTestHelper_##name([[maybe_unused]] int argc,                 \
                                                    [[maybe_unused]] char** argv)

// Absolute path of the running test binary.
const std::string& selfExe();

// An argument vector that runs helper `name` with `args`. The strings live in
// the returned object; argv() is null-terminated.
class HelperCommand {
  public:
    HelperCommand(const std::string& name, std::vector<std::string> args = {});
    const char* file() const { return mStrings[0].c_str(); }
    char* const* argv();

  private:
    std::vector<std::string> mStrings;
    std::vector<char*> mPointers;
};

// The exit status (0-255, 128 + signal) of a wait status, or -1.
int exitStatusOf(int waitStatus);

// Runs the helper named by argv[1] ("--helper=NAME") if there is one and
// returns true with its exit code in *exitCode.
bool runHelperIfAsked(int argc, char** argv, int* exitCode);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_HELPERS_H
