"""Builds the extension spot_paint._paint from the project's own C++ sources.

The list of sources is the project's one list, sources.txt (groups "core" and
"python"). In the source tree it sits in the folder above this one; an sdist
carries it, with the core's sources, at its top, in the same layout.
"""
import os
import re
import shutil

import numpy
from setuptools import Extension, setup
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))


def project_root():
    for root in (HERE, os.path.dirname(HERE)):
        if os.path.isfile(os.path.join(root, "sources.txt")):
            return root
    raise SystemExit("spot_paint: sources.txt is neither beside setup.py nor in the folder above")


ROOT = project_root()


def listed_sources(*groups):
    """The paths of sources.txt in the given groups, from the project's root."""
    paths = []
    with open(os.path.join(ROOT, "sources.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) == 2 and words[0] in groups:
                paths.append(words[1])
    return paths


def here_path(path):
    """A project path as setuptools wants it: relative to this folder. The
    python/ folder is this one, wherever it sits."""
    if path.startswith("python/"):
        return path[len("python/"):]
    return os.path.relpath(os.path.join(ROOT, path), HERE)


def core_files():
    """Every core source and the headers beside them, from the project's root."""
    folders = sorted({os.path.dirname(p) for p in listed_sources("core")})
    files = list(listed_sources("core"))
    for folder in folders:
        files += sorted(os.path.join(folder, name) for name in os.listdir(os.path.join(ROOT, folder))
                        if name.endswith(".h"))
    return files


def version():
    with open(os.path.join(ROOT, "package", "DESCRIPTION")) as f:
        return re.search(r"^Version:\s*(\S+)", f.read(), re.M).group(1)


class sdist_with_core(sdist):
    """An sdist that carries the core's sources, sources.txt, the version and
    the licence at its top, so that it builds on its own."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for path in ["sources.txt", "COPYING", "package/DESCRIPTION"] + core_files():
            target = os.path.join(base_dir, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, path), target)


# The core is host-free C++ that uses no exceptions; without fused
# multiply-add every compiler rounds the painter's arithmetic the same way, so
# the image is the Octave module's bit for bit. The Python half uses no
# exceptions either, so one set of flags serves all.
FLAGS = ["-std=c++17", "-fno-exceptions", "-ffp-contract=off", "-pthread", "-Wall", "-Wextra"]

extension = Extension(
    "spot_paint._paint",
    sources=[here_path(p) for p in listed_sources("core", "python")],
    depends=[here_path(p) for p in core_files() if p.endswith(".h")] + ["src/paint_doc.h"],
    include_dirs=[os.path.relpath(ROOT, HERE) if ROOT != HERE else ".", "src", numpy.get_include()],
    language="c++",
    extra_compile_args=FLAGS,
    extra_link_args=["-pthread"],
)

setup(version=version(), ext_modules=[extension], cmdclass={"sdist": sdist_with_core})
