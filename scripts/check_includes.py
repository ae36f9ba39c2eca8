#!/usr/bin/env python3
"""Fails when an include crosses an edge the module table does not allow.

The build links each module only to the modules below it, but every module sees every header
under src/, so a header-only dependency would slip through the linker. This reads the quoted
includes of src/ (and of the tests and tools that may include the composition root) and checks
each against the same table as cmake/Modules.cmake.
"""
import pathlib
import re
import sys

FOUNDATION = {
    "json": {"text"},
    "text": set(),
    "log": {"text"},
    "config": set(),
    "crypto": {"config", "text"},
    "formats": {"json", "platform", "crypto"},
    "runtime": set(),
    "platform": {"crypto", "text", "log"},
    "platform/window_activation": {"platform"},
    "net": {"config", "crypto", "runtime", "platform", "text", "log"},
    "tunnel": {"platform", "runtime", "text", "log"},
    "archive": {"platform", "runtime", "text", "log"},
    "failure": {"net", "archive"},
}
SHELL = {"json", "formats", "config", "crypto", "runtime", "platform", "text", "log"}
FEATURE = {"shell", "json", "formats", "config", "crypto", "runtime", "platform", "net",
           "tunnel", "archive", "failure", "text", "log"}
ALLOWED = dict(FOUNDATION)
ALLOWED["shell"] = SHELL
for feature in ("account", "l2", "updater", "community", "modpack"):
    ALLOWED[feature] = FEATURE
ALLOWED["webview"] = SHELL | {"shell"}
ALLOWED["webview/gtk"] = ALLOWED["webview"] | {"webview"}
ALLOWED["app"] = set(ALLOWED) - {"app", "webview/gtk"}
ALLOWED["main"] = {"app", "config", "webview", "webview/gtk", "log"}

# Outside src/: who may include the composition root.
ROOT_USERS = ("tests/app/", "tests/tools/", "tests/gui/")

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# Inside the archive module: the two readers stand side by side on the shared steps. Neither
# includes the other, and neither includes the entry above them that picks one.
SEVEN_ZIP_READER = ("archive/seven_zip/",)
GENERAL_READER = ("archive/libarchive_reader",)
ENTRY = ("archive/safe_extract",)


def archive_fault(rel: str, inc: str):
    """Why `rel` (below src/) may not include `inc`, or None."""
    if rel.startswith(SEVEN_ZIP_READER) and inc.startswith(GENERAL_READER + ENTRY):
        return "the 7z reader includes nothing of the general reader or the entry"
    if rel.startswith(GENERAL_READER) and inc.startswith(SEVEN_ZIP_READER + ENTRY):
        return "the general reader includes nothing of the 7z reader or the entry"
    return None


def module_of(rel: str) -> str:
    """The module of a path below src/ ("l2/l2_play.cpp" -> "l2")."""
    parts = rel.split("/")
    if len(parts) == 1:
        return parts[0].removesuffix(".cpp").removesuffix(".hpp")
    if len(parts) > 2 and f"{parts[0]}/{parts[1]}" in ALLOWED:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    src = root / "src"
    known = set(ALLOWED)
    faults = []
    for path in sorted(src.rglob("*.[ch]pp")):
        rel = path.relative_to(src).as_posix()
        mod = module_of(rel)
        if mod not in ALLOWED:
            faults.append(f"src/{rel}: module `{mod}` is not in the module table")
            continue
        for inc in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if why := archive_fault(rel, inc):
                faults.append(f"src/{rel}: may not include `{inc}`: {why}")
            target = module_of(inc)
            if target not in known or target == mod:
                continue
            if target not in ALLOWED[mod]:
                faults.append(f"src/{rel}: `{mod}` may not include `{inc}` (module `{target}`)")
    for top in ("tests", "bench", "fuzz"):
        for path in sorted((root / top).rglob("*.[ch]pp")) if (root / top).exists() else []:
            rel = path.relative_to(root).as_posix()
            for inc in INCLUDE.findall(path.read_text(encoding="utf-8")):
                if module_of(inc) == "app" and not rel.startswith(ROOT_USERS):
                    faults.append(f"{rel}: only the composition root's tests include `{inc}`")
    for fault in faults:
        print(f"include check: {fault}", file=sys.stderr)
    if faults:
        print(f"include check: {len(faults)} forbidden include(s)", file=sys.stderr)
        return 1
    print("include check: every include follows the module table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
