// The descriptors above 2 that a program started by this process with a plain
// exec would inherit: open and not close-on-exec.
#ifndef WARDKEEP_TOOLS_ENGINE_INHERITEDDESCRIPTORS_H
#define WARDKEEP_TOOLS_ENGINE_INHERITEDDESCRIPTORS_H

#include <vector>

namespace engine {

// In increasing order. Read from /proc/self/fd; where that cannot be read,
// asked of every number below the descriptor limit (at most 65536 of them).
std::vector<int> inheritedDescriptors();

}  // namespace engine

#endif  // WARDKEEP_TOOLS_ENGINE_INHERITEDDESCRIPTORS_H
