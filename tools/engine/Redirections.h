// The program's descriptors: files opened by the tool for 0, 1 and 2, the
// descriptors passed on with --keep-fd, and the dupFrom/dupTo lists that hand
// them to the library's launch.
#ifndef WARDKEEP_TOOLS_ENGINE_REDIRECTIONS_H
#define WARDKEEP_TOOLS_ENGINE_REDIRECTIONS_H

#include <string>
#include <vector>

namespace engine {

struct RunSettings;

class Redirections {
  public:
    Redirections() = default;
    ~Redirections();
    Redirections(const Redirections&) = delete;
    Redirections& operator=(const Redirections&) = delete;

    // Puts /dev/null on each of 0, 1 and 2 that the tool was started without,
    // so that no descriptor opened later lands there and the tool's own
    // messages cannot go into one of its pipes. The program still starts with
    // them closed. Call it first of all.
    void guardStandardDescriptors();

    // Checks that every --keep-fd descriptor is open, then opens the files:
    // input read-only, output created or truncated with mode 0666 less the
    // umask, like a shell's '<' and '>'. Every file is close-on-exec and above
    // 2, so that it can never take the place of a standard descriptor. The same
    // name for --stdout and --stderr shares one open file, as '>f 2>&1' does.
    // Call it before the tool opens anything else, so
    // that no descriptor of the tool's own is taken for a kept one. Returns
    // false with *error (one line) on failure.
    bool prepare(const RunSettings& settings, std::string* error);

    // Where the program's standard output goes (descriptor 1, or the file of
    // --stdout); -1 when it starts without one. And the same output through
    // `fd` instead (the tool passes it on).
    int standardOutput() const;
    void replaceStandardOutput(int fd);

    // Lists ending with -1, for Wardkeeper::createChild.
    const int* dupFrom() const { return mDupFrom.data(); }
    const int* dupTo() const { return mDupTo.data(); }

  private:
    bool openFile(const char* path, int flags, const char* option, int* fd, std::string* error);

    bool mStandardClosed[3] = {false, false, false};
    std::vector<int> mOpened;
    std::vector<int> mDupFrom;
    std::vector<int> mDupTo;
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_REDIRECTIONS_H
