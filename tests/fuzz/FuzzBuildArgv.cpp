// buildArgv on arbitrary argument 0 and parameter strings: the vector must be
// argument 0 whole, then exactly the runs of non-space characters, and be
// released completely by freeArgv (AddressSanitizer's leak check).
//
// Input: a flag byte (bit 0: a null parameter string, bit 1: log at VERBOSE),
// then argument 0 up to the first NUL, then the parameters up to the next.
#include <android/log.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "FuzzKeeper.h"
#include "Wardkeeper.h"
#include "WardkeeperTestPeer.h"

using namespace NsWardkeeper;
using Peer = NsWardkeeper::WardkeeperTestPeer;

namespace {

std::vector<std::string> splitOnSpaces(const std::string& text) {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (c == ' ') {
            if (!token.empty()) {
                tokens.push_back(token);
                token.clear();
            }
        } else {
            token += c;
        }
    }
    if (!token.empty()) {
        tokens.push_back(token);
    }
    return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Wardkeeper* const keeper = fuzzKeeper();
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t argv0End = rest.find('\0');
    const std::string argv0 = rest.substr(0, argv0End);
    std::string params;
    if (argv0End != std::string::npos) {
        params = rest.substr(argv0End + 1);
        params = params.substr(0, params.find('\0'));
    }
    const bool nullParams = (flags & 1) != 0;
    Utils::mMinLogPri.store((flags & 2) != 0 ? LOG_PRI_VERBOSE : LOG_PRI_INFO);

    char** argv = Peer::buildArgv(*keeper, argv0.c_str(), nullParams ? nullptr : params.c_str());
    if (argv == nullptr) {
        abort();  // nothing here fails to allocate
    }
    std::vector<std::string> expected{argv0};
    if (!nullParams) {
        for (const std::string& token : splitOnSpaces(params)) {
            expected.push_back(token);
        }
    }
    size_t count = 0;
    while (argv[count] != nullptr) {
        if (count >= expected.size() || expected[count] != argv[count]) {
            abort();
        }
        ++count;
    }
    if (count != expected.size()) {
        abort();
    }
    Peer::freeArgv(*keeper, argv);
    return 0;
}
