#!/usr/bin/env bash
# Builds and runs every test: a debug build with warnings as errors, then the
# same under AddressSanitizer + UndefinedBehaviorSanitizer, then the packaging
# checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs="$(nproc)"
for preset in default asan; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  if [[ "${preset}" == default ]]; then
    scripts/check-child-no-calls.sh build/default/libwardkeep.so
  fi
  ctest --preset "${preset}" -j "${jobs}"
done

echo "=== library ==="
# grep -c reads all of its input, so the producer never dies of SIGPIPE.
ldd build/default/libwardkeep.so | grep -c 'android/liblog\.so' >/dev/null ||
  { echo "libwardkeep.so does not link liblog dynamically" >&2; exit 1; }
nm -D --defined-only build/default/libwardkeep.so | grep -c 'NsWardkeeper10Wardkeeper' >/dev/null ||
  { echo "libwardkeep.so does not export the Wardkeeper class" >&2; exit 1; }
echo "liblog linked dynamically; NsWardkeeper classes exported"
scripts/check-consumer.sh
