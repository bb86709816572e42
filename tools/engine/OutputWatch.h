// The program's standard output through a pipe that the tool passes on
// unchanged, so that it sees each write: with an idle time-out, output
// restarts the clock (a hang detector for jobs that should keep talking).
#ifndef WARDKEEP_TOOLS_ENGINE_OUTPUTWATCH_H
#define WARDKEEP_TOOLS_ENGINE_OUTPUTWATCH_H

#include <stddef.h>

#include <string>

namespace engine {

class OutputWatch {
  public:
    OutputWatch() = default;
    ~OutputWatch();
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    // Makes the pipe (both ends close-on-exec and above 2) whose output goes
    // to `destination`. False with *error on failure.
    bool open(int destination, std::string* error);
    // The end the program gets as its standard output; -1 without a pipe.
    int programEnd() const { return mWriteFd; }
    // Once the program has been started: the tool keeps only its own end, so
    // that the pipe ends with the last writer.
    void closeProgramEnd();

    // What to poll, and for what: the pipe for reading, or, while some of
    // what was read has not been written, the destination for writing.
    // -1 once there is nothing left to watch.
    int pollFd() const;
    short pollEvents() const;
    // After poll reported pollFd(): moves what it can along. True when
    // something came from the program.
    bool pump();
    // After the program's end: passes on what it wrote and the pipe still
    // holds, without waiting for writers that are left.
    void drain();

  private:
    void stopReading();

    int mReadFd = -1;
    int mWriteFd = -1;
    int mDestination = -1;
    // Read but not yet written: small, so that a write to a pipe or a
    // terminal that polled writable does not block.
    char mBuffer[512];
    size_t mPending = 0;
    size_t mOffset = 0;
};

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_OUTPUTWATCH_H
