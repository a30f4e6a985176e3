"""Every output kind and layout side by side, against a cv2.ellipse loop and
a NumPy fill, at one thread.

Two scenes, as in bench_binding.py: microscopy-like (1024 x 1024 x 3, 2,000
spots of sigma 1 to 4 px, rotated) and many tiny spots (200,000 of sigma 0.5
to 1.5 px on 2048 x 2048). For the first, each output kind and layout is
timed beside loops of cv2.ellipse painting the same spots into the same
array in OpenCV's own best case (uint8, C-ordered, integer centres and
axes): a user's loop, which makes each call's arguments from the spot table
as it goes, and the calls alone, their arguments made beforehand. Each
result is checked against the exact
image (paint's float64 image, which the test suites hold to the literal
painter); cv2's pixels that differ from it are counted. Then every output
kind is timed on an empty image (no spots) against NumPy filling the same
array once (np.full of the same shape, dtype, order and background), and
labels on the tiny scene against painting it as a grey float64 image.
Every figure is the best and the median of RUNS calls, made in turn within
one loop so that all see the same machine. SPOT_PAINT_THREADS is 1
throughout, but for the last lines: the tiny scene again at the default
threads.

Run with spot_paint installed and OpenCV's Python binding (Debian's
python3-opencv), from anywhere:
    build/python-venv/bin/python python/bench/bench_outputs.py [RUNS]
or `make python-bench`.
"""
import math
import os
import platform
import sys
import time

os.environ["SPOT_PAINT_THREADS"] = "1"

import cv2  # noqa: E402
import numpy as np  # noqa: E402

import spot_paint  # noqa: E402

cv2.setNumThreads(1)


def scene(seed, n, rows, cols, sigmas):
    """mvec, the spots' sigmas and angles, and 8-bit colours (3 x n)."""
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
    colours = np.asfortranarray(rng.integers(0, 256, (3, n)).astype(np.float64))
    return mvec, major, minor, angle, colours


def timed(calls, runs):
    """Best and median seconds of each call, the calls made in turn."""
    times = [[] for _ in calls]
    for _ in range(runs):
        for k, call in enumerate(calls):
            t0 = time.perf_counter()
            call()
            times[k].append(time.perf_counter() - t0)
    return [(min(t), sorted(t)[len(t) // 2]) for t in times]


def cv2_loops(mvec, major, minor, angle, colours, thickness):
    """Two loops of cv2.ellipse over the spots in paint order (largest
    first), the centre 0-based and the axes two sigmas, as integers: one
    that makes each call's arguments from the spot table as it goes, as a
    user's loop does, and one whose arguments were all made beforehand, the
    calls alone."""
    order = [int(b) for b in np.argsort(-mvec[0], kind="stable")]
    args = [((int(round(mvec[1, b] - 1)), int(round(mvec[2, b] - 1))),
             (int(round(2 * major[b])), int(round(2 * minor[b]))),
             math.degrees(angle[b]), tuple(int(v) for v in colours[:, b])) for b in order]

    def user_loop(image):
        for b in order:
            cv2.ellipse(image, (int(round(mvec[1, b] - 1)), int(round(mvec[2, b] - 1))),
                        (int(round(2 * major[b])), int(round(2 * minor[b]))), math.degrees(angle[b]), 0, 360,
                        tuple(int(v) for v in colours[:, b]), thickness)

    def calls_alone(image):
        for centre, axes, degrees, colour in args:
            cv2.ellipse(image, centre, axes, degrees, 0, 360, colour, thickness)
    return user_loop, calls_alone


def microscopy(runs):
    rows = cols = 1024
    n = 2000
    mvec, major, minor, angle, colours = scene(1, n, rows, cols, (1, 4))
    exact = {"filled": spot_paint.paint(mvec, colours, rows, cols, 0.0),
             "outline": spot_paint.paint(mvec, colours, rows, cols, 0.0, outline=True)}
    painted = spot_paint.mask(mvec, rows, cols)
    # (call, layout, kind, function, what it painted: an array or a key of made)
    table = []
    made = {}
    for kind, thickness in (("filled", -1), ("outline", 1)):
        for name, loop in zip(("cv2.ellipse, user's loop", "cv2.ellipse, calls alone"),
                              cv2_loops(mvec, major, minor, angle, colours, thickness)):
            image = np.zeros((rows, cols, 3), np.uint8)
            table.append((f"{name}, {kind}", "uint8 C", kind, lambda loop=loop, image=image: loop(image), image))
    for layout, dtype, order in (("uint8 C", np.uint8, "C"), ("uint8 F", np.uint8, "F"),
                                 ("float32 C", np.float32, "C"), ("float64 C", np.float64, "C")):
        for kind in ("filled", "outline") if layout == "uint8 C" else ("filled",):
            image = np.zeros((rows, cols, 3), dtype, order=order)
            table.append((f"paint_into, {kind}", layout, kind,
                          lambda image=image, kind=kind: spot_paint.paint_into(image, mvec, colours,
                                                                               outline=kind == "outline"),
                          image))
    for dtype, order in ((np.float64, "F"), (np.float64, "C"), (np.float32, "C"), (np.uint8, "C"), (np.uint8, "F"),
                         (np.uint16, "C")):
        layout = f"{np.dtype(dtype).name} {order}"
        for kind in ("filled", "outline") if layout == "uint8 C" else ("filled",):
            key = f"{layout} {kind}"
            table.append((f"paint, {kind}", layout, kind,
                          lambda dtype=dtype, order=order, kind=kind, key=key: made.__setitem__(key, spot_paint.paint(
                              mvec, colours, rows, cols, 0.0, dtype=dtype, order=order, outline=kind == "outline")),
                          key))
    table.append(("labels", "int32 C", "labels", lambda: made.__setitem__("labels", spot_paint.labels(mvec, rows, cols)),
                  "labels"))
    table.append(("mask", "bool C", "mask", lambda: made.__setitem__("mask", spot_paint.mask(mvec, rows, cols)), "mask"))
    times = timed([row[3] for row in table], runs)

    print(f"Scene 1: {rows} x {cols} x 3, {n:,} spots of sigma 1 to 4 px, rotated; one thread; best and median "
          f"of {runs} calls; ratios on the best, against the cv2 loop of the same kind (filled for labels and mask)")
    print(f"{'call':34} {'layout':10} {'best ms':>8} {'median ms':>10} {'vs loop':>8} {'vs calls':>9}  exact")
    loops = {}
    for (name, layout, kind, _, target), (best, median) in zip(table, times):
        got = target if isinstance(target, np.ndarray) else made[target]
        if name.startswith("cv2"):
            loops.setdefault(kind, []).append(best)
            # Every run painted the same spots over the last: its image.
            wrong = int(np.count_nonzero(np.any(got != exact[kind].astype(np.uint8), axis=2)))
            verdict = f"no: {wrong:,} px differ"
            ratios = ["", ""]
        else:
            if kind == "labels":
                ok = np.array_equal(got > 0, painted) and got.dtype == np.int32
            elif kind == "mask":
                ok = np.array_equal(got, painted)
            else:
                ok = np.array_equal(got, exact[kind].astype(got.dtype))
            verdict = "yes" if ok else "NO"
            ratios = [f"{t / best:.1f}x" for t in loops["outline" if kind == "outline" else "filled"]]
        print(f"{name:34} {layout:10} {best * 1e3:8.3f} {median * 1e3:10.3f} {ratios[0]:>8} {ratios[1]:>9}  "
              f"{verdict}")


def empty_images(runs):
    rows = cols = 1024
    none = np.zeros((6, 0))
    kinds = []
    for dtype, order, bkgr in ((np.float64, "F", [0, 1, 0]), (np.float64, "C", [0, 1, 0]),
                               (np.float32, "C", [0, 1, 0]), (np.uint8, "C", [0, 255, 0]),
                               (np.uint8, "F", [0, 255, 0]), (np.uint16, "C", [0, 65535, 0]),
                               (np.int32, "C", [0, 7, 0]), (np.bool_, "C", [0, 1, 0])):
        for outline in (False, True):
            name = ("paint, outline" if outline else "paint") + f" {np.dtype(dtype).name} {order}"
            kinds.append((name,
                          lambda dtype=dtype, order=order, bkgr=bkgr, outline=outline: spot_paint.paint(
                              none, np.zeros((3, 0)), rows, cols, bkgr, dtype=dtype, order=order, outline=outline),
                          lambda dtype=dtype, order=order, bkgr=bkgr: np.full((rows, cols, 3), bkgr, dtype,
                                                                              order=order)))
    kinds.append(("labels int32 C", lambda: spot_paint.labels(none, rows, cols),
                  lambda: np.full((rows, cols), 0, np.int32)))
    kinds.append(("mask bool C", lambda: spot_paint.mask(none, rows, cols),
                  lambda: np.full((rows, cols), False)))
    calls = [k[1] for k in kinds] + [k[2] for k in kinds]
    times = timed(calls, runs)
    print()
    print(f"Empty images, {rows} x {cols} (x 3): each call beside NumPy filling the same array once "
          "(np.full of the same shape, dtype, order and background); goal: at most 1.5x")
    print(f"{'call':32} {'best ms':>8} {'median ms':>10} {'np.full ms':>11} {'ratio':>7}")
    count = len(kinds)
    for k, (name, _, _) in enumerate(kinds):
        best, median = times[k]
        fill = times[count + k][0]
        print(f"{name:32} {best * 1e3:8.3f} {median * 1e3:10.3f} {fill * 1e3:11.3f} {best / fill:6.2f}x")


def tiny(runs):
    rows = cols = 2048
    mvec, _, _, _, colours = scene(2, 200_000, rows, cols, (0.5, 1.5))
    grey = colours[:1]
    calls = [lambda: spot_paint.labels(mvec, rows, cols),
             lambda: spot_paint.paint(mvec, grey, rows, cols),
             lambda: spot_paint.mask(mvec, rows, cols),
             lambda: spot_paint.paint(mvec, grey, rows, cols, 0.0, dtype=np.uint8, order="C")]
    times = timed(calls, runs)
    print()
    print(f"Scene 2: {rows} x {cols}, 200,000 spots of sigma 0.5 to 1.5 px; one thread; goal: labels at most 1.5x "
          "the grey float64 image")
    names = ["labels int32 C", "paint grey float64 F (x 3 planes)", "mask bool C", "paint grey uint8 C (x 3 planes)"]
    reference = times[1][0]
    for name, (best, median) in zip(names, times):
        print(f"{name:34} {best * 1e3:8.1f} ms best {median * 1e3:8.1f} ms median {best / reference:6.2f}x")
    os.environ.pop("SPOT_PAINT_THREADS")
    threaded = timed(calls, runs)
    for name, (best, median) in zip(names, threaded):
        print(f"{name + ', default threads':48} {best * 1e3:8.1f} ms best {median * 1e3:8.1f} ms median "
              f"({os.cpu_count()} CPUs)")
    os.environ["SPOT_PAINT_THREADS"] = "1"


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    print(f"spot_paint {spot_paint.__version__}, NumPy {np.__version__}, OpenCV {cv2.__version__}; {cpu_name()}, "
          f"{os.cpu_count()} CPUs")
    print()
    microscopy(runs)
    empty_images(runs)
    tiny(max(3, runs // 3))


if __name__ == "__main__":
    main()
