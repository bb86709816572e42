// Reading back the 4-byte exit-status record.
#ifndef WARDKEEP_SRC_REAPER_EXITSTATUS_H
#define WARDKEEP_SRC_REAPER_EXITSTATUS_H

namespace NsWardkeeper {

enum class ExitStatusRecord { kEmpty, kInvalid, kValid };

// Reads one record, or one byte of padding, from `fd` into `text` (zeroed
// first, so it always ends with NUL), knowing nothing of earlier reads: a NUL
// first byte is padding (kEmpty), taken alone, so that the next read starts
// on the next record; otherwise the first 3 bytes of the record, leaving its
// last NUL. Reads of whole records or their padding in between change
// nothing. EINTR is logged and the read repeated; any other failure is logged
// and reads as nothing. On kValid, *exitStatus is the value (-1 to 255). On
// kInvalid, `text` holds what was read.
ExitStatusRecord readExitStatusRecord(int fd, char (&text)[4], int* exitStatus);

// The classification of a NUL-terminated record text.
ExitStatusRecord parseExitStatusRecord(const char* text, int* exitStatus);

}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_REAPER_EXITSTATUS_H
