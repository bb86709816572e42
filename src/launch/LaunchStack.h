// The stack the launched child runs on until its program starts: the child
// shares the caller's memory, so it must not run on the caller's own stack.
#ifndef WARDKEEP_SRC_SUPERVISOR_LAUNCHSTACK_H
#define WARDKEEP_SRC_SUPERVISOR_LAUNCHSTACK_H

#include <stddef.h>

namespace NsWardkeeper {
namespace launch {

// 32 KiB above a guard page. One stack is kept for the process and reused by
// whichever launch finds it free; a launch that finds it taken (another
// thread is launching) maps one of its own and unmaps it afterwards.
class LaunchStack {
  public:
    static constexpr size_t kSize = size_t{32} * 1024;

    LaunchStack() = default;
    ~LaunchStack();
    LaunchStack(const LaunchStack&) = delete;
    LaunchStack& operator=(const LaunchStack&) = delete;

    // False, with the ERROR logged, when no stack can be mapped.
    bool acquire();
    // The initial stack pointer for the child: the top, 16-byte aligned.
    void* top() const { return mTop; }

  private:
    void* mMapping = nullptr;
    size_t mMappingSize = 0;
    void* mTop = nullptr;
    bool mShared = false;
};

}  // namespace launch
}  // namespace NsWardkeeper

#endif  // WARDKEEP_SRC_SUPERVISOR_LAUNCHSTACK_H
