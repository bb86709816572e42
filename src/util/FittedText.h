// A caller's text in a message (a path, a program, an argument, a profile's
// name), shortened in the middle so that the whole line fits what the log
// keeps: liblog formats each message into 1,024 bytes, and a longer line
// loses its end, where the reason (an errno) stands.
#ifndef WARDKEEP_SRC_UTIL_FITTEDTEXT_H
#define WARDKEEP_SRC_UTIL_FITTEDTEXT_H

#include <stddef.h>

namespace NsWardkeeper {
namespace detail {

// The longest message the log keeps, without its terminating NUL.
constexpr size_t kLogLineMax = 1023;

// The widest text of one conversion other than %s: a 64-bit decimal
// ("-9223372036854775808"), wider than any pointer, or its width if larger.
constexpr size_t conversionWidth(const char* at, const char** end) {
    size_t width = 0;
    while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0') {
        ++at;
    }
    while (*at >= '0' && *at <= '9') {
        width = width * 10 + static_cast<size_t>(*at - '0');
        ++at;
    }
    while (*at == '.' || (*at >= '0' && *at <= '9') || *at == 'h' || *at == 'l' || *at == 'z' ||
           *at == 'j' || *at == 't') {
        ++at;
    }
    const bool text = *at == 's';
    *end = *at != '\0' ? at + 1 : at;
    return text ? 0 : (width > 20 ? width : 20);
}

// The room that a message of `format` leaves for its one caller's text (its
// %s): the line's limit less the format's own characters and the widest text
// of each other conversion.
constexpr size_t textRoomIn(const char* format) {
    size_t used = 0;
    for (const char* at = format; *at != '\0';) {
        if (at[0] == '%' && at[1] == '%') {
            used += 1;
            at += 2;
        } else if (at[0] == '%') {
            used += conversionWidth(at + 1, &at);
        } else {
            used += 1;
            at += 1;
        }
    }
    return used < kLogLineMax ? kLogLineMax - used : 0;
}

// `text` itself when it has at most `room` bytes (null stays null), else its
// start and its end around "...", `room` bytes in all, cut between UTF-8
// characters. Lives until the end of the full expression it is made in.
class FittedText {
  public:
    FittedText(const char* text, size_t room);
    FittedText(const FittedText&) = delete;
    FittedText& operator=(const FittedText&) = delete;

    const char* get() const { return mText; }

  private:
    const char* mText;
    char mShortened[kLogLineMax + 1];
};

}  // namespace detail
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_UTIL_FITTEDTEXT_H
