#!/usr/bin/env python3
"""Compiles the library's, the tool's and the example's sources for Android.

    scripts/android-compile-check.py SYSROOT [--api 21,24,29,31,34] [--abi ...]
                                     [--stubs LIBDIR]

SYSROOT is an NDK-style sysroot: usr/include with bionic's headers, the
kernel's uapi headers, <triple>/asm for each ABI, libc++ in usr/include/c++/v1
and liblog's android/log.h (the NDK's toolchains/llvm/prebuilt/*/sysroot is
one). Every source is compiled with clang for each ABI and API level, with the
flags of a default NDK CMake build in Debug and in Release, strict API
availability (a function newer than the API level is not declared), the
project's own warnings as errors, and each file's own options as CMake gives
them. A source in src/, tools/ or examples/ that the build does not compile
fails the check. The launched child's object is then checked for calls
(scripts/check-child-no-calls.sh) where binutils for the ABI are installed.

With --stubs, the objects are also linked as the project links them for
Android (the targets, their objects and link options from a configuration for
Android, tests/android/host-as-android.toolchain.cmake) into the library, the
tools and the example, with the NDK's link flags: LIBDIR is laid out as an NDK
sysroot's usr/lib (<triple>/<api>/ with the stub libc, libm, libdl and liblog
made from their map files, and the crt objects; <triple>/ with the static C++
runtime and the compiler's builtins). A symbol newer than the level is then an
undefined symbol. Every LOAD segment of every binary must be aligned to at
least 16 KB (readelf -lW).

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
# the nm and objdump that read its objects, the sysroot's library folder).
ABIS = {
    "arm64-v8a": ("aarch64-linux-android", [], "aarch64-linux-gnu-", "aarch64-linux-android"),
    "armeabi-v7a": ("armv7a-linux-androideabi", ["-march=armv7-a", "-mthumb"],
                    "arm-linux-gnueabihf-", "arm-linux-androideabi"),
    "x86_64": ("x86_64-linux-android", [], "", "x86_64-linux-android"),
    "x86": ("i686-linux-android", [], "", "i686-linux-android"),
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
# What the NDK's toolchain file passes to every link (c++_static, its default).
NDK_LINK_FLAGS = [
    "-fuse-ld=lld", "-stdlib=libc++", "-static-libstdc++", "-Wl,--build-id=sha1",
    "-Wl,--no-rosegment", "-Wl,--no-undefined-version", "-Wl,--fatal-warnings",
    "-Wl,--no-undefined", "-Qunused-arguments",
]
MIN_LOAD_ALIGN = 0x4000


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


def uncompiled_sources(commands):
    """The C and C++ files of the source folders that no compile covers."""
    compiled = {source for source, _ in commands}
    found = []
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(REPO, top)):
            for name in files:
                source = os.path.relpath(os.path.join(folder, name), REPO)
                if name.endswith((".c", ".cc", ".cpp")) and source not in compiled:
                    found.append(source)
    return sorted(found)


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
    triple, abi_flags = ABIS[abi][:2]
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
    parser.add_argument("--stubs", help="link too, against this NDK-style usr/lib")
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
    if args.stubs:
        absent = [os.path.join(args.stubs, ABIS[abi][3], str(api), "libc.so")
                  for abi in abis for api in apis
                  if not os.path.isfile(os.path.join(args.stubs, ABIS[abi][3], str(api), "libc.so"))]
        if absent:
            print("android-compile-check: no stub libraries at %s" % ", ".join(absent),
                  file=sys.stderr)
            return 2
    commands = project_commands(args.clang, work)
    missing = uncompiled_sources(commands)
    for source in missing:
        print("android-compile-check: %s is not compiled by the build" % source, file=sys.stderr)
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
    links_ok = True
    if args.stubs:
        links_ok = link_all(args, sysroot, os.path.abspath(args.stubs), work, objects, abis, apis,
                            builds, failures)
    return 0 if not failures and not missing and calls_ok and links_ok else 1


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


def android_targets(work):
    """The project's binaries as a configuration for Android builds them:
    [(name, kind, sources, link words)], the library first. From CMake's file
    API, configure only, with the host's compilers standing in."""
    tree = os.path.join(work, "android-targets")
    query = os.path.join(tree, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    subprocess.run(
        ["cmake", "-S", REPO, "-B", tree, "-DCMAKE_BUILD_TYPE=Debug",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(REPO, "tests", "android",
                                                  "host-as-android.toolchain.cmake")],
        check=True, stdout=subprocess.DEVNULL)
    reply = os.path.join(tree, ".cmake", "api", "v1", "reply")

    def load(name):
        with open(os.path.join(reply, name)) as f:
            return json.load(f)

    index = load(sorted(n for n in os.listdir(reply) if n.startswith("index-"))[-1])
    codemodel = load(next(o["jsonFile"] for o in index["objects"] if o["kind"] == "codemodel"))
    targets = {t["id"]: load(t["jsonFile"]) for t in codemodel["configurations"][0]["targets"]}
    artifacts = {}
    for target in targets.values():
        for artifact in target.get("artifacts", []):
            artifacts[os.path.basename(artifact["path"])] = target

    def closure(target, seen):
        for dependency in target.get("dependencies", []):
            if dependency["id"] not in seen:
                seen.add(dependency["id"])
                closure(targets[dependency["id"]], seen)
        return seen

    binaries = []
    for target in targets.values():
        kind = target["type"]
        if kind not in ("SHARED_LIBRARY", "EXECUTABLE"):
            continue
        parts = [target] + [targets[i] for i in closure(target, set())
                            if targets[i]["type"] in ("STATIC_LIBRARY", "OBJECT_LIBRARY")]
        sources = sorted({s["path"] for part in parts for s in part.get("sources", [])
                          if s["path"].endswith((".c", ".cc", ".cpp"))})
        words = []
        for fragment in target.get("link", {}).get("commandFragments", []):
            for word in shlex.split(fragment["fragment"]):
                project = artifacts.get(os.path.basename(word))
                if project is not None:
                    if project["type"] == "SHARED_LIBRARY":
                        words.append(("project", project["nameOnDisk"]))
                elif word.startswith("-Wl,-rpath") or word == "-pthread":
                    continue
                elif word.endswith(".so") and os.path.isabs(word):
                    # A library of the build machine that the platform has too.
                    words.append(("word", "-l" + os.path.basename(word)[3:-3]))
                elif word.startswith(("-Wl,", "-l")):
                    words.append(("word", word))
        binaries.append((target["nameOnDisk"], kind, sources, words))
    return sorted(binaries, key=lambda b: b[1] != "SHARED_LIBRARY")


def load_alignments(binary):
    result = subprocess.run(["readelf", "-lW", binary], capture_output=True, text=True, check=True)
    return [int(line.split()[-1], 16) for line in result.stdout.splitlines()
            if line.split()[:1] == ["LOAD"]]


def link_one(clang, sysroot, stubs, abi, api, build, binaries, objects, out):
    """Links every binary of one ABI, level and build; [(binary, error)]."""
    triple, abi_flags, _, libdir = ABIS[abi]
    level_dir = os.path.join(stubs, libdir, str(api))
    base = ([clang, "--target=%s%d" % (triple, api), "--sysroot=" + sysroot, "-B" + level_dir,
             "-L" + level_dir, "-L" + os.path.join(stubs, libdir)] + NDK_LINK_FLAGS + abi_flags
            + BUILD_FLAGS[build][:1])
    made = os.path.join(out, abi, str(api), build)
    os.makedirs(made, exist_ok=True)
    errors = []
    for name, kind, sources, words in binaries:
        output = os.path.join(made, name)
        inputs = [os.path.join(objects, abi, str(api), build, source + ".o") for source in sources]
        shape = ["-shared", "-Wl,-soname," + name] if kind == "SHARED_LIBRARY" else ["-pie"]
        link = [os.path.join(made, word) if role == "project" else word for role, word in words]
        result = subprocess.run(base + shape + inputs + link + ["-o", output],
                                capture_output=True, text=True)
        if result.returncode != 0:
            errors.append((name, result.stderr.strip()))
            continue
        aligns = load_alignments(output)
        if not aligns or min(aligns) < MIN_LOAD_ALIGN:
            errors.append((name, "LOAD segments aligned to %s" % ", ".join(hex(a) for a in aligns)))
    return (abi, api, build, errors)


def link_all(args, sysroot, stubs, work, objects, abis, apis, builds, failures):
    binaries = android_targets(work)
    out = os.path.join(work, "linked")
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(link_one, args.clang, sysroot, stubs, abi, api, build, binaries,
                               objects, out)
                   for abi in abis for api in apis for build in builds
                   if (abi, api, build) not in failures]
        results = [future.result() for future in futures]
    print("linked %s x %d ABIs x %d API levels x %d builds, LOAD segments aligned to >= %#x"
          % (", ".join(name for name, _, _, _ in binaries), len(abis), len(apis), len(builds),
             MIN_LOAD_ALIGN))
    ok = True
    by_cell = {(abi, api, build): errors for abi, api, build, errors in results}
    for abi in abis:
        for build in builds:
            cells = []
            for api in apis:
                errors = by_cell.get((abi, api, build))
                cells.append("%d:%s" % (api, "not compiled" if errors is None else
                                        "linked" if not errors else "%d failed" % len(errors)))
            print("  %-12s %-8s %s" % (abi, build, "  ".join(cells)))
    for (abi, api, build), errors in sorted(by_cell.items()):
        for name, error in errors:
            ok = False
            print("\n--- %s API %d %s: %s\n%s" % (abi, api, build, name, error))
    return ok


if __name__ == "__main__":
    sys.exit(main())
