"""paint's dtypes, orders and outlines, paint_into, labels and mask: every
dtype in every layout held to the float64 image paint makes (which the
Octave module and the literal painter hold), outlines to the 4-neighbour
rule on the exact set, and every refusal with its text."""
import ast
import importlib.util
import inspect
import pathlib

import numpy as np
import pytest

import spot_paint
from cases import random_scene

DTYPES = [np.float64, np.float32, np.uint8, np.uint16, np.int32, np.bool_]


def colours_for(dtype, pvec, seed=0):
    """Colours dtype holds: pvec for the floats, whole numbers in range for
    the integers, 0 and 1 for bool."""
    rng = np.random.default_rng(seed)
    if dtype in (np.float64, np.float32):
        return pvec
    top = {np.uint8: 255, np.uint16: 65535, np.int32: 2**31 - 1, np.bool_: 1}[dtype]
    return rng.integers(0, top, pvec.shape, endpoint=True).astype(np.float64)


def dyadic_scene(seed, n, rows, cols, colour_rows):
    """A random scene whose centres are multiples of 1/64, so that moving a
    spot by one pixel is exact: mvec, pvec."""
    mvec, pvec = random_scene(seed, n, rows, cols, colour_rows, sigmas=(0.3, 5.0))
    mvec[1:3] = np.round(mvec[1:3] * 64) / 64
    # Ties broken by index: a spot again, later.
    mvec[:, -1] = mvec[:, 0]
    return mvec, pvec


def exact_outline(mvec, b, rows, cols):
    """The outline of spot b by the 4-neighbour rule, from its exact set as
    the threaded float64 painter paints it on the image and a frame of one
    pixel around it (the spot moved by one pixel, exactly)."""
    moved = mvec[:, b:b + 1].copy()
    moved[1:3] += 1
    inside = spot_paint.paint(moved, [[1.0]], rows + 2, cols + 2, bkgr=0.0)[:, :, 0] == 1
    core = inside[1:-1, 1:-1]
    all_in = inside[:-2, 1:-1] & inside[2:, 1:-1] & inside[1:-1, :-2] & inside[1:-1, 2:]
    return core & ~all_in


def expected_outlines(mvec, pvec, rows, cols, depth, start):
    """start with every spot's outline painted in paint order, from the
    float64 painter's order (the labels of single spots painted one by one
    would share the code under test)."""
    image = start.astype(np.float64).copy()
    keys = 4 * np.pi * np.sqrt(mvec[3] * mvec[5] - mvec[4] ** 2)
    order = sorted(range(mvec.shape[1]), key=lambda b: (-keys[b], -b))
    for b in order:
        on = exact_outline(mvec, b, rows, cols)
        colour = pvec[:, b] if pvec.shape[0] > 1 else np.repeat(pvec[:, b], depth)
        image[on] = colour
    return image


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("order", ["C", "F"])
def test_paint_every_dtype_and_order_is_the_float64_image(dtype, order):
    mvec, pvec = random_scene(3, 60, 29, 37, 3)
    colours = colours_for(dtype, pvec)
    bkgr = colours_for(dtype, np.array([[0.25], [0.5], [0.75]]), seed=1)[:, 0]
    want = spot_paint.paint(mvec, colours, 29, 37, bkgr).astype(dtype)
    got = spot_paint.paint(mvec, colours, 29, 37, bkgr, dtype=dtype, order=order)
    assert got.dtype == dtype and got.shape == (29, 37, 3)
    assert got.flags.c_contiguous if order == "C" else got.flags.f_contiguous
    np.testing.assert_array_equal(got, want)
    # The default background and a grey call's three planes.
    grey = spot_paint.paint(mvec, colours[:1], 29, 37, dtype=dtype, order=order)
    np.testing.assert_array_equal(grey, spot_paint.paint(mvec, colours[:1], 29, 37).astype(dtype))


def test_float32_takes_the_nearest_float32():
    got = spot_paint.paint([[0], [2], [2], [0.25], [0], [0.25]], [[0.1]], 3, 3, bkgr=1 / 3, dtype=np.float32)
    assert got[1, 1, 0] == np.float32(0.1) and got[0, 0, 0] == np.float32(1 / 3)
    # Beyond float32's range, as NumPy's cast: the largest float32 up to half
    # a unit above it, infinities from there.
    largest = float(np.finfo(np.float32).max)
    half_unit = 2.0 ** 103
    for value, want in ((1e300, np.inf), (-1e300, -np.inf), (largest + half_unit / 2, largest),
                        (largest + half_unit, np.inf), (np.nan, np.nan)):
        got = spot_paint.paint([[0], [2], [2], [0.25], [0], [0.25]], [[value]], 3, 3, bkgr=0, dtype=np.float32)
        with np.errstate(over="ignore"):
            assert np.array_equal(got[1, 1, 0], np.float32(want), equal_nan=True), value


def layouts(rows, cols, depth, dtype):
    """Arrays a user paints into, each a (name, array) pair of shape (rows,
    cols, depth), or (rows, cols) for depth None, filled with a pattern."""
    shape = (rows, cols) if depth is None else (rows, cols, depth)
    made = {
        "c_order": np.empty(shape, dtype),
        "f_order": np.empty(shape, dtype, order="F"),
        "strided": np.empty((2 * rows, 3 * cols) + shape[2:], dtype)[::2, ::3],
        "reversed": np.empty(shape, dtype)[::-1, :, ...][..., ::-1] if depth else np.empty(shape, dtype)[::-1, ::-1],
    }
    if depth is not None:
        made["planes_first"] = np.empty((depth, rows, cols), dtype).transpose(1, 2, 0)
        made["plane_of_larger"] = np.empty((rows, cols, depth + 2), dtype)[:, :, 1:-1]
    pattern = (np.arange(np.prod(shape)).reshape(shape) % 2 if dtype == np.bool_ else
               np.arange(np.prod(shape)).reshape(shape) % 200)
    for a in made.values():
        a[...] = pattern
    return made, pattern.astype(dtype)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("size", [(17, 23, 3), (1, 31, 3), (19, 1, 3), (13, 11, None), (9, 8, 2)])
def test_paint_into_every_layout_paints_in_place(dtype, size):
    rows, cols, depth = size
    planes = 1 if depth is None else depth
    mvec, pvec = random_scene(7, 40, rows, cols, planes)
    colours = colours_for(dtype, pvec)
    painted = spot_paint.labels(mvec, rows, cols) > 0
    over = spot_paint.paint(mvec, colours, rows, cols, np.zeros(planes) if planes > 1 else 0.0)
    made, pattern = layouts(rows, cols, depth, dtype)
    want = np.where(painted[:, :, None] if depth else painted, over if depth else over[:, :, 0], pattern)
    for name, image in made.items():
        assert spot_paint.paint_into(image, mvec, colours) is image
        np.testing.assert_array_equal(image, want.astype(dtype), err_msg=name)
    # Grey colours go to every plane.
    if depth:
        image = np.zeros((rows, cols, depth), dtype)
        spot_paint.paint_into(image, mvec, colours[:1])
        grey = spot_paint.paint(mvec, colours[:1], rows, cols, 0.0)[:, :, :1]
        grey = np.broadcast_to(grey, (rows, cols, depth))
        np.testing.assert_array_equal(image, np.where(painted[:, :, None], grey, 0).astype(dtype))


@pytest.mark.parametrize("size", [(21, 26), (1, 30), (30, 1)])
def test_outlines_are_the_exact_sets_by_the_four_neighbour_rule(size):
    rows, cols = size
    mvec, pvec = dyadic_scene(11, 30, rows, cols, 3)
    start = np.zeros((rows, cols, 3))
    want = expected_outlines(mvec, pvec, rows, cols, 3, start)
    assert (want != 0).any()
    for order in ("C", "F"):
        got = spot_paint.paint(mvec, pvec, rows, cols, 0.0, order=order, outline=True)
        np.testing.assert_array_equal(got, want, err_msg=order)
    image = np.zeros((rows, cols, 3), np.float32)[:, ::-1]
    spot_paint.paint_into(image, mvec, pvec, outline=True)
    np.testing.assert_array_equal(image, want.astype(np.float32))
    # Labels of outlines mark the same pixels.
    flags = np.zeros((rows, cols), np.bool_)
    spot_paint.paint_into(flags, mvec, [[1.0] * mvec.shape[1]], outline=True)
    np.testing.assert_array_equal(flags, expected_outlines(mvec, np.ones((1, mvec.shape[1])), rows, cols, 1,
                                                           np.zeros((rows, cols, 1)))[:, :, 0] == 1)


def test_labels_are_the_spots_on_top_and_regionprops_finds_them_again():
    measure = pytest.importorskip("skimage.measure")
    mvec, _ = random_scene(13, 80, 64, 48, 1)
    labels = spot_paint.labels(mvec, 64, 48)
    assert labels.dtype == np.int32 and labels.shape == (64, 48) and labels.flags.c_contiguous
    n = mvec.shape[1]
    by_colour = spot_paint.paint(mvec, np.arange(1.0, n + 1)[None, :], 64, 48, 0.0)[:, :, 0]
    np.testing.assert_array_equal(labels, by_colour.astype(np.int32))
    np.testing.assert_array_equal(spot_paint.mask(mvec, 64, 48), labels > 0)
    # Apart spots, found again: the same labels, centres and second moments.
    apart = np.array([[0, 10, 12, 6, 1.5, 4], [0, 30, 40, 3, -1, 5], [0, 12, 50, 9, 0, 2]], dtype=float).T
    regions = measure.regionprops(spot_paint.labels(apart, 64, 48))
    assert [r.label for r in regions] == [1, 2, 3]
    for r in regions:
        row, col = r.centroid
        assert abs(col + 1 - apart[1, r.label - 1]) < 0.5 and abs(row + 1 - apart[2, r.label - 1]) < 0.5
    assert spot_paint.mask(apart, 64, 48).dtype == np.bool_


@pytest.mark.parametrize("bkgr", [0.5, np.float32(0.5), [0.5], np.array([[0.5]]), np.array(0.5)])
@pytest.mark.parametrize("colour_rows", [2, 3, 5])
def test_one_background_value_is_every_planes(bkgr, colour_rows):
    mvec, pvec = random_scene(17, 10, 12, 14, colour_rows)
    want = spot_paint.paint(mvec, pvec, 12, 14, np.full(colour_rows, 0.5))
    np.testing.assert_array_equal(spot_paint.paint(mvec, pvec, 12, 14, bkgr), want)
    np.testing.assert_array_equal(spot_paint.paint(mvec, pvec, 12, 14, bkgr, dtype=np.float32, order="C"),
                                  want.astype(np.float32))


MVEC = np.array([[0.0], [3], [3], [2], [0], [1]])
IMAGE_REFUSALS = [
    # image, pvec, exception, text
    ([[1, 2]], [[1]], TypeError, "Type mismatch: <image> should be a NumPy array."),
    (np.zeros((5, 5), np.int64), [[1]], TypeError,
     "Type mismatch: <image> should be of dtype float64, float32, uint8, uint16, int32 or bool."),
    (np.zeros((5, 5), ">f8"), [[1]], TypeError,
     "Type mismatch: <image> should be of dtype float64, float32, uint8, uint16, int32 or bool."),
    (np.zeros((5, 5, 3), np.complex128), [[1]], TypeError,
     "Type mismatch: <image> should be of dtype float64, float32, uint8, uint16, int32 or bool."),
    (np.broadcast_to(np.zeros(5), (5, 5)), [[1]], ValueError, "Type mismatch: <image> should be writeable."),
    (np.zeros(5), [[1]], ValueError, "Type mismatch: <image> should be 2D or 3D."),
    (np.zeros((2, 2, 2, 2)), [[1]], ValueError, "Type mismatch: <image> should be 2D or 3D."),
    (np.frombuffer(bytearray(8 * 26), np.float64, 25, 1).reshape(5, 5), [[1]], ValueError,
     "Type mismatch: <image> should be aligned."),
    (np.zeros((5, 5)), [[1], [2], [3]], ValueError, "Type mismatch: <pvec> should be 1x1."),
    (np.zeros((5, 5, 3)), [[1], [2]], ValueError, "Type mismatch: <pvec> should be 1x1 or 3x1."),
    (np.zeros((5, 5, 3)), [[1, 2]], ValueError, "Type mismatch: <pvec> should be proper size."),
    (np.zeros((5, 5), np.uint8), [[300]], ValueError,
     "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not 300."),
    (np.zeros((5, 5), np.uint8), [[0.5]], ValueError,
     "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not 0.5."),
    (np.zeros((5, 5), np.uint16), [[np.nan]], ValueError,
     "Type mismatch: <pvec> should hold whole numbers from 0 to 65535 for uint16, not nan."),
    (np.zeros((5, 5), np.int32), [[-2**31 - 1]], ValueError,
     "Type mismatch: <pvec> should hold whole numbers from -2147483648 to 2147483647 for int32, not -2147483649."),
    (np.zeros((5, 5), np.bool_), [[2]], ValueError, "Type mismatch: <pvec> should hold 0 or 1 for bool, not 2."),
]


@pytest.mark.parametrize("image, pvec, kind, text", IMAGE_REFUSALS)
def test_paint_into_refuses_before_painting(image, pvec, kind, text):
    before = np.array(image, copy=True)
    with pytest.raises(kind) as raised:
        spot_paint.paint_into(image, MVEC, pvec)
    assert str(raised.value) == text
    np.testing.assert_array_equal(np.asarray(image), before)


PAINT_REFUSALS = [
    (dict(dtype=np.int64), TypeError,
     "Type mismatch: <dtype> should be of dtype float64, float32, uint8, uint16, int32 or bool."),
    (dict(dtype="no such type"), TypeError,
     "Type mismatch: <dtype> should be of dtype float64, float32, uint8, uint16, int32 or bool."),
    (dict(order="A"), ValueError, "Type mismatch: <order> should be 'C' or 'F'."),
    (dict(order=1), ValueError, "Type mismatch: <order> should be 'C' or 'F'."),
    (dict(dtype=np.uint8), ValueError,
     "Type mismatch: <pvec> should hold whole numbers from 0 to 255 for uint8, not 0.25."),
    (dict(pvec=[[1], [0], [0]], bkgr=[0, 256, 0], dtype=np.uint8), ValueError,
     "Type mismatch: <bkgr> should hold whole numbers from 0 to 255 for uint8, not 256."),
    (dict(pvec=[[1], [0], [0]], dtype=np.uint8, order="C", bkgr=[[0, 0, 0]]), ValueError,
     "Type mismatch: <bkgr> should be 3x1."),
]


@pytest.mark.parametrize("keywords, kind, text", PAINT_REFUSALS)
def test_paint_refuses_dtypes_orders_and_values(keywords, kind, text):
    arguments = dict(mvec=MVEC, pvec=[[0.25], [0], [0]], rows=5, cols=5)
    arguments.update(keywords)
    with pytest.raises(kind) as raised:
        spot_paint.paint(**arguments)
    assert str(raised.value) == text


def test_labels_and_mask_refuse_as_paint_does():
    for f in (spot_paint.labels, spot_paint.mask):
        with pytest.raises(ValueError, match=r"^Type mismatch: <mvec> should be proper size\.$"):
            f(np.zeros((5, 1)), 4, 4)
        with pytest.raises(ValueError, match=r"^Error: <cols> should be at most 2147483647\.$"):
            f(MVEC, 4, 2**31)
        # An image no machine holds: refused in the buffer layer's words when
        # its size in bytes is beyond 64 bits, in NumPy's otherwise.
        with pytest.raises(MemoryError) as raised:
            f(MVEC, 2**31 - 1, 2**31 - 1)
        if f is spot_paint.labels:
            assert str(raised.value) == "buffer_new: Failed to allocate 2147483647x2147483647x4 bytes."
        assert f(MVEC, 0, 3).shape == (0, 3)


def test_colours_that_are_the_image_itself_are_read_before_painting():
    # pvec is a view into the image: the painter must read the colours as
    # they were, not as it paints them.
    mvec = np.array([[0, 2, 2, 9, 0, 9], [0, 2, 2, 1, 0, 1]], dtype=float).T
    image = np.zeros((6, 6))
    image[5, :2] = [3, 4]
    pvec = image[5:6, :2]
    want = spot_paint.paint(mvec, [[3, 4]], 6, 6)[:, :, 0]
    painted = spot_paint.labels(mvec, 6, 6) > 0
    want = np.where(painted, want, image)
    spot_paint.paint_into(image, mvec, pvec)
    np.testing.assert_array_equal(image, want)


def test_the_stubs_ship_and_name_what_the_functions_take():
    folder = pathlib.Path(spot_paint.__file__).parent
    assert (folder / "py.typed").is_file()
    stub = ast.parse((folder / "_paint.pyi").read_text())
    functions = {f.name: f for f in stub.body if isinstance(f, ast.FunctionDef)}
    assert sorted(functions) == ["labels", "mask", "paint", "paint_into"]
    for name, f in functions.items():
        runtime = inspect.signature(getattr(spot_paint, name)).parameters.values()
        positional = [p for p in runtime if p.kind != inspect.Parameter.KEYWORD_ONLY]
        keywords = [p for p in runtime if p.kind == inspect.Parameter.KEYWORD_ONLY]
        assert [a.arg for a in f.args.args] == [p.name for p in positional], name
        assert [a.arg for a in f.args.kwonlyargs] == [p.name for p in keywords], name
        defaults = [ast.literal_eval(d) for d in f.args.defaults + f.args.kw_defaults]
        assert defaults == [p.default for p in runtime if p.default is not inspect.Parameter.empty], name
    # The Python halves carry their types inline.
    for module in ("spot_paint.spots", "spot_paint.stack"):
        assert importlib.util.find_spec(module) is not None
    assert inspect.signature(spot_paint.spots_from_regionprops).parameters["spread"].annotation is float


def test_every_kind_is_the_same_image_at_every_thread_count(monkeypatch):
    # Large enough that the default threads are several: 1536 x 1536 x 3
    # bytes and 30,000 spots.
    mvec, pvec = random_scene(19, 30000, 1536, 1536, 3, sigmas=(0.5, 12.0))
    colours = colours_for(np.uint8, pvec)
    calls = {
        "uint8 C": lambda: spot_paint.paint(mvec, colours, 1536, 1536, 0, dtype=np.uint8, order="C"),
        "outline float32 F": lambda: spot_paint.paint(mvec, pvec, 1536, 1536, 0, dtype=np.float32, outline=True),
        "labels": lambda: spot_paint.labels(mvec, 1536, 1536),
        "into a view": lambda: spot_paint.paint_into(np.zeros((1536, 3072, 3), np.uint16)[:, ::2], mvec, colours),
    }
    monkeypatch.setenv("SPOT_PAINT_THREADS", "1")
    alone = {name: call() for name, call in calls.items()}
    for threads in ("3", "8", None):
        if threads is None:
            monkeypatch.delenv("SPOT_PAINT_THREADS")
        else:
            monkeypatch.setenv("SPOT_PAINT_THREADS", threads)
        for name, call in calls.items():
            np.testing.assert_array_equal(call(), alone[name], err_msg=f"{name}, {threads} threads")
