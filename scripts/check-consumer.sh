#!/usr/bin/env bash
# Builds and runs a separate project that uses the library installed, as a
# subdirectory and through FetchContent.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

cmake -S "${root}" -B "${work}/lib" -DWARDKEEP_BUILD_TESTS=OFF -DWARDKEEP_BUILD_TOOLS=OFF \
  -DCMAKE_INSTALL_PREFIX="${work}/prefix" >/dev/null
cmake --build "${work}/lib" -j "$(nproc)" >/dev/null
cmake --install "${work}/lib" >/dev/null

for mode in package subdirectory fetch; do
  cmake -S tests/consumer -B "${work}/${mode}" -DWARDKEEP_CONSUME="${mode}" \
    -DWARDKEEP_SOURCE_DIR="${root}" -DCMAKE_PREFIX_PATH="${work}/prefix" >/dev/null
  cmake --build "${work}/${mode}" -j "$(nproc)" >/dev/null
  "${work}/${mode}/consumer"
  echo "consumer (${mode}): ok"
done
