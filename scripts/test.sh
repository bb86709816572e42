#!/usr/bin/env bash
# Checks that every C and C++ file is formatted as .clang-format asks (a diff
# fails the run) and that clang-tidy finds nothing (the tidy preset), then
# builds and runs every test: a debug build with warnings
# as errors, then the same under AddressSanitizer + UndefinedBehaviorSanitizer
# and under ThreadSanitizer, short libFuzzer runs, the arm64 and armhf builds
# with their tests under qemu-user (scripts/test-arm.sh), then the packaging
# checks and the configure-only checks of the Android defaults.
#
# WARDKEEP_FUZZ_SECONDS sets each fuzzer's run (default 45); a longer run, for
# example an hour each:
#   cmake --preset fuzz && cmake --build --preset fuzz
#   build/fuzz/tests/fuzz/fuzz_build_argv -max_total_time=3600 CORPUS_DIR
#   build/fuzz/tests/fuzz/fuzz_exit_status_record -max_total_time=3600 CORPUS_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
# clang and its runtime libraries only for the fuzz targets; tmux for the
# terminal tests of the tools.
scripts/install-deps.sh clang libclang-rt-14-dev clang-format clang-tidy tmux

echo "=== format ==="
scripts/check-format.sh

jobs="$(nproc)"
echo "=== tidy ==="
cmake --preset tidy
cmake --build --preset tidy -j "${jobs}"
for preset in default asan tsan; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done

echo "=== fuzz ==="
cmake --preset fuzz
cmake --build --preset fuzz -j "${jobs}"
fuzz_seconds="${WARDKEEP_FUZZ_SECONDS:-45}"
for fuzzer in fuzz_build_argv fuzz_exit_status_record; do
  corpus="$(mktemp -d)"
  # A crash, a leak or a sanitizer report ends the run with a non-zero status.
  build/fuzz/tests/fuzz/${fuzzer} -max_total_time="${fuzz_seconds}" -print_final_stats=1 \
    "${corpus}" 2>"build/fuzz/${fuzzer}.log" ||
    { tail -n 60 "build/fuzz/${fuzzer}.log" >&2; echo "${fuzzer} failed" >&2; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units)' "build/fuzz/${fuzzer}.log" || true
  echo "${fuzzer}: ${fuzz_seconds} s, no crash, leak or sanitizer report"
  rm -rf "${corpus}"
done

# The arm64 and 32-bit arm builds, their tests under qemu-user.
scripts/test-arm.sh

echo "=== library ==="
# grep -c reads all of its input, so the producer never dies of SIGPIPE.
ldd build/default/libwardkeep.so | grep -c 'android/liblog\.so' >/dev/null ||
  { echo "libwardkeep.so does not link liblog dynamically" >&2; exit 1; }
nm -D --defined-only build/default/libwardkeep.so | grep -c 'NsWardkeeper10Wardkeeper' >/dev/null ||
  { echo "libwardkeep.so does not export the Wardkeeper class" >&2; exit 1; }
echo "liblog linked dynamically; NsWardkeeper classes exported"
scripts/check-consumer.sh

echo "=== android configuration ==="
scripts/check-android-configure.sh
