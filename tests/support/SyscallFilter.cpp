/*
 * Runs a function on a thread whose chosen system calls fail in the kernel. program() turns the
 * faults into a BPF filter, which filteredThread() installs on a new thread before the body runs.
 * The filter itself refuses calls whose fault has no count; it cannot keep one, so counted faults
 * go to answer(), on an unfiltered thread, which decides each call. The listener descriptor
 * reaches that thread through a promise once the filter is installed.
 */
#include "SyscallFilter.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace wktest {
namespace {

#if defined(__x86_64__)
constexpr unsigned int kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned int kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr unsigned int kArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr unsigned int kArch = AUDIT_ARCH_I386;
#else
#error "no seccomp architecture for this target"
#endif

// Little-endian: the low half of an argument comes first.
constexpr unsigned int argOffset(int index) {
    return static_cast<unsigned int>(offsetof(struct seccomp_data, args) +
                                     static_cast<size_t>(index) * sizeof(__u64));
}

// Each fault becomes a block that returns its action on a match and otherwise falls to the next
// block, so the first match wins.
std::vector<sock_filter> program(const std::vector<SyscallFault>& faults) {
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    // System call numbers differ between architectures, so a call made under another one is
    // allowed without comparing numbers.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const SyscallFault& fault : faults) {
        const unsigned int action =
            fault.times > 0 ? SECCOMP_RET_USER_NOTIF
                            : SECCOMP_RET_ERRNO | (static_cast<unsigned int>(fault.error) & 0xffff);
        const bool checksArgument = fault.argument >= 0;
        // Loaded again for each fault, since an argument check overwrites the accumulator.
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        // A mismatch skips the rest of the block: load, mask, compare and return are 4
        // instructions, the return alone 1.
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned int>(fault.number),
                                0, static_cast<__u8>(checksArgument ? 4 : 1)));
        if (checksArgument) {
            code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argOffset(fault.argument)));
            // One comparison then tests both sets: with bits 0x400 and absentBits 0x10000, 0x500
            // masks to 0x400 and matches, while 0x10500 masks to 0x10400 and does not.
            code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, fault.bits | fault.absentBits));
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fault.bits, 0, 1));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, action));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return code;
}

// Answers the notified calls: the first `times` of each fault fail, the rest
// go on as if unfiltered. Ends when every filtered task has ended.
void answer(int listener, const std::vector<SyscallFault>& faults) {
    std::vector<int> failed(faults.size(), 0);
    for (;;) {
        struct pollfd ready = {listener, POLLIN, 0};
        // A hang-up without POLLIN, once the last filtered task is gone, ends the loop; so does a
        // minute without a call.
        if (poll(&ready, 1, 60000) <= 0 || (ready.revents & POLLIN) == 0) {
            break;
        }
        struct seccomp_notif request;
        memset(&request, 0, sizeof(request));
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            // ENOENT means the caller was killed or interrupted before its call was fetched; other
            // calls may still come.
            if (errno == EINTR || errno == ENOENT) {
                continue;
            }
            break;
        }
        struct seccomp_notif_resp response;
        memset(&response, 0, sizeof(response));
        response.id = request.id;
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        for (size_t i = 0; i < faults.size(); ++i) {
            if (faults[i].number == request.data.nr && failed[i] < faults[i].times) {
                ++failed[i];
                // The kernel rejects a response that has both the continue flag and an error.
                response.flags = 0;
                response.error = -faults[i].error;
                break;
            }
        }
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    close(listener);
}

}  // namespace

bool syscallFiltersWork() {
    return kArch != 0;
}

void filteredThread(const std::vector<SyscallFault>& faults, const std::function<void()>& body) {
    std::vector<sock_filter> code = program(faults);
    bool notifies = false;
    for (const SyscallFault& fault : faults) {
        notifies = notifies || fault.times > 0;
    }
    // The answering thread starts first, so that it is not filtered itself.
    std::promise<int> listenerMade;
    std::thread answering;
    if (notifies) {
        answering =
            std::thread([&faults](std::future<int> listener) { answer(listener.get(), faults); },
                        listenerMade.get_future());
    }
    std::thread filtered([&] {
        struct sock_fprog prog = {static_cast<unsigned short>(code.size()), code.data()};
        // Without this an unprivileged thread may not install a filter.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            abort();
        }
        // Returns the listener descriptor when one was asked for, otherwise 0.
        const long fd = syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER,
                                notifies ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &prog);
        if (fd < 0) {
            abort();
        }
        if (notifies) {
            listenerMade.set_value(static_cast<int>(fd));
        }
        body();
    });
    filtered.join();
    // Until everything filtered has ended (the launched programs and the
    // threads the body started).
    if (answering.joinable()) {
        answering.join();
    }
}

}  // namespace wktest
