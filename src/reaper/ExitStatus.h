// Reading back the 4-byte exit-status record.
#ifndef WARDKEEP_SRC_REAPER_EXITSTATUS_H
#define WARDKEEP_SRC_REAPER_EXITSTATUS_H

namespace NsWardkeeper {

enum class ExitStatusRecord { kEmpty, kInvalid, kValid };

// One blocking read from `fd` into `text` (zeroed first, so it always ends
// with NUL) that ends where a record does: when `*recordRest` bytes of the
// record read last are still in the pipe (its padding), those; otherwise the
// first 3 bytes of the next record, its whole text, leaving its last NUL. So
// a read after a record's text meets its padding (kEmpty) at once, and no
// read starts inside a record. *recordRest is updated. EINTR is logged and
// the read repeated; any other failure is logged and reads as nothing. On
// kValid, *exitStatus is the value (-1 to 255). On kInvalid, `text` holds
// what was read.
ExitStatusRecord readExitStatusRecord(int fd, char (&text)[4], int* exitStatus, int* recordRest);

// The classification of a NUL-terminated record text.
ExitStatusRecord parseExitStatusRecord(const char* text, int* exitStatus);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_REAPER_EXITSTATUS_H
