"""The calls whose images and texts the Python module must share with the
Octave module, as Octave takes them: float64 matrices (mvec 6 x N, pvec R x N,
rows and cols 1 x 1, bkgr R x 1).

IMAGE_CASES are written here; TABLE_CASES come from tests/gateway_cases.txt,
the table the native and Octave gateway tests read, wherever its call means
the same in Python (real, full arrays; a result asked for).
"""
import math
import pathlib

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[2]
GATEWAY_CASES = REPO / "tests" / "gateway_cases.txt"


def col(*values):
    return np.array(values, dtype=float).reshape(-1, 1)


def spots(*columns):
    """mvec from spot columns (area, x, y, cxx, cxy, cyy)."""
    return np.array(columns, dtype=float).reshape(-1, 6).T.copy(order="F")


def scalar(v):
    return np.array([[v]], dtype=float)


def rotated(sigma_major, sigma_minor, angle):
    c, s = math.cos(angle), math.sin(angle)
    r = np.array([[c, -s], [s, c]])
    return r @ np.diag([sigma_major**2, sigma_minor**2]) @ r.T


def random_scene(seed, n, rows, cols, colour_rows, sigmas=(0.3, 6.0)):
    """Spots over the image and beyond, rotated, of mixed sizes."""
    rng = np.random.default_rng(seed)
    mvec = np.zeros((6, n), order="F")
    mvec[0] = rng.uniform(0, 50, n)
    mvec[1] = rng.uniform(-5, cols + 5, n)
    mvec[2] = rng.uniform(-5, rows + 5, n)
    for b in range(n):
        c = rotated(rng.uniform(*sigmas), rng.uniform(*sigmas), rng.uniform(0, math.pi))
        mvec[3, b], mvec[4, b], mvec[5, b] = c[1, 1], c[0, 1], c[0, 0]
    pvec = rng.uniform(0, 1, (colour_rows, n))
    return mvec, np.asfortranarray(pvec)


def _image_cases():
    cases = {}
    cases["example_10x10"] = [col(0, 5, 5, 4, 0, 1), col(1, 0, 0), scalar(10), scalar(10)]
    grey_spots = spots((0, 3, 3, 2, 0, 2), (0, 9, 4, 1, 0, 1))
    cases["grey"] = [grey_spots, np.array([[0.5, 0.25]]), scalar(7), scalar(11)]
    cases["grey_bkgr"] = [grey_spots, np.array([[0.5, 0.25]]), scalar(7), scalar(11), scalar(0.75)]
    one = col(0, 2, 2, 1, 0, 1)
    cases["rgb_bkgr"] = [one, col(1, 2, 3), scalar(4), scalar(5), col(7, 8, 9)]
    cases["rgb_negative_zero_bkgr"] = [one, col(1, 2, 3), scalar(4), scalar(5), col(-0.0, 0, 7)]
    cases["two_planes"] = [one, col(1, 2), scalar(4), scalar(5)]
    cases["four_planes"] = [one, col(1, 2, 3, 4), scalar(4), scalar(5)]
    mvec, pvec = random_scene(5, 40, 23, 17, 5)
    cases["five_planes_bkgr"] = [mvec, pvec, scalar(23), scalar(17), col(9, 8, 7, 6, 5)]
    cases["no_colour_rows"] = [spots((0, 2, 2, 1, 0, 1), (0, 1, 1, 4, 0, 4)), np.zeros((0, 2)),
                               scalar(3), scalar(2)]
    cases["no_spots"] = [np.zeros((6, 0)), np.zeros((3, 0)), scalar(3), scalar(2)]
    # Largest first; of the two equal small spots the first passed ends on top.
    cases["overlap_order"] = [
        spots((0, 10, 10, 1, 0, 1), (0, 10, 10, 16, 0, 16), (0, 20, 10, 1, 0, 1), (0, 20, 10, 1, 0, 1)),
        np.array([[1, 2, 3, 4], [0, 0, 0, 0], [0, 0, 0, 0]], dtype=float), scalar(20), scalar(30)]
    # Pixel centres exactly on the two-sigma boundary (q = d' inv(C) d / 4
    # == 1) stay background: 6.25 I has the offsets (3, 4) and (5, 0) on it,
    # [[5 3] [3 5]] has (4, 4) and (2, -2), diag(4, 1) has (4, 0) and (0, 2).
    cases["lattice_q_equals_1"] = [
        spots((0, 8, 8, 6.25, 0, 6.25), (0, 22, 8, 5, 3, 5), (0, 8, 20, 4, 0, 1), (0, 22.5, 20.5, 6.25, 0, 6.25)),
        np.array([[1, 0.5, 0.25, 0.75]]), scalar(27), scalar(31)]
    cases["clipped"] = [
        spots((0, -1, 5, 9, 0, 9), (0, 12, -2, 4, 1, 4), (0, 30, 30, 25, -3, 25), (0, 6, 6, 1e4, 0, 1e4),
              (0, 1, 1, 0.3, 0.1, 0.3), (0, 11, 9, 2, 0, 2), (0, -40, -40, 4, 0, 4)),
        np.array([[0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7], [1, 1, 1, 1, 1, 1, 1], [0, 0, 0, 0, 0, 0, 0]]),
        scalar(9), scalar(11)]
    nan, inf = math.nan, math.inf
    cases["degenerate"] = [
        spots((0, 5, 5, 0, 0, 0), (0, 5, 5, 4, 2, 1), (0, 5, 5, -4, 0, -4), (0, 5, 5, nan, 0, 4),
              (0, nan, 5, 4, 0, 4), (0, 5, inf, 4, 0, 4), (0, 5, 5, inf, 0, inf), (0, 5, 5, 4, 0, 4),
              (nan, 3, 3, 1, 0, 1)),
        np.array([[1, 2, 3, 4, 5, 6, 7, nan, inf]]), scalar(9), scalar(9)]
    cases["sizes_truncate"] = [one, col(1, 1, 1), scalar(10.9), scalar(3.2)]
    cases["sizes_nan_negative"] = [one, col(1, 1, 1), scalar(nan), scalar(4)]
    cases["sizes_zero_rows"] = [one, col(1, 1, 1), scalar(-0.5), scalar(4)]
    mvec, pvec = random_scene(1, 300, 61, 83, 3)
    cases["random_rgb"] = [mvec, pvec, scalar(61), scalar(83)]
    mvec, pvec = random_scene(2, 200, 47, 29, 1, sigmas=(0.2, 3.0))
    cases["random_grey_bkgr"] = [mvec, pvec, scalar(47), scalar(29), scalar(0.125)]
    mvec, pvec = random_scene(3, 1500, 256, 192, 3, sigmas=(0.5, 4.0))
    cases["microscopy_like"] = [mvec, pvec, scalar(256), scalar(192), col(0, 0, 0)]
    return cases


IMAGE_CASES = _image_cases()


def _parse_argument(text):
    """One argument of gateway_cases.txt: CLASS DIMS [sparse] [complex] [=v1,...]."""
    words = text.split()
    dims = [int(d) for d in words[1].split("x")]
    a = np.zeros(dims, dtype=float, order="F")
    flags = set()
    for w in words[2:]:
        if w.startswith("="):
            values = [float(v) for v in w[1:].split(",")]
            a.reshape(-1, order="F")[: len(values)] = values
        else:
            flags.add(w)
    return words[0], flags, a


def _table_cases():
    """The calls of gateway_cases.txt that mean the same in Python: a result
    asked for, 4 or 5 arguments, none sparse or complex, and either a result
    or a text about sizes (Python accepts every real dtype, so the class texts
    do not carry over). Each is named gateway_cases.txt:LINE and holds the
    arguments as float64 matrices."""
    cases = {}
    if not GATEWAY_CASES.exists():
        return cases
    for number, line in enumerate(GATEWAY_CASES.read_text().splitlines(), start=1):
        if not line.strip() or line.strip().startswith("#"):
            continue
        nlhs, arguments, expected = (f.strip() for f in line.split("|"))
        if nlhs != "1" or arguments == "none" or "of class" in expected or "full matrix" in expected:
            continue
        parsed = [_parse_argument(a.strip()) for a in arguments.split(";")]
        if len(parsed) not in (4, 5) or any(flags for _, flags, _ in parsed):
            continue
        cases[f"gateway_cases.txt:{number}"] = [a for _, _, a in parsed]
    return cases


TABLE_CASES = _table_cases()

ALL_CASES = {**IMAGE_CASES, **TABLE_CASES}
