// wardkeep-run: runs one program under one Wardkeeper, with a time-out, a
// kill escalation and redirections, and exits with the program's status.
#include "Options.h"
#include "ToolMain.h"

#ifndef WARDKEEP_VERSION
#define WARDKEEP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    return engine::toolMain(argc, argv, "wardkeep-run", engine::parseOptions, engine::usageText(),
                            WARDKEEP_VERSION);
}
