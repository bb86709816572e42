#!/usr/bin/env bash
# Builds the library, the tool and every test for arm64 and 32-bit arm with
# Debian's cross compilers and runs the tests under qemu-user, through binfmt
# (so that the helper programs the tests start run too), leaving out the tests
# listed in tests/emulator-exclusions.txt. Where binfmt_misc cannot be
# mounted, says so in one line and runs nothing.
#
#   scripts/test-arm.sh [aarch64|armhf ...]      (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(aarch64 armhf)
fi

declare -A triple=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
declare -A debianArch=([aarch64]=arm64 [armhf]=armhf)
declare -A qemuName=([aarch64]=qemu-aarch64 [armhf]=qemu-arm)

packages=(qemu-user-static)
for target in "${targets[@]}"; do
  [[ -n "${triple[${target}]:-}" ]] || { echo "test-arm: unknown target ${target}" >&2; exit 2; }
  arch="${debianArch[${target}]}"
  packages+=("g++-${triple[${target}]}" "android-liblog-dev:${arch}" "libgtest-dev:${arch}"
    "libgmock-dev:${arch}")
done
scripts/install-deps.sh "${packages[@]}"

sudo=""
if [[ "$(id -u)" -ne 0 ]]; then
  sudo="sudo"
fi
binfmt=/proc/sys/fs/binfmt_misc

# Registers qemu-user-static's entry NAME without the open-binary flag (O),
# with which the emulator holds the program's file open in the program, as its
# lowest free descriptor; an entry registered with it is registered again.
register() {
  local name="$1" entry="${binfmt}/$1"
  if [[ -e "${entry}" ]] && ! grep -q '^flags:.*O' "${entry}"; then
    return 0
  fi
  if [[ -e "${entry}" ]]; then
    echo "test-arm: ${name} is registered with the open-binary flag: registering it without"
    echo -1 | ${sudo} tee "${entry}" >/dev/null 2>&1 || return 1
  fi
  sed -E 's/:[A-Z]*$/:PF/' "/usr/lib/binfmt.d/${name}.conf" |
    ${sudo} tee "${binfmt}/register" >/dev/null 2>&1
}

if [[ ! -e "${binfmt}/register" ]] &&
  ! ${sudo} mount -t binfmt_misc binfmt_misc "${binfmt}" 2>/dev/null; then
  echo "arm suites skipped: binfmt_misc cannot be mounted here, so the emulator cannot run the tests' helpers"
  exit 0
fi

# ctest -E: every listed name, whole, with or without its parameter's note.
names="$(grep -vE '^\s*(#|$)' tests/emulator-exclusions.txt | paste -sd '|')"
excluded="^(${names})($|  # )"
jobs="$(nproc)"

for target in "${targets[@]}"; do
  echo "=== ${target} (qemu-user) ==="
  if ! register "${qemuName[${target}]}"; then
    echo "${target} suite skipped: ${qemuName[${target}]} cannot be registered with binfmt_misc here"
    continue
  fi
  start="${SECONDS}"
  cmake --preset "${target}"
  cmake --build --preset "${target}" -j "${jobs}"
  built="${SECONDS}"
  ctest --test-dir "build/${target}" -j "${jobs}" --output-on-failure -E "${excluded}"
  all="$(ctest --test-dir "build/${target}" -N | grep -c ' Test *#')"
  run="$(ctest --test-dir "build/${target}" -N -E "${excluded}" | grep -c ' Test *#')"
  echo "${target}: built in $((built - start)) s, tested in $((SECONDS - built)) s;" \
    "$((all - run)) of ${all} tests left out (tests/emulator-exclusions.txt)"
done
