#!/usr/bin/env python3
"""Compiles the library's, the tool's and the example's sources for Android.

    scripts/android-compile-check.py SYSROOT [--api 21,24,29,31,34] [--abi ...]

SYSROOT is an NDK-style sysroot: usr/include with bionic's headers, the
kernel's uapi headers, <triple>/asm for each ABI, libc++ in usr/include/c++/v1
and liblog's android/log.h (the NDK's toolchains/llvm/prebuilt/*/sysroot is
one). Every source is compiled with clang for each ABI and API level, with the
flags of a default NDK CMake build in Debug and in Release, strict API
availability (a function newer than the API level is not declared), the
project's own warnings as errors, and each file's own options as CMake gives
them. The launched child's object is then checked for calls
(scripts/check-child-no-calls.sh) where binutils for the ABI are installed.
Nothing is linked: bionic's libraries are not needed.

Without a sysroot the check is skipped with a message.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("src", "tools", "examples")

# ABI: (clang's target triple without the API level, the ABI's own flags,
# the nm and objdump that read its objects).
ABIS = {
    "arm64-v8a": ("aarch64-linux-android", [], "aarch64-linux-gnu-"),
    "armeabi-v7a": ("armv7a-linux-androideabi", ["-march=armv7-a", "-mthumb"],
                    "arm-linux-gnueabihf-"),
    "x86_64": ("x86_64-linux-android", [], ""),
    "x86": ("i686-linux-android", [], ""),
}
API_LEVELS = (21, 24, 29, 31, 34)

# What the NDK's toolchain file passes to every compile, then per build type.
# -stdlib=libc++ is the NDK's clang's default, not every clang's.
NDK_FLAGS = [
    "-stdlib=libc++",
    "-DANDROID", "-fdata-sections", "-ffunction-sections", "-funwind-tables",
    "-fstack-protector-strong", "-no-canonical-prefixes", "-D_FORTIFY_SOURCE=2",
    "-Wformat", "-Werror=format-security", "-fexceptions", "-frtti", "-fPIC",
]
BUILD_FLAGS = {
    "Debug": ["-O0", "-g", "-fno-limit-debug-info"],
    "Release": ["-O3", "-DNDEBUG"],
}


def project_commands(clang, work):
    """Each source's own flags, from a host configuration with clang."""
    tree = os.path.join(work, "host")
    subprocess.run(
        ["cmake", "-S", REPO, "-B", tree, "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON",
         "-DCMAKE_BUILD_TYPE=Debug", "-DWARDKEEP_WERROR=ON", "-DWARDKEEP_BUILD_TESTS=OFF",
         "-DWARDKEEP_BUILD_TOOLS=ON", "-DCMAKE_CXX_COMPILER=" + clang,
         "-DCMAKE_C_COMPILER=" + clang.replace("clang++", "clang")],
        check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(tree, "compile_commands.json")) as f:
        entries = json.load(f)
    commands = []
    for entry in entries:
        source = os.path.relpath(entry["file"], REPO)
        if source.split(os.sep)[0] not in SOURCE_DIRS:
            continue
        commands.append((source, own_flags(entry, tree)))
    return sorted(commands)


def own_flags(entry, tree):
    """The compile's flags less the compiler, its input, its output, the host's
    include directories and the host build type's optimisation."""
    words = shlex.split(entry["command"])[1:]
    kept = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("-o", "-c"):
            i += 2
            continue
        if word in ("-I", "-isystem"):
            word, i = word + words[i + 1], i + 1
        if word.startswith(("-I", "-isystem")):
            path = word[2:] if word.startswith("-I") else word[len("-isystem"):]
            inside = os.path.abspath(path).startswith((REPO + os.sep, tree + os.sep))
            if inside:
                kept.append("-I" + path)
        elif word.startswith("-O") or word == "-g":
            pass
        else:
            kept.append(word)
        i += 1
    return kept


def compile_one(clang, sysroot, abi, api, build, source, flags, objects):
    triple, abi_flags, _ = ABIS[abi]
    output = os.path.join(objects, abi, str(api), build, source + ".o")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    # -mstackrealign: what the NDK adds for x86 below API 24.
    extra = ["-mstackrealign"] if abi == "x86" and api < 24 else []
    command = ([clang, "--target=%s%d" % (triple, api), "--sysroot=" + sysroot]
               + NDK_FLAGS + abi_flags + extra + BUILD_FLAGS[build] + flags
               + ["-c", os.path.join(REPO, source), "-o", output])
    result = subprocess.run(command, cwd=REPO, capture_output=True, text=True)
    return (abi, api, build, source, output, result.returncode, result.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sysroot", nargs="?", default=os.environ.get("ANDROID_SYSROOT"))
    parser.add_argument("--abi", default=",".join(ABIS))
    parser.add_argument("--api", default=",".join(str(level) for level in API_LEVELS))
    parser.add_argument("--build", default="Debug,Release")
    parser.add_argument("--clang", default=shutil.which("clang++") or "clang++")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--work", default=os.path.join(REPO, "build", "android-check"))
    args = parser.parse_args()
    if not args.sysroot:
        print("android-compile-check: skipped, no sysroot given "
              "(the path of an NDK sysroot as argument or ANDROID_SYSROOT)")
        return 0
    sysroot = os.path.abspath(args.sysroot)
    if not os.path.isfile(os.path.join(sysroot, "usr", "include", "android", "api-level.h")):
        print("android-compile-check: %s holds no usr/include/android/api-level.h" % sysroot,
              file=sys.stderr)
        return 2
    abis = args.abi.split(",")
    apis = [int(level) for level in args.api.split(",")]
    builds = args.build.split(",")
    work = os.path.abspath(args.work)
    commands = project_commands(args.clang, work)
    objects = os.path.join(work, "objects")

    jobs = [(abi, api, build, source, flags) for abi in abis for api in apis for build in builds
            for source, flags in commands]
    failures = {}
    children = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(compile_one, args.clang, sysroot, abi, api, build, source, flags,
                               objects) for abi, api, build, source, flags in jobs]
        for future in concurrent.futures.as_completed(futures):
            abi, api, build, source, output, code, errors = future.result()
            if code != 0:
                failures.setdefault((abi, api, build), []).append((source, errors))
            elif source.endswith("ChildSide.cpp"):
                children.append((abi, api, build, output))

    print("%d sources x %d ABIs x %d API levels x %d builds = %d compiles"
          % (len(commands), len(abis), len(apis), len(builds), len(jobs)))
    for abi in abis:
        for build in builds:
            cells = []
            for api in apis:
                failed = failures.get((abi, api, build), [])
                cells.append("%d:%s" % (api, "clean" if not failed else "%d failed" % len(failed)))
            print("  %-12s %-8s %s" % (abi, build, "  ".join(cells)))
    for (abi, api, build), failed in sorted(failures.items()):
        for source, errors in failed:
            print("\n--- %s API %d %s: %s\n%s" % (abi, api, build, source, errors.strip()))

    calls_ok = check_child_calls(sorted(children), abis)
    return 0 if not failures and calls_ok else 1


def check_child_calls(children, abis):
    """The no-calls check on each compiled child, where the ABI's binutils exist."""
    ok = True
    checked = 0
    missing = set()
    for abi, api, build, output in children:
        prefix = ABIS[abi][2]
        if shutil.which(prefix + "objdump") is None:
            missing.add(abi)
            continue
        env = dict(os.environ, NM=prefix + "nm", OBJDUMP=prefix + "objdump")
        result = subprocess.run([os.path.join(REPO, "scripts", "check-child-no-calls.sh"), output],
                                env=env, capture_output=True, text=True)
        checked += 1
        if result.returncode != 0:
            ok = False
            print("\n--- %s API %d %s: the child calls out\n%s"
                  % (abi, api, build, (result.stdout + result.stderr).strip()))
    print("child without calls: %d of %d objects checked%s" % (
        checked, len(children),
        "" if not missing else " (no binutils for %s)" % ", ".join(sorted(missing))))
    return ok


if __name__ == "__main__":
    sys.exit(main())
