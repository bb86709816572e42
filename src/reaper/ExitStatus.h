// Reading back the 4-byte exit-status record.
#ifndef WARDKEEP_SRC_REAPER_EXITSTATUS_H
#define WARDKEEP_SRC_REAPER_EXITSTATUS_H

namespace NsWardkeeper {

enum class ExitStatusRecord { kEmpty, kInvalid, kValid };

// One blocking read of at most 3 bytes from `fd` into `text` (zeroed first,
// so it always ends with NUL). EINTR is logged and the read repeated; any
// other failure is logged and reads as nothing. On kValid, *exitStatus is the
// value (-1 to 255). On kInvalid, `text` holds what was read.
ExitStatusRecord readExitStatusRecord(int fd, char (&text)[4], int* exitStatus);

// The classification of a NUL-terminated record text.
ExitStatusRecord parseExitStatusRecord(const char* text, int* exitStatus);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_REAPER_EXITSTATUS_H
