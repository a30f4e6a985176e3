"""The Python binding's cost over a direct C++ call of paint_image.

Two scenes: microscopy-like (1024 x 1024 x 3, 2,000 spots of sigma 1 to 4
px) and many tiny spots (200,000 of sigma 0.3 to 1 px on 2048 x 2048 x 3).
Each is painted, in turn within one loop so that all see the same machine, by
paint_image called from C++ (direct_paint.cc: the core compiled with the flags
the wheel uses, a new uninitialised image per call, allocated by malloc and as
NumPy allocates: with huge pages advised for large blocks), and by
spot_paint.paint with its arguments read in place and with both matrices
converted (C-ordered copies). It prints the best and median times, each one's
difference on the best from the C++ call that allocates as NumPy does, and
the binding's own cost alone: the same calls with 0 rows, which paint nothing.

Run with spot_paint installed, from anywhere:
    build/python-venv/bin/python python/bench/bench_binding.py [RUNS]
"""
import ctypes
import math
import pathlib
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import time

import numpy as np

import spot_paint

ROOT = pathlib.Path(__file__).resolve().parents[2]


def scene(seed, n, rows, cols, sigmas):
    rng = np.random.default_rng(seed)
    mvec = np.zeros((6, n), order="F")
    mvec[1] = rng.uniform(0.5, cols + 0.5, n)
    mvec[2] = rng.uniform(0.5, rows + 0.5, n)
    major = rng.uniform(*sigmas, n)
    minor = rng.uniform(*sigmas, n)
    angle = rng.uniform(0, math.pi, n)
    c, s = np.cos(angle), np.sin(angle)
    mvec[3] = major**2 * c**2 + minor**2 * s**2
    mvec[4] = (major**2 - minor**2) * c * s
    mvec[5] = major**2 * s**2 + minor**2 * c**2
    mvec[0] = 4 * math.pi * major * minor
    pvec = np.asfortranarray(rng.uniform(0, 1, (3, n)))
    return mvec, pvec, rows, cols


def build_direct(folder):
    """direct_paint.cc and the core as a shared library, with the wheel's
    flags: Python's own, then the project's."""
    core = [line.split()[1] for line in (ROOT / "sources.txt").read_text().splitlines()
            if line.startswith("core ")]
    flags = shlex.split(sysconfig.get_config_var("CFLAGS")) + shlex.split(sysconfig.get_config_var("CCSHARED")) + [
        "-std=c++17", "-fno-exceptions", "-ffp-contract=off", "-pthread", "-shared"]
    library = folder / "direct_paint.so"
    subprocess.run(["g++", *flags, "-I", str(ROOT), "-o", str(library),
                    str(ROOT / "python" / "bench" / "direct_paint.cc"), *(str(ROOT / p) for p in core)],
                   check=True)
    lib = ctypes.CDLL(str(library))
    lib.direct_paint_seconds.restype = ctypes.c_double
    pointer = ctypes.POINTER(ctypes.c_double)
    lib.direct_paint_seconds.argtypes = [pointer, ctypes.c_int32, pointer, ctypes.c_int32,
                                         ctypes.c_int32, ctypes.c_int32, ctypes.c_int]
    return lib.direct_paint_seconds


def timed_python(arguments):
    t0 = time.perf_counter()
    spot_paint.paint(*arguments)
    return time.perf_counter() - t0


def measure(direct, mvec, pvec, rows, cols, runs):
    pointer = ctypes.POINTER(ctypes.c_double)
    spots = mvec.ctypes.data_as(pointer)
    colours = pvec.ctypes.data_as(pointer)
    c_mvec, c_pvec = np.ascontiguousarray(mvec), np.ascontiguousarray(pvec)
    calls = {
        "C++, new image (malloc)": lambda: direct(spots, mvec.shape[1], colours, 3, rows, cols, 0),
        "C++, new image as NumPy's": lambda: direct(spots, mvec.shape[1], colours, 3, rows, cols, 1),
        "Python, read in place": lambda: timed_python((mvec, pvec, rows, cols)),
        "Python, both converted": lambda: timed_python((c_mvec, c_pvec, rows, cols)),
        "binding alone, in place": lambda: timed_python((mvec, pvec, 0, cols)),
        "binding alone, converted": lambda: timed_python((c_mvec, c_pvec, 0, cols)),
    }
    seconds = {name: [] for name in calls}
    for _ in range(runs):
        for name, call in calls.items():
            seconds[name].append(call())
    return {name: (min(s), sorted(s)[len(s) // 2]) for name, s in seconds.items()}


def main(runs):
    scenes = {
        "microscopy 1024x1024x3, 2,000 spots, sigma 1-4": scene(1, 2000, 1024, 1024, (1.0, 4.0)),
        "tiny 2048x2048x3, 200,000 spots, sigma 0.3-1": scene(2, 200_000, 2048, 2048, (0.3, 1.0)),
    }
    with tempfile.TemporaryDirectory() as tmp:
        direct = build_direct(pathlib.Path(tmp))
        for name, (mvec, pvec, rows, cols) in scenes.items():
            times = measure(direct, mvec, pvec, rows, cols, runs)
            floor = times["C++, new image as NumPy's"][0]
            print(name)
            print(f"  {'':28} {'best ms':>9} {'median ms':>10} {'of C++ (best)':>14}")
            for label, (best, median) in times.items():
                share = 100 * (best - floor) / floor if not label.startswith("binding") else 100 * best / floor
                print(f"  {label:28} {1000 * best:9.3f} {1000 * median:10.3f} {share:+13.2f}%")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 30)
