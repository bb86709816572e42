/*
 * Points at the caller's text when it fits, so that text must outlive the object, and otherwise
 * builds a shortened copy in mShortened.
 */
#include "util/FittedText.h"

#include <string.h>

namespace NsWardkeeper {
namespace detail {
namespace {

constexpr char kCut[] = "...";
constexpr size_t kCutLength = sizeof(kCut) - 1;

// The bytes after the first of a UTF-8 character: 10xxxxxx.
bool continuesACharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

FittedText::FittedText(const char* text, size_t room) : mText(text) {
    if (text == nullptr) {
        return;
    }
    const size_t length = strlen(text);
    if (length <= room) {
        return;
    }
    const size_t kept = room > kCutLength ? room - kCutLength : 0;
    // The tail gets the odd byte: 20 bytes in a room of 10 keep 7, 3 in front and 4 from offset
    // 16.
    size_t headEnd = kept / 2;
    size_t tailStart = length - (kept - headEnd);
    // Both cuts only give bytes up, so a character split by one is dropped whole.
    while (headEnd > 0 && continuesACharacter(text[headEnd])) {
        --headEnd;
    }
    while (tailStart < length && continuesACharacter(text[tailStart])) {
        ++tailStart;
    }
    // The copy and its NUL fit while `room` is at most kLogLineMax, the most textRoomIn() returns.
    char* out = mShortened;
    memcpy(out, text, headEnd);
    out += headEnd;
    memcpy(out, kCut, kCutLength);
    out += kCutLength;
    memcpy(out, text + tailStart, length - tailStart);
    out[length - tailStart] = '\0';
    mText = mShortened;
}

}  // namespace detail
}  // namespace NsWardkeeper
