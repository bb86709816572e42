/*
 * Builds a helper's command line and passes it to the supervisor, adding a descriptor mapping only
 * when the caller gave a descriptor.
 */
#include "LaunchHelper.h"

#include "Helpers.h"

namespace wktest {

int launchHelper(NsWardkeeper::Wardkeeper& keeper, const std::string& name,
                 const std::vector<std::string>& args, int fdForThree) {
    HelperCommand command(name, args);
    // Parallel lists, both ended by -1.
    const int from[] = {fdForThree, -1};
    const int to[] = {3, -1};
    if (fdForThree == -1) {
        return keeper.createChild(command.file(), command.argv(), nullptr, nullptr);
    }
    return keeper.createChild(command.file(), command.argv(), from, to);
}

}  // namespace wktest
