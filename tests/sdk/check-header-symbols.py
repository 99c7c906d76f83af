#!/usr/bin/python3
"""Every function and variable an installed header declares, and does not define there, is
exported by the installed libraries, so that a program using it links.

Clang (through libclang) reads all installed headers in one translation unit and gives each
declaration's mangled name as the compiler emits it, overloads and ABI tags included; these
names are looked up among the dynamic symbols of the libraries (nm -D --defined-only). What a
header defines (inline and constexpr functions, templates, defaulted functions) needs no export
and is left out, as are pure virtual and deleted functions, names without external linkage and
declarations of hidden visibility.
Every header is checked against the full set of libraries (libvexa.so and the driver
libraries), the headless library's headers also against libvexa-headless.so and the drivers.

  check-header-symbols.py --headers P/include/vexa --full LIB... --headless LIB...
                          --headless-headers NAME... -- CLANG_ARGS...
"""
import argparse
import os
import subprocess
import sys

try:
    from clang import cindex
except ImportError:
    sys.exit("FAIL: libclang's Python module is missing: install python3-clang-14 (scripts/install-deps)")

K = cindex.CursorKind
FUNCTIONS = {K.FUNCTION_DECL, K.CXX_METHOD, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION}
# Scopes whose members the headers declare. Class templates are not entered: their members get
# a name only when instantiated, from definitions in the header.
SCOPES = {K.NAMESPACE, K.LINKAGE_SPEC, K.UNEXPOSED_DECL, K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL,
          K.FRIEND_DECL}


# nm's letters for defined code and data. A variable must meet data and a function code: the
# driver library's function CreateInstance is no stand-in for a variable of that name.
CODE, DATA = "TWi", "BDRVuGS"


def exported_symbols(library):
    """{(name, "code" or "data")} of what a library exports."""
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    symbols = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[-2] in CODE + DATA:
            symbols.add((fields[-1].split("@")[0], "code" if fields[-2] in CODE else "data"))
    return symbols


def qualified(cursor):
    parts = []
    while cursor is not None and cursor.kind != K.TRANSLATION_UNIT:
        if cursor.kind not in (K.LINKAGE_SPEC, K.UNEXPOSED_DECL):
            parts.append(cursor.spelling if parts else cursor.displayname)
        cursor = cursor.semantic_parent
    return "::".join(reversed(parts))


def declared_default_or_delete(cursor):
    """`= default` or `= delete`: libclang knows a defaulted function's body (and so its
    definition) only once something uses it, and flags defaulting on methods alone."""
    tokens = [t.spelling for t in cursor.get_tokens()]
    return any(a == "=" and b in ("default", "delete") for a, b in zip(tokens, tokens[1:]))


def declared_hidden(cursor):
    """Declared with hidden visibility (Qt's qt_static_metacall): never exported, on purpose."""
    return any(c.kind == K.VISIBILITY_ATTR and c.spelling == "hidden" for c in cursor.get_children())


def needs_definition_elsewhere(cursor):
    if cursor.linkage != cindex.LinkageKind.EXTERNAL or cursor.get_definition() is not None:
        return False
    if declared_hidden(cursor):
        return False
    if cursor.kind in FUNCTIONS:
        return not cursor.is_pure_virtual_method() and not declared_default_or_delete(cursor)
    return True


def declarations(cursor, in_headers, found):
    """Collects {mangled name: cursor} of what the installed headers declare for a library
    to define."""
    for child in cursor.get_children():
        if child.location.file is None or not in_headers(child.location.file.name):
            continue
        if child.kind in SCOPES:
            if child.kind == K.NAMESPACE and not child.spelling:
                continue  # anonymous: internal linkage
            if child.kind in (K.CLASS_DECL, K.STRUCT_DECL, K.UNION_DECL) and not child.is_definition():
                continue
            declarations(child, in_headers, found)
        elif (child.kind in FUNCTIONS or child.kind == K.VAR_DECL) and needs_definition_elsewhere(child):
            found.setdefault(child.mangled_name, child)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headers", required=True, help="folder of the installed headers")
    parser.add_argument("--full", nargs="+", required=True, help="libraries of a program with Qt")
    parser.add_argument("--headless", nargs="+", required=True, help="libraries of a program without Qt")
    parser.add_argument("--headless-headers", nargs="+", required=True,
                        help="names of the headers a program without Qt uses")
    parser.add_argument("clang_args", nargs="*")
    args = parser.parse_args()

    folder = os.path.realpath(args.headers)
    headers = sorted(name for name in os.listdir(folder) if name.endswith(".h"))
    absent = set(args.headless_headers) - set(headers)
    if absent:
        sys.exit(f"FAIL: headers of the headless library not installed: {' '.join(sorted(absent))}")
    source = "".join(f'#include "{os.path.join(folder, h)}"\n' for h in headers)
    tu = cindex.Index.create().parse("all_headers.cpp", args=["-x", "c++"] + args.clang_args,
                                     unsaved_files=[("all_headers.cpp", source)])
    errors = [d for d in tu.diagnostics if d.severity >= cindex.Diagnostic.Error]
    if errors:
        sys.exit("FAIL: the installed headers do not compile together:\n" + "\n".join(map(str, errors)))

    found = {}
    declarations(tu.cursor, lambda path: os.path.dirname(os.path.realpath(path)) == folder, found)
    if not found:
        sys.exit("FAIL: no declaration found to check")

    libraries = {"full": args.full, "headless": args.headless}
    exported = {kind: set().union(*map(exported_symbols, libs)) for kind, libs in libraries.items()}
    missing = []
    for name, cursor in sorted(found.items(), key=lambda item: (item[1].location.file.name, item[1].location.line)):
        header = os.path.basename(cursor.location.file.name)
        for kind in ["full"] + (["headless"] if header in args.headless_headers else []):
            if (name, "data" if cursor.kind == K.VAR_DECL else "code") not in exported[kind]:
                missing.append(f"{header}:{cursor.location.line}: {qualified(cursor)} ({name}) is exported by "
                               f"none of {' '.join(map(os.path.basename, libraries[kind]))}")
    print(f"{len(found)} declarations in {len(headers)} installed headers checked "
          f"({len(args.headless_headers)} headers also against the headless libraries)")
    if missing:
        sys.exit("FAIL: declared in an installed header but not exported:\n" + "\n".join(missing))


if __name__ == "__main__":
    main()
