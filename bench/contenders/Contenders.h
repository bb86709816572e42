// The optional contenders, each compiled only when its library was found.
#ifndef WARDKEEP_BENCH_CONTENDERS_CONTENDERS_H
#define WARDKEEP_BENCH_CONTENDERS_CONTENDERS_H

#include <memory>

#include "Launcher.h"

namespace wkbench {

std::unique_ptr<Launcher> makeUvLauncher();
std::unique_ptr<Launcher> makeGlibLauncher();
std::unique_ptr<Launcher> makeBoostLauncher();

}  // namespace wkbench

#endif  // WARDKEEP_BENCH_CONTENDERS_CONTENDERS_H
