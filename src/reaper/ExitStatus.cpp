#include "reaper/ExitStatus.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Wardkeeper.h"
#include "util/Log.h"
#include "util/RetryOnEintr.h"

namespace NsWardkeeper {

bool Utils::writeExitStatus(int exitStatus, int fd) {
    // Four bytes are always written, NUL-padded: a pipe write this small is
    // atomic, so records of the Reaper and the Killer never interleave.
    char record[4] = {0, 0, 0, 0};
    if (snprintf(record, sizeof(record), "%d", exitStatus) < 0) {
        WK_ERROR("snprintf() failed; errno=%d", errno);
        return false;
    }
    const ssize_t written = retryOnEintr([&] { return write(fd, record, sizeof(record)); },
                                         [] { WK_ERROR("write() failed; errno=%d", EINTR); });
    if (written == -1) {
        WK_ERROR("write() failed; errno=%d", errno);
        return false;
    }
    return true;
}

ExitStatusRecord parseExitStatusRecord(const char* text, int* exitStatus) {
    if (text[0] == '\0') {
        return ExitStatusRecord::kEmpty;
    }
    // Only a text without any number is refused beyond errno and the range:
    // read as 0, it would report success for a child that never gave one.
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || errno != 0 || value < -1 || value > 255) {
        return ExitStatusRecord::kInvalid;
    }
    *exitStatus = static_cast<int>(value);
    return ExitStatusRecord::kValid;
}

namespace {

// One read into `into`, EINTR logged and repeated, any other failure logged;
// the bytes read, 0 on end of file or failure.
ssize_t readLogged(int fd, char* into, size_t size) {
    const ssize_t got = retryOnEintr([&] { return read(fd, into, size); },
                                     [] { WK_ERROR("read() failed; errno=%d", EINTR); });
    if (got == -1) {
        WK_ERROR("read() failed; errno=%d", errno);
        return 0;
    }
    return got;
}

}  // namespace

ExitStatusRecord readExitStatusRecord(int fd, char (&text)[4], int* exitStatus) {
    memset(text, 0, sizeof(text));
    // A record's text never starts with NUL: the first byte tells a record
    // from the padding of one read before. Padding is all this read takes;
    // a record, its first three bytes (the whole text of any valid record),
    // leaving its last NUL.
    if (readLogged(fd, text, 1) == 1 && text[0] != '\0') {
        readLogged(fd, text + 1, sizeof(text) - 2);
    }
    return parseExitStatusRecord(text, exitStatus);
}

}  // namespace NsWardkeeper
