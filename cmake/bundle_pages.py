#!/usr/bin/env python3
"""Packs each staged page's own modules into its one page script.

For every HTML page in the folder, its module script and every module it imports become one
module, written under the script's own path, so that the page's code arrives in one request,
without a chain of imports that each wait for the module before them. The modules the page
preloads are shared between the pages and stay files of their own: the packed script imports
each of them once, and every packed module that imported it reads it from there. Style sheets
and images are left as they are. Modules that were packed into a page script are left out
of the result. The result is written to the output folder (a file only when its bytes
change; files of an earlier run that are no longer part of it are removed), and the names of
its files are printed one per line.

    bundle_pages.py SOURCE_FOLDER OUTPUT_FOLDER

Only the module syntax the pages use is understood: named and namespace imports of relative
paths, and `export` before a function, class or variable declaration. Anything else fails the
build with the file and line, so that a page never ships half-bundled.
"""
import os
import re
import sys

IMPORT_RE = re.compile(
    r"^import\s+(?:\{(?P<names>[^}]*)\}|\*\s+as\s+(?P<ns>[A-Za-z_$][\w$]*))\s+from\s+"
    r"(?P<q>['\"])(?P<path>[^'\"]+)(?P=q)\s*;?[ \t]*$",
    re.MULTILINE,
)
EXPORT_RE = re.compile(
    r"^export\s+(?P<kind>(?:async\s+)?function\*?|class|const|let|var)\s+(?P<name>[A-Za-z_$][\w$]*)",
    re.MULTILINE,
)
STRAY_RE = re.compile(r"^\s*(import|export)\b|\bimport\s*\(", re.MULTILINE)
MODULE_SCRIPT_RE = re.compile(
    r'<script type="module" src="/(?P<path>assets/[^"]+\.js)"[^>]*></script>'
)
PRELOAD_RE = re.compile(r'<link rel="modulepreload" href="/(?P<path>assets/[^"]+\.js)"\s*/?>')


class BundleError(Exception):
    pass


def read(files, rel):
    if rel not in files:
        raise BundleError(f"no such file: {rel}")
    return files[rel].decode("utf-8")


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def resolve(importer, target):
    if not target.startswith("./") and not target.startswith("../"):
        raise BundleError(f"{importer}: only relative imports are bundled: {target}")
    return os.path.normpath(os.path.join(os.path.dirname(importer), target)).replace(os.sep, "/")


def binding_names(names, where):
    """`a, b as c` -> destructuring text `a, b: c`."""
    parts = []
    for item in names.split(","):
        item = item.strip()
        if not item:
            continue
        m = re.fullmatch(r"([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?", item)
        if not m:
            raise BundleError(f"{where}: cannot bundle the import of {item!r}")
        parts.append(m.group(1) if not m.group(2) else f"{m.group(1)}: {m.group(2)}")
    return ", ".join(parts)


def module_var(rel):
    return "__" + re.sub(r"[^\w]", "_", os.path.splitext(rel)[0])


class Bundler:
    def __init__(self, files, shared):
        self.files = files
        self.shared = shared  # modules that stay files of their own
        self.imported = []  # of those, the ones the packed modules import
        self.order = []  # inlined modules, dependencies first
        self.bodies = {}
        self.visiting = set()

    def rewrite(self, rel):
        text = read(self.files, rel)
        deps = []

        def on_import(m):
            target = resolve(rel, m.group("path"))
            if target in self.shared:
                if target not in self.imported:
                    self.imported.append(target)
            else:
                deps.append(target)
            source = module_var(target)
            if m.group("ns"):
                return f"const {m.group('ns')} = {source};"
            names = binding_names(m.group("names"), f"{rel}:{line_of(text, m.start())}")
            return f"const {{ {names} }} = {source};"

        body = IMPORT_RE.sub(on_import, text)
        exported = [m.group("name") for m in EXPORT_RE.finditer(body)]
        body = EXPORT_RE.sub(lambda m: f"{m.group('kind')} {m.group('name')}", body)
        stray = STRAY_RE.search(body)
        if stray:
            raise BundleError(
                f"{rel}:{line_of(body, stray.start())}: cannot bundle this module statement"
            )
        return body, exported, deps

    def visit(self, rel):
        if rel in self.bodies:
            return
        if rel in self.visiting:
            raise BundleError(f"{rel}: imports form a cycle")
        self.visiting.add(rel)
        body, exported, deps = self.rewrite(rel)
        for dep in deps:
            self.visit(dep)
        self.visiting.discard(rel)
        self.bodies[rel] = (body, exported)
        self.order.append(rel)

    def bundle(self, entry):
        self.visit(entry)
        out = [f"// Packed at build time from {os.path.basename(entry)} and the modules it imports.\n"]
        for rel in self.imported:
            where = os.path.relpath(rel, os.path.dirname(entry)).replace(os.sep, "/")
            if not where.startswith("../"):
                where = "./" + where
            out.append(f'import * as {module_var(rel)} from "{where}";\n')
        for rel in self.order:
            body, exported = self.bodies[rel]
            if rel == entry:
                out.append(f"\n// ---- {rel}\n{body}")
                continue
            names = ", ".join(exported)
            out.append(
                f"\n// ---- {rel}\nconst {module_var(rel)} = (() => {{\n{body}\nreturn {{ {names} }};\n}})();\n"
            )
        return "".join(out)


def pack_page(files, page, inlined):
    html = read(files, page)
    scripts = MODULE_SCRIPT_RE.findall(html)
    if len(scripts) != 1:
        raise BundleError(f"{page}: expected exactly one module script, found {len(scripts)}")
    entry = scripts[0]
    preloaded = set(PRELOAD_RE.findall(html))
    bundler = Bundler(files, preloaded)
    code = bundler.bundle(entry)
    unused = preloaded - set(bundler.imported)
    if unused:
        raise BundleError(f"{page}: preloads a module its script never imports: {sorted(unused)}")
    for rel in bundler.order:
        if rel != entry:
            inlined.add(rel)
    files[entry] = code.encode("utf-8")
    return {entry} | preloaded


def load(folder):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, folder).replace(os.sep, "/")] = f.read()
    return files


def write_changed(folder, files):
    """Writes only what differs, so that an unchanged page costs no rebuild."""
    for rel, data in files.items():
        path = os.path.join(folder, rel)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for rel in load(folder).keys() - files.keys():
        os.remove(os.path.join(folder, rel))


def main():
    if len(sys.argv) != 3:
        print("usage: bundle_pages.py SOURCE_FOLDER OUTPUT_FOLDER", file=sys.stderr)
        return 2
    files = load(sys.argv[1])
    pages = sorted(f for f in files if f.endswith(".html") and "/" not in f)
    inlined = set()
    kept = set(pages)
    try:
        for page in pages:
            kept |= pack_page(files, page, inlined)
    except BundleError as e:
        print(f"bundle_pages: {e}", file=sys.stderr)
        return 1
    # A file stays when a page still loads it, or when it was never packed into a script.
    packed = {rel: data for rel, data in files.items() if rel not in inlined or rel in kept}
    os.makedirs(sys.argv[2], exist_ok=True)
    write_changed(sys.argv[2], packed)
    print("\n".join(sorted(packed)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
