#!/usr/bin/env bash
# Fails when the launched child's compiled code calls anything. The child runs
# in the caller's memory between clone() and execve() and may only make system
# calls; every helper it uses is forced inline, so its entry function,
# childMain, must contain no call instruction (and no jump into another
# function, which is how a tail call looks).
#
#   scripts/check-child-no-calls.sh [libwardkeep.so or ChildSide.cpp.o]
#   (NM and OBJDUMP name a cross build's tools, e.g. aarch64-linux-gnu-objdump)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/default/libwardkeep.so}"
[[ -f "${binary}" ]] || { echo "check-child-no-calls: ${binary} not found" >&2; exit 1; }

symbol="$("${NM:-nm}" "${binary}" | awk '$3 ~ /NsWardkeeper6launch9childMainEPv$/ && !found { print $3; found = 1 }')"
[[ -n "${symbol}" ]] ||
  { echo "check-child-no-calls: no childMain symbol in ${binary}" >&2; exit 1; }

# With relocations, so that in an object file a call or tail call to another
# function shows by its relocation even before it is linked.
listing="$("${OBJDUMP:-objdump}" -dr --no-show-raw-insn --disassemble="${symbol}" "${binary}")"
body="$(grep -E '^\s+[0-9a-f]+:' <<<"${listing}" | grep -vE ': R_[A-Z0-9_]+' || true)"
[[ -n "${body}" ]] ||
  { echo "check-child-no-calls: ${symbol} disassembles to nothing" >&2; exit 1; }

# x86: call; arm64: bl, blr; arm: bl, blx. Jumps are allowed only within the
# function, and so are calls: 32-bit x86 position-independent code finds its
# own address by calling the next instruction (and popping the return address).
calls=""
while IFS= read -r call; do
  target="$(sed -nE "s/.*\tcall[lq]?\s+([0-9a-f]+) <${symbol}\+0x[0-9a-f]+>$/\1/p" <<<"${call}")"
  next="$(grep -A1 -xF -- "${call}" <<<"${body}" | sed -n '2s/^\s*\([0-9a-f]*\):.*/\1/p')"
  [[ -n "${target}" && "${target}" == "${next}" ]] && continue
  calls+="${call}"$'\n'
done < <(grep -E $'\t''(call|callq|calll|bl|blr|blx|bl\.[a-z]+)(\s|$)' <<<"${body}" || true)
jumps="$(grep -E $'\t''(jmp|jmpq|b|br)\s' <<<"${body}" | grep -E '<[^>]+>' |
  grep -vE "<${symbol}(\+0x[0-9a-f]+)?>" || true)"
branchRelocations="$(grep -E ': R_[A-Z0-9_]*(PLT32|CALL26|JUMP26|_CALL|JUMP24|THM_CALL)\s' <<<"${listing}" || true)"
if [[ -n "${calls}${jumps}${branchRelocations}" ]]; then
  echo "check-child-no-calls: the launched child's code calls out (${binary}):" >&2
  printf '%s\n' "${calls}" "${jumps}" "${branchRelocations}" | grep -v '^$' >&2
  exit 1
fi
echo "childMain in ${binary}: $(wc -l <<<"${body}") instructions, no calls"
