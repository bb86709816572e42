#!/usr/bin/env bash
# Configure-only checks of the build's defaults, no NDK needed:
# - a configuration for Android (tests/android/host-as-android.toolchain.cmake:
#   CMake's Android platform over the host's compilers) turns the tests and
#   benchmarks off, builds the library, the tools and the example, and links
#   each of them for 16 KB pages;
# - a host build without GoogleTest configures with its tests off and says so
#   in one line, while tests asked for without it stop the configure.
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
fail() { echo "check-android-configure: $*" >&2; exit 1; }

cmake -S . -B "${work}/android" \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/tests/android/host-as-android.toolchain.cmake" >"${work}/android.log" ||
  { cat "${work}/android.log" >&2; fail "the Android configuration failed"; }
cache="${work}/android/CMakeCache.txt"
for setting in WARDKEEP_BUILD_TESTS:BOOL=OFF WARDKEEP_BUILD_BENCHMARKS:BOOL=OFF \
  WARDKEEP_BUILD_TOOLS:BOOL=ON; do
  grep -qxF "${setting}" "${cache}" || fail "Android: ${setting} expected in the cache"
done
[[ ! -e "${work}/android/tests" ]] || fail "Android: the tests were configured"
for target in CMakeFiles/wardkeep.dir tools/CMakeFiles/wardkeep-run.dir \
  tools/CMakeFiles/wardkeep-timeout.dir examples/CMakeFiles/wardkeep_example.dir; do
  link="${work}/android/${target}/link.txt"
  [[ -f "${link}" ]] || fail "Android: no link command for ${target}"
  grep -qF -- '-Wl,-z,max-page-size=16384' "${link}" ||
    fail "Android: ${target} is not linked for 16 KB pages"
done
echo "Android configuration: tests and benchmarks off; library, tools and example linked with -z max-page-size=16384"

# find_package(GTest) finds nothing, as on a machine without GoogleTest.
cmake -S . -B "${work}/no-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"${work}/no-gtest.log" ||
  { cat "${work}/no-gtest.log" >&2; fail "the host configuration without GoogleTest failed"; }
[[ "$(grep -c '^-- Tests off: GoogleTest' "${work}/no-gtest.log")" == 1 ]] ||
  fail "without GoogleTest: not one line saying why the tests are off"
grep -qxF WARDKEEP_BUILD_TESTS:BOOL=OFF "${work}/no-gtest/CMakeCache.txt" ||
  fail "without GoogleTest: the tests are still on"
if cmake -S . -B "${work}/asked" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DWARDKEEP_BUILD_TESTS=ON \
  >"${work}/asked.log" 2>&1; then
  fail "tests asked for without GoogleTest: the configure went on"
fi
echo "Host without GoogleTest: tests off with one line; asked for, the configure stops"
