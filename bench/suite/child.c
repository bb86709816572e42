/* The suite's child program, static so that its own start costs little:
 *
 *   child stamp SLOT DELAY_US   after DELAY_US, writes its CLOCK_MONOTONIC time
 *                               into SLOT of the shared memory at descriptor 3,
 *                               then _exit(0)
 *   child sleep MS CODE         sleeps MS milliseconds, then exits with CODE
 *   child gate MS CODE          reads descriptor 3 until end of file, then
 *                               sleeps MS milliseconds and exits with CODE
 *   child target SLOT           catches SIGTERM and SIGQUIT and stamps each
 *                               arrival into SLOT; tells that it is ready by
 *                               one byte on descriptor 4; waits to be killed
 *
 * A slot is 64 bytes of int64: [0] pid, [1] the exit stamp or the ready
 * stamp, [2] SIGTERM caught, [3] SIGQUIT caught (nanoseconds, 0 = never).
 */
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

enum { kSlotWords = 8, kSharedFd = 3, kReadyFd = 4 };

static volatile int64_t* gSlot;

static int64_t nowNanos(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static volatile int64_t* mapSlot(const char* text) {
    const long slot = strtol(text, NULL, 10);
    const size_t offset = (size_t)slot * kSlotWords * sizeof(int64_t);
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t base = offset / page * page;
    char* mapped = mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_SHARED, kSharedFd, (off_t)base);
    if (mapped == MAP_FAILED) {
        _exit(120);
    }
    return (volatile int64_t*)(mapped + (offset - base));
}

static void sleepMicros(long micros) {
    struct timespec left = {micros / 1000000, (micros % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0) {
    }
}

static void onSignal(int sig) {
    gSlot[sig == SIGTERM ? 2 : 3] = nowNanos();
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "stamp") == 0) {
        volatile int64_t* slot = mapSlot(argv[2]);
        slot[0] = getpid();
        sleepMicros(strtol(argv[3], NULL, 10));
        slot[1] = nowNanos();
        _exit(0);
    }
    if (argc == 4 && strcmp(argv[1], "sleep") == 0) {
        sleepMicros(strtol(argv[2], NULL, 10) * 1000);
        return (int)strtol(argv[3], NULL, 10);
    }
    if (argc == 4 && strcmp(argv[1], "gate") == 0) {
        char byte;
        while (read(kSharedFd, &byte, 1) != 0) {
        }
        sleepMicros(strtol(argv[2], NULL, 10) * 1000);
        return (int)strtol(argv[3], NULL, 10);
    }
    if (argc == 3 && strcmp(argv[1], "target") == 0) {
        gSlot = mapSlot(argv[2]);
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, NULL);
        sigaction(SIGQUIT, &action, NULL);
        gSlot[0] = getpid();
        gSlot[1] = nowNanos();
        const char ready = 'R';
        if (write(kReadyFd, &ready, 1) != 1) {
            _exit(121);
        }
        close(kReadyFd);
        for (;;) {
            pause();
        }
    }
    return 122;
}
