"""spot_paint.paint against the Octave module, bit for bit, and as a Python
function: what it accepts, what it raises, threads, memory."""
import decimal
import doctest
import math
import pathlib
import resource
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import numpy as np
import pytest

import spot_paint
from cases import ALL_CASES, IMAGE_CASES, random_scene

USAGE_FREE_ERRORS = {"Type mismatch": ValueError, "Error:": ValueError, "buffer_new:": MemoryError}


def same_bits(a, b):
    """Equal shape and the same bytes in Fortran order: -0.0 and NaN count."""
    return a.shape == b.shape and a.tobytes(order="F") == b.tobytes(order="F")


@pytest.mark.parametrize("name", list(ALL_CASES))
def test_same_image_or_text_as_octave(octave, name):
    want = octave[name]
    arguments = ALL_CASES[name]
    if want.image is not None:
        assert want.text == ""
        got = spot_paint.paint(*arguments)
        assert got.dtype == np.float64 and got.flags.f_contiguous
        assert same_bits(got, want.image)
        return
    # Octave printed one message; Python raises it.
    message = want.text.strip()
    assert "\n" not in message and message
    kind = next(k for prefix, k in USAGE_FREE_ERRORS.items() if message.startswith(prefix))
    with pytest.raises(kind) as raised:
        spot_paint.paint(*arguments)
    assert str(raised.value) == message


def test_octave_table_is_not_empty(octave):
    # The comparison above must see images and texts from both tables.
    with_image = [n for n in ALL_CASES if octave[n].image is not None]
    with_text = [n for n in ALL_CASES if octave[n].image is None]
    assert len(with_image) >= len(IMAGE_CASES) and len(with_text) >= 10


def test_pixel_centres_on_the_boundary_stay_background():
    # The lattice case of the table: spot 0 at x = 8, y = 8 with C = 6.25 I
    # has the offsets (3, 4), (4, 3), (5, 0) and (0, -5) exactly on its
    # ellipse; one step inward is inside. Pixel (x, y) is image[y - 1, x - 1].
    image = spot_paint.paint(*IMAGE_CASES["lattice_q_equals_1"])
    for dx, dy in ((3, 4), (4, 3), (5, 0), (0, -5)):
        on = image[8 + dy - 1, 8 + dx - 1]
        inward = image[8 + dy - np.sign(dy) - 1, 8 + dx - np.sign(dx) - 1]
        assert on.tolist() == [0, 1, 0] and inward.tolist() == [1, 1, 1], (dx, dy)


class ArrayLike:
    """An object that only offers __array__."""

    def __init__(self, a):
        self.a = a

    def __array__(self, dtype=None):
        return self.a if dtype is None else self.a.astype(dtype)


def exactly_as(dtype):
    """a converted to dtype, or None when that changes any value."""
    def convert(a):
        if not np.issubdtype(dtype, np.floating) and not np.all(np.isfinite(a)):
            return None
        with np.errstate(all="ignore"):
            b = a.astype(dtype)
        return b if b.astype(float).tobytes() == a.tobytes() else None
    return convert


def strided(a):
    wide = np.zeros((a.shape[0], 2 * a.shape[1]), order="F")
    wide[:, ::2] = a
    return wide[:, ::2]


def read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


def size_as(kind):
    def convert(a):
        v = float(a[0, 0])
        exact_int = v.is_integer() and abs(v) < 2**31
        return {"int": int(v) if exact_int else None,
                "float": v,
                "numpy_int32": np.int32(v) if exact_int else None,
                "numpy_float32": np.float32(v) if float(np.float32(v)) == v else None,
                "zero_d": np.array(v),
                "one_d": np.array([v])}[kind]
    return convert


# How a NumPy user may pass the same numbers: each variant converts the
# arguments in the given slots (0 mvec, 1 pvec, 2 rows, 3 cols, 4 bkgr)
# where it can do so exactly, and leaves the others as Octave takes them.
MATRICES = (0, 1)
SIZES = (2, 3)
VARIANTS = {
    # A list cannot say how many rows an empty matrix has.
    "lists": (lambda a: a.tolist() if a.size else None, MATRICES + (4,)),
    "c_order": (np.ascontiguousarray, MATRICES),
    "table_transposed": (lambda a: np.ascontiguousarray(a.T).T, MATRICES),
    "strided_views": (strided, MATRICES),
    "big_endian": (lambda a: a.astype(">f8"), MATRICES + (4,)),
    "read_only": (read_only, MATRICES + (4,)),
    "buffer_protocol": (lambda a: memoryview(np.ascontiguousarray(a)), MATRICES + (4,)),
    "array_like_object": (ArrayLike, MATRICES + SIZES + (4,)),
    "long_double": (lambda a: a.astype(np.longdouble), MATRICES + SIZES + (4,)),
    "float32": (exactly_as(np.float32), MATRICES + (4,)),
    "float16": (exactly_as(np.float16), MATRICES + (4,)),
    "int32": (exactly_as(np.int32), MATRICES + (4,)),
    "uint8": (exactly_as(np.uint8), MATRICES + (4,)),
    "bool": (exactly_as(np.bool_), MATRICES + (4,)),
    "bkgr_vector": (np.ravel, (4,)),
    "bkgr_number": (lambda a: float(a[0, 0]) if a.size == 1 else None, (4,)),
    "sizes_int": (size_as("int"), SIZES),
    "sizes_float": (size_as("float"), SIZES),
    "sizes_numpy_int32": (size_as("numpy_int32"), SIZES),
    "sizes_numpy_float32": (size_as("numpy_float32"), SIZES),
    "sizes_zero_d": (size_as("zero_d"), SIZES),
    "sizes_one_d": (size_as("one_d"), SIZES),
}


@pytest.mark.parametrize("variant", list(VARIANTS))
def test_array_likes_and_dtypes_give_the_octave_image(octave, variant):
    convert, slots = VARIANTS[variant]
    used = 0
    for name, arguments in IMAGE_CASES.items():
        given = list(arguments)
        for slot in slots:
            if slot < len(given):
                converted = convert(given[slot].copy(order="F"))
                if converted is not None:
                    given[slot] = converted
                    used += 1
        assert same_bits(spot_paint.paint(*given), octave[name].image), name
    assert used >= 2, "the variant applied to too few arguments to show anything"


def test_a_spot_table_in_rows_is_read_in_place_and_other_layouts_are_copied_once():
    # tracemalloc sees NumPy's allocations: an argument read in place adds
    # nothing beyond the image, a converted one adds one copy.
    n = 200_000
    table = np.zeros((n, 6))
    colours = np.zeros((n, 1))

    def peak(mvec, pvec):
        tracemalloc.start()
        tracemalloc.reset_peak()
        spot_paint.paint(mvec, pvec, 4, 4)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        return peak

    one_copy = 6 * n * 8
    assert peak(table.T, colours.T) < one_copy / 4
    assert one_copy <= peak(np.ascontiguousarray(table.T), colours.T) < 2 * one_copy
    assert one_copy <= peak(table.T.astype(np.float32), colours.T) < 2 * one_copy


def test_the_result_is_a_new_fortran_array_that_owns_its_memory():
    a = spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 5, 7)
    b = spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 5, 7)
    assert a.flags.f_contiguous and a.flags.owndata and a.flags.writeable and a.base is None
    assert a.strides == (8, 40, 280)
    assert not np.shares_memory(a, b)


@pytest.mark.parametrize("value, want", [
    (10, 10), (10.9, 10), (-0.0, 0), (-3, 0), (-2.5, 0), (math.nan, 0), (-math.inf, 0), (True, 1),
    (0.99, 0), (-(2**70), 0), (np.int64(-5), 0), (np.uint8(200), 200), (np.float32(3.9), 3),
    (np.array(7.5), 7), (np.array([7]), 7), (np.array([[7]], dtype=np.int16), 7),
    (2147483647.9, 2147483647),
])
def test_extents_truncate_toward_zero_and_clamp_at_zero(value, want):
    # cols 0 keeps the largest extents empty.
    image = spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), value, 0 if want > 100 else 3)
    assert image.shape[0] == want
    image = spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 0, value)
    assert image.shape[1] == want


@pytest.mark.parametrize("value", [2147483648, 2147483648.0, 3e9, math.inf, 2**70, np.uint64(2**64 - 1),
                                   np.int64(2**40), np.array([[1e300]])])
def test_extents_above_2147483647_raise(value):
    for slot, name in ((2, "rows"), (3, "cols")):
        arguments = [np.zeros((6, 0)), np.zeros((3, 0)), 1, 1]
        arguments[slot] = value
        with pytest.raises(ValueError) as raised:
            spot_paint.paint(*arguments)
        assert str(raised.value) == f"Error: <{name}> should be at most 2147483647."


def good():
    return dict(mvec=np.zeros((6, 2)), pvec=np.zeros((3, 2)), rows=4, cols=5)


BAD_CALLS = [
    # Not numbers, or complex: TypeError.
    (dict(mvec=None), TypeError, "Type mismatch: <mvec> should be numeric."),
    (dict(mvec="abc"), TypeError, "Type mismatch: <mvec> should be numeric."),
    (dict(mvec=np.zeros((6, 2), dtype=object)), TypeError, "Type mismatch: <mvec> should be numeric."),
    (dict(mvec=[[decimal.Decimal(1)] * 2] * 6), TypeError, "Type mismatch: <mvec> should be numeric."),
    (dict(mvec=np.zeros((6, 2), dtype="datetime64[s]")), TypeError, "Type mismatch: <mvec> should be numeric."),
    (dict(mvec=np.zeros((6, 2), dtype=complex)), TypeError, "Type mismatch: <mvec> should be real."),
    (dict(pvec=np.zeros((3, 2), dtype=np.complex64)), TypeError, "Type mismatch: <pvec> should be real."),
    (dict(pvec=[["a", "b"]] * 3), TypeError, "Type mismatch: <pvec> should be numeric."),
    (dict(rows=None), TypeError, "Type mismatch: <rows> should be numeric."),
    (dict(rows="4"), TypeError, "Type mismatch: <rows> should be numeric."),
    (dict(cols=1j), TypeError, "Type mismatch: <cols> should be real."),
    (dict(cols=decimal.Decimal(4)), TypeError, "Type mismatch: <cols> should be numeric."),
    (dict(bkgr=[1j, 0, 0]), TypeError, "Type mismatch: <bkgr> should be real."),
    (dict(bkgr="red"), TypeError, "Type mismatch: <bkgr> should be numeric."),
    # Shapes: ValueError.
    (dict(mvec=np.zeros(6)), ValueError, "Type mismatch: <mvec> should be 2D."),
    (dict(mvec=np.zeros((6, 2, 1))), ValueError, "Type mismatch: <mvec> should be 2D."),
    (dict(mvec=5.0), ValueError, "Type mismatch: <mvec> should be 2D."),
    (dict(mvec=np.zeros((2, 6))), ValueError, "Type mismatch: <mvec> should be proper size."),
    (dict(mvec=[[0, 1], [2]]), ValueError, "Type mismatch: <mvec> should be proper size."),
    (dict(pvec=np.zeros(2)), ValueError, "Type mismatch: <pvec> should be 2D."),
    (dict(pvec=np.zeros((3, 3))), ValueError, "Type mismatch: <pvec> should be proper size."),
    (dict(pvec=np.zeros((2, 3))), ValueError, "Type mismatch: <pvec> should be proper size."),
    (dict(rows=[4, 4]), ValueError, "Type mismatch: <rows> should be scalar."),
    (dict(rows=np.zeros((0,))), ValueError, "Type mismatch: <rows> should be scalar."),
    (dict(cols=np.zeros((1, 2))), ValueError, "Type mismatch: <cols> should be scalar."),
    (dict(cols=np.zeros((1, 1, 1))), ValueError, "Type mismatch: <cols> should be 2D."),
    (dict(bkgr=[0, 0]), ValueError, "Type mismatch: <bkgr> should be 3x1."),
    (dict(bkgr=np.zeros((1, 3))), ValueError, "Type mismatch: <bkgr> should be 3x1."),
    (dict(bkgr=np.zeros((3, 1, 1))), ValueError, "Type mismatch: <bkgr> should be 2D."),
    (dict(pvec=np.zeros((1, 2)), bkgr=[0, 0, 0]), ValueError, "Type mismatch: <bkgr> should be scalar."),
    (dict(pvec=np.zeros((0, 2)), bkgr=[0]), ValueError, "Type mismatch: <bkgr> should be proper size."),
    (dict(pvec=np.zeros((5, 2)), bkgr=np.zeros((5, 2))), ValueError, "Type mismatch: <bkgr> should be 5x1."),
    # The first argument that fails is the one named.
    (dict(mvec=np.zeros((5, 2)), pvec=None, rows=[1, 2]), ValueError, "Type mismatch: <mvec> should be proper size."),
    (dict(rows=math.inf, cols=None), ValueError, "Error: <rows> should be at most 2147483647."),
    # Images no machine holds.
    (dict(rows=2147483647, cols=2147483647), MemoryError, "buffer_new: Failed to allocate 2147483647x2147483647x3x8 bytes."),
    (dict(pvec=np.zeros((2, 2)), rows=2**30, cols=2**30), MemoryError,
     "buffer_new: Failed to allocate 1073741824x1073741824x2x8 bytes."),
]


@pytest.mark.parametrize("change, kind, message", BAD_CALLS)
def test_bad_input_raises_the_module_text(change, kind, message):
    arguments = good()
    arguments.update(change)
    with pytest.raises(kind) as raised:
        spot_paint.paint(**arguments)
    assert type(raised.value) is kind
    assert str(raised.value) == message


def test_numpys_own_reason_is_kept_as_the_cause():
    with pytest.raises(ValueError) as raised:
        spot_paint.paint([[0, 1], [2]], np.zeros((3, 2)), 4, 5)
    assert isinstance(raised.value.__cause__, ValueError)
    assert "inhomogeneous" in str(raised.value.__cause__)


@pytest.mark.parametrize("call", [
    lambda: spot_paint.paint(),
    lambda: spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 4),
    lambda: spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 4, 5, None, 1),
    lambda: spot_paint.paint(np.zeros((6, 0)), np.zeros((3, 0)), 4, 5, colour=1),
])
def test_argument_counts_and_names_are_pythons_own_errors(call):
    with pytest.raises(TypeError, match=r"paint\(\)"):
        call()


def test_keywords_and_none_background_are_the_positional_call():
    mvec = np.array([[0, 3, 2, 1, 0, 1.0]]).T
    a = spot_paint.paint(mvec, [[1], [0], [0]], 6, 9)
    b = spot_paint.paint(cols=9, rows=6, pvec=[[1], [0], [0]], mvec=mvec, bkgr=None)
    assert same_bits(a, b)
    assert a[1, 2].tolist() == [1, 0, 0] and a[5, 8].tolist() == [0, 1, 0]


def test_an_image_numpy_cannot_allocate_raises_memory_error():
    # 2^31 - 1 x 2^24 x 3 doubles: about 800 TB, beyond any address space.
    with pytest.raises(MemoryError):
        spot_paint.paint(np.zeros((6, 0)), np.zeros((1, 0)), 2147483647, 2**24)


def test_the_painters_own_memory_failing_raises_memory_error():
    # In a child whose address space is capped just above what the
    # arguments and the image take: the painter's records of 4 million
    # spots that paint (over 200 MB) cannot be had.
    script = textwrap.dedent("""
        import resource
        import numpy as np
        import spot_paint
        n = 4_000_000
        mvec = np.zeros((6, n), order="F")
        mvec[:] = 1
        mvec[4] = 0  # a disc at the pixel: every spot paints, and is recorded
        pvec = np.ones((1, n))
        spot_paint.paint(mvec[:, :10], pvec[:, :10], 1, 1)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (size + (8 << 20), hard))
        try:
            spot_paint.paint(mvec, pvec, 1, 1)
            print("painted")
        except MemoryError as e:
            print("MemoryError:", e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print(spot_paint.paint(mvec[:, :3], pvec[:, :3], 2, 2).shape)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["MemoryError: Error: not enough memory to paint 4000000 spots.", "(2, 2, 3)"]


def test_the_gil_is_released_while_painting():
    # With a switch interval far longer than the test, a thread holding the
    # GIL is never made to give it up: the counting thread, which sleeps
    # between counts, can only count during a call that releases it.
    mvec = np.array([[0, 100, 100, 50, 0, 50.0]]).T
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0.001)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    thread = threading.Thread(target=count)
    counted = []
    try:
        thread.start()
        for _ in range(5):
            before = counter[0]
            spot_paint.paint(mvec, [[1]], 3000, 3000)
            counted.append(counter[0] - before)
    finally:
        stop.set()
        sys.setswitchinterval(old)
        thread.join()
    # Held, every call counts 0; released, a call long enough to paint 216
    # MB gives the counting thread its turn.
    assert max(counted) > 0, counted


def test_two_threads_painting_at_once_give_the_images_of_one_after_the_other():
    scenes = [random_scene(seed, 3000, 700, 900, 3, sigmas=(0.5, 8.0)) for seed in (11, 12)]
    alone = [spot_paint.paint(m, p, 700, 900) for m, p in scenes]
    for _ in range(3):
        together = [None, None]
        barrier = threading.Barrier(2)

        def paint(k):
            barrier.wait()
            together[k] = spot_paint.paint(*scenes[k], 700, 900)

        threads = [threading.Thread(target=paint, args=(k,)) for k in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert all(same_bits(a, b) for a, b in zip(alone, together))


def test_a_forked_child_paints_with_threads_of_its_own():
    # The module keeps its worker threads parked between calls; a forked
    # child has only the forking thread. The child must paint the parent's
    # image with threads of its own, by os.fork and by multiprocessing's fork
    # start method, and the parent go on with its own; a child that waits for
    # the parent's threads hangs, and the time limit fails the test.
    script = textwrap.dedent("""
        import multiprocessing, os, sys, threading
        import numpy as np
        import spot_paint
        sys.path.insert(0, sys.argv[1])
        from cases import random_scene

        os.environ["SPOT_PAINT_THREADS"] = "4"
        mvec, pvec = random_scene(21, 2000, 600, 600, 3)

        def paint(_):
            return spot_paint.paint(mvec, pvec, 600, 600).tobytes(order="F")

        before = len(os.listdir("/proc/self/task"))
        want = paint(0)
        print("parked", len(os.listdir("/proc/self/task")) - before)
        pid = os.fork()
        if pid == 0:
            os._exit(0 if paint(0) == want and paint(0) == want else 1)
        print("os.fork", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        # Forked while another thread paints with the workers.
        stop = threading.Event()
        painter = threading.Thread(target=lambda: [paint(0) for _ in iter(stop.is_set, True)])
        painter.start()
        with multiprocessing.get_context("fork").Pool(3) as pool:
            images = pool.map(paint, range(6))
        stop.set()
        painter.join()
        print("multiprocessing", all(image == want for image in images), paint(0) == want)
    """)
    run = subprocess.run([sys.executable, "-c", script, str(pathlib.Path(__file__).parent)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == ["parked 3", "os.fork 0", "multiprocessing True True"]


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def test_memory_stays_flat_over_many_good_and_bad_calls():
    mvec = np.asfortranarray(np.tile([[0], [5], [5], [4], [0], [1.0]], (1, 50)))
    c_mvec = np.ascontiguousarray(mvec)
    pvec = np.ones((3, 50))
    bkgr = np.zeros(3)
    calls = [
        lambda: spot_paint.paint(mvec, pvec, 64, 64),
        lambda: spot_paint.paint(c_mvec, pvec.astype(np.float32), 64.5, np.int64(64), bkgr),
        lambda: spot_paint.paint(mvec.tolist(), pvec, 8, 8),
        lambda: spot_paint.paint(mvec, pvec, 64, 64, [1, 2]),
        lambda: spot_paint.paint(c_mvec, pvec[:2], 8, 8),
        lambda: spot_paint.paint(mvec, pvec, [1, 2], 8),
        lambda: spot_paint.paint(mvec, pvec, 8, 2**40),
        lambda: spot_paint.paint(mvec * 1j, pvec, 8, 8),
        lambda: spot_paint.paint([[1, 2], [3]], pvec, 8, 8),
        lambda: spot_paint.paint(mvec, pvec, None, 8),
        lambda: spot_paint.paint(mvec, pvec, 2147483647, 2147483647),
        lambda: spot_paint.paint(mvec, pvec, 2147483647, 2**24),
        lambda: spot_paint.paint(mvec, pvec, 8),
    ]
    held = [mvec, c_mvec, pvec, bkgr]
    references = [sys.getrefcount(a) for a in held]

    def run(rounds):
        for _ in range(rounds):
            for call in calls:
                try:
                    call()
                except (TypeError, ValueError, MemoryError):
                    pass

    run(500)
    before = resident_bytes()
    run(5000)
    grown = resident_bytes() - before
    # 65,000 calls: a leaked image, array or even one small object per call
    # would add far more than this.
    assert grown < 4 << 20, grown
    assert [sys.getrefcount(a) for a in held] == references


def test_examples_in_the_docstrings_run():
    for f in (spot_paint.paint, spot_paint.paint_into, spot_paint.labels, spot_paint.mask,
              spot_paint.spots_from_moments, spot_paint.spots_from_regionprops, spot_paint.paint_stack):
        finder = doctest.DocTestFinder()
        runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
        tests = finder.find(f, f.__name__, globs={})
        assert tests and tests[0].examples, f.__name__
        for t in tests:
            runner.run(t)
        assert runner.failures == 0, f.__name__


def test_help_shows_the_signature_and_the_numpy_sections():
    import inspect

    assert str(inspect.signature(spot_paint.paint)) == (
        "(mvec, pvec, rows, cols, bkgr=None, *, dtype='float64', order='F', outline=False)")
    doc = spot_paint.paint.__doc__
    for section in ("Parameters", "Returns", "Raises", "Notes", "Examples"):
        assert f"\n{section}\n{'-' * len(section)}\n" in doc
    assert "Fortran order" in doc

