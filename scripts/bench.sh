#!/usr/bin/env bash
# Builds the library, the tools and the benchmarks (Release), runs the whole suite and
# draws one chart per scenario. Installs whatever is missing (apt-get, as root
# or through sudo), the optional contenders (libuv, GLib, Boost.Process) and
# gnuplot included.
#
#   scripts/bench.sh            full run (several minutes); charts into docs/benchmarks/
#   scripts/bench.sh --fast     smoke run; charts into build/bench-release/charts/
#   scripts/bench.sh [--only=1,4] [--rounds=N] [--no-contenders] ...   passed to the suite
#   scripts/bench.sh --cpus=12,13 ...   the suite pinned to those CPUs (taskset)
#
# Tables on the terminal and in build/bench-release/results.txt; CSV files in
# build/bench-release/results/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh gnuplot-nox libuv1-dev libglib2.0-dev libboost1.81-dev

build=build/bench-release
charts=docs/benchmarks
pin=()
suite=()
for arg in "$@"; do
  case "$arg" in
    --fast) charts="$build/charts"; suite+=("$arg") ;;
    --cpus=*) pin=(taskset -c "${arg#--cpus=}") ;;
    *) suite+=("$arg") ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DWARDKEEP_WERROR=ON \
  -DWARDKEEP_BUILD_BENCHMARKS=ON -DWARDKEEP_BUILD_TESTS=OFF -DWARDKEEP_BUILD_TOOLS=ON
cmake --build "$build" -j "$(nproc)" --target wardkeep_bench

# Other work on the machine shows in the figures: the load goes on record.
echo "load: $(uptime)"
rm -rf "$build/results"
"${pin[@]}" "$build/bench/suite/wardkeep_bench" --out="$build/results" "${suite[@]}" |
  tee "$build/results.txt"
echo "load: $(uptime)"
bench/plot.sh "$build/results" "$charts"
