#!/usr/bin/env python3
"""Checks that every #include "..." in src/ points down the declared order of layers.

LAYERS below is the one table of the order, lowest first. Each row is a layer: the libraries on
it, each named by its folders under src/. A library may include its own files and those of every
lower layer, never those of another library of its own layer nor of a higher layer. A qt/
sub-folder lies on its folder's layer and may also include its folder; only ui/, app/ and the
qt/ sub-folders may include Qt (a Qt header, or a file of one of them). The sub-folders of the
core are layers of their own inside the core's. A file whose folder is not in the table fails
too, so that a new folder is placed deliberately.

Prints one line per include against the order and exits 1 when there is one.
"""
import os
import re
import sys

# The core's sub-folders, lowest first: the codes, the records held in the global state, the
# global state, the debug output, system facts, platform (paths, processes, atomic files), the
# service, the log files, the settings, then what builds on them.
CORE = [
    ["core/codes"],
    ["core/state"],
    ["core/foundation"],
    ["core/log"],
    ["core/system"],
    ["core/platform"],
    ["core/service"],
    ["core/logfiles"],
    ["core/settings"],
    ["core/crash", "core/store", "core/calendar", "core/astro", "core/instruments", "core/update"],
    ["core/help"],
    ["core/app"],
    ["core/qt"],
]

# The libraries, lowest first; the core lies under all of them. A library of several folders is
# written as their names separated by spaces.
LAYERS = CORE + [
    ["widgets"],
    ["grid"],
    ["ports", "web/export web/kml web/workbook"],
    ["onewire", "meters", "phone"],
    ["devtree"],
    ["control"],
    ["values"],
    ["charts", "web/server"],
    ["ui"],
    ["app"],
]

# Folders whose code may use Qt (besides every qt/ sub-folder).
QT_FOLDERS = {"ui", "app"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^Qt[A-Za-z]+/")


def rank_table():
    """The layer and the library (its first folder) of every folder of the table."""
    ranks = {}
    libraries = {}
    for rank, layer in enumerate(LAYERS):
        for library in layer:
            folders = library.split()
            for folder in folders:
                ranks[folder] = rank
                libraries[folder] = folders[0]
    return ranks, libraries


def folder_of(path, ranks):
    """The table's folder of a path under src/, and whether it is a qt/ sub-folder of it."""
    parts = path.split("/")[:-1]
    qt = "qt" in parts and not (parts[:2] == ["core", "qt"])
    if qt:
        parts = parts[: parts.index("qt")]
    for n in range(len(parts), 0, -1):
        folder = "/".join(parts[:n])
        if folder in ranks:
            return folder, qt
    return None, qt


def may_use_qt(folder, qt):
    return qt or folder in QT_FOLDERS or folder == "core/qt"


def check(src):
    ranks, libraries = rank_table()
    faults = []
    for directory, subdirs, files in os.walk(src):
        subdirs.sort()
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            folder, qt = folder_of(path, ranks)
            if folder is None:
                faults.append(f"src/{path}: its folder has no layer in the table of {sys.argv[0]}")
                continue
            with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    where = f"src/{path}:{number}: {kind}{target}{'>' if kind == '<' else kind}"
                    if kind == "<":
                        if QT_HEADER.match(target) and not may_use_qt(folder, qt):
                            faults.append(f"{where}: Qt outside ui/, app/ and the qt/ sub-folders")
                        continue
                    if not os.path.exists(os.path.join(src, target)):
                        # A file beside the includer ("ui_Foo.h", a header of the same folder).
                        local = os.path.normpath(os.path.join(os.path.dirname(path), target))
                        if not os.path.exists(os.path.join(src, local)):
                            continue
                        target = local
                    to, to_qt = folder_of(target, ranks)
                    if to is None:
                        continue
                    if libraries[to] != libraries[folder] and ranks[to] == ranks[folder]:
                        faults.append(f"{where}: {folder} includes {to} of the same layer")
                    elif ranks[to] > ranks[folder]:
                        faults.append(f"{where}: {folder} includes {to} of a higher layer")
                    elif may_use_qt(to, to_qt) and not may_use_qt(folder, qt):
                        faults.append(f"{where}: Qt code ({to}{'/qt' if to_qt else ''}) included outside ui/, app/ "
                                      "and the qt/ sub-folders")
    return faults


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(os.path.join(root, "src"))
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} faults against the layers (the order is the table LAYERS in {sys.argv[0]})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
