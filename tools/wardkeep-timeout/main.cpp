// wardkeep-timeout: a time-out tool's command line on the engine of
// wardkeep-run: runs COMMAND under one Wardkeeper and kills it after DURATION.
#include "TimeoutOptions.h"
#include "ToolMain.h"

#ifndef WARDKEEP_VERSION
#define WARDKEEP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    return engine::toolMain(argc, argv, "wardkeep-timeout", engine::parseTimeoutOptions,
                            engine::timeoutUsageText(), WARDKEEP_VERSION);
}
