#!/usr/bin/env bash
# How long a time-out takes when the program started a second process:
# `wardkeep-run -t 1 -- sh -c 'sleep 100 & sleep 100'` against coreutils
# `timeout 1` on the same command line, the two in turn, each run timed from
# its start to its exit. Prints each tool's minimum, median and maximum, and
# those of the ratios pair by pair; fails when a run leaves a sleep behind.
#
#   bench/tree_timeout.sh [WARDKEEP_RUN] [ROUNDS]   (default: build/default's, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
# In a session of its own, where a survivor of a run would stay (nothing in
# the command calls setsid) and where nothing else of the machine is.
if [[ -z "${TREE_TIMEOUT_OWN_SESSION:-}" ]]; then
  exec env TREE_TIMEOUT_OWN_SESSION=1 setsid -w "$0" "$@"
fi
tool="${1:-build/default/tools/wardkeep-run}"
rounds="${2:-10}"
command=(sh -c 'sleep 100 & sleep 100')

seconds() {
  local start end
  start="$(date +%s%N)"
  "$@" >/dev/null 2>&1 || true
  end="$(date +%s%N)"
  awk -v a="${start}" -v b="${end}" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

summary() {
  sort -n | awk '{ v[NR] = $1 }
    END { printf "min %.3f  median %.3f  max %.3f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
}

ours=()
theirs=()
ratios=()
for ((i = 0; i < rounds; i++)); do
  a="$(seconds "${tool}" -t 1 -- "${command[@]}")"
  b="$(seconds timeout 1 "${command[@]}")"
  ours+=("${a}")
  theirs+=("${b}")
  ratios+=("$(awk -v a="${a}" -v b="${b}" 'BEGIN { printf "%.4f\n", a / b }')")
done

echo "rounds: ${rounds}; command: sh -c 'sleep 100 & sleep 100'"
echo "wardkeep-run -t 1 (s):  $(printf '%s\n' "${ours[@]}" | summary)"
echo "timeout 1 (s):          $(printf '%s\n' "${theirs[@]}" | summary)"
echo "ratio, pair by pair:    $(printf '%s\n' "${ratios[@]}" | summary)"
# Zombies are left out: an orphan that init has not reaped yet has ended.
sid="$(ps -o sid= -p $$ | tr -d ' ')"
left="$(ps -s "${sid}" -o stat=,comm= | awk '$1 !~ /^Z/ && $2 == "sleep"' | wc -l)"
echo "sleeps left running in this session: ${left}"
[[ "${left}" -eq 0 ]]
