#!/usr/bin/env bash
# Builds the library and its command-line tool, then shows what the library
# does: a program that ignores SIGTERM and SIGQUIT, run with a one-second
# time-out, is killed by the escalation (SIGTERM, SIGQUIT, SIGKILL, two seconds
# apart) and its status reported.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target wardkeep-run >/dev/null

tool=./build/default/tools/wardkeep-run
program='trap "" TERM QUIT; echo "program: ignoring SIGTERM and SIGQUIT"; exec sleep 30'
echo "\$ wardkeep-run -v -t 1s -- sh -c '${program}'"
status=0
"${tool}" -v -t 1s -- sh -c "${program}" || status=$?
echo "wardkeep-run exited with ${status} (124: the time-out expired and the program was killed)"
