// Launching a helper child of the test binary under a supervisor.
#ifndef WARDKEEP_TESTS_SUPPORT_LAUNCHHELPER_H
#define WARDKEEP_TESTS_SUPPORT_LAUNCHHELPER_H

#include <string>
#include <vector>

#include "Wardkeeper.h"

namespace wktest {

// Launches helper `name` under `keeper`; the result of createChild. With `fdForThree` != -1, that
// descriptor becomes the child's descriptor 3 (the only one it keeps).
int launchHelper(NsWardkeeper::Wardkeeper& keeper, const std::string& name,
                 const std::vector<std::string>& args, int fdForThree = -1);

}  // namespace wktest

#endif  // WARDKEEP_TESTS_SUPPORT_LAUNCHHELPER_H
