#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format (the
# repository's .clang-format) makes of it, and lists those files. Format them
# with: git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
format="${CLANG_FORMAT:-clang-format}"
command -v "${format}" >/dev/null || { echo "check-format: ${format} not found" >&2; exit 1; }

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
unformatted=()
for file in "${files[@]}"; do
  if ! "${format}" --dry-run --Werror "${file}" >/dev/null 2>&1; then
    unformatted+=("${file}")
  fi
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "check-format: not formatted by ${format} (.clang-format):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} C and C++ files formatted as .clang-format asks"
