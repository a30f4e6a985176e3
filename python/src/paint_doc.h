// The docstrings of spot_paint.paint, paint_into, labels and mask, which
// help() shows. Their first lines are the signatures Python's inspect module
// reads. Their examples run in the tests.
#pragma once

// CPython splits each of these strings at the "--" line with the blank line after it: the part
// above becomes the text signature, the part below what help() shows, so neither line may move.
// The signature is only text. What paint accepts is set by its keyword list and the format
// "OOOO|O$OOp:paint" in spot_paint_module.cc, where an absent dtype or order falls back to float64
// and Fortran order; change both places together. In the first example C is diag(4, 1), so dx^2 /
// 4 + dy^2 < 4: rows y = 4, 5 and 6 get 7 pixels each, 21 in all, and y = 3 none, as 4 dy^2 is
// already 16.
const char paint_doc[] = R"doc(paint($module, /, mvec, pvec, rows, cols, bkgr=None, *, dtype='float64', order='F', outline=False)
--

Paint elliptical spots into a new image.

Every spot is a filled ellipse in flat colour: the pixels whose centres lie
strictly inside two standard deviations of the spot's covariance C, that is
d' inv(C) d < 4 for the offset d of a pixel centre from the spot's centre.
Every pixel is decided exactly, with no rounding error: a pixel centre
exactly on the ellipse is never painted. Spots are painted from the largest
ellipse area 4 pi sqrt(det C) to the smallest, each replacing what is under
it, so small spots stay on top; of two spots of equal area the one passed
first ends on top. The same numbers give the same image, bit for bit, as
the GNU Octave and MATLAB module.

Parameters
----------
mvec : array_like, shape (6, N)
    One spot per column: area (not read), x, y, cxx, cxy, cyy. x and y are
    1-based pixel coordinates, x along columns and y along rows: the pixel
    ``image[r, c]`` has its centre at x = c + 1, y = r + 1.
    C = [[cxx, cxy], [cxy, cyy]] is the spot's covariance; a C that is not
    positive definite (singular, indefinite) paints nothing, and so do a
    spot whose x, y or moment is NaN or infinite and a spot whose ellipse
    misses the image. To turn 0-based (row, col) centroids and covariances
    into columns, see spots_from_moments.
pvec : array_like, shape (R, N)
    The colour of each spot, one value per plane: R = 3 for red, green,
    blue; R = 1 for a grey level, widened to three equal planes.
rows, cols : int or float
    The image size, truncated toward zero; NaN and negative values give 0.
    A NumPy number, or a vector or matrix holding one number, does too.
bkgr : array_like, shape (R,) or (R, 1), or one value, optional
    The background colour; one value is the background of every plane, as
    NumPy broadcasts it (for a grey call, its grey level). By default
    green: 1 on the second plane, 0 on every other (R = 2 gives [0, 1]);
    for an integer dtype pass the green you mean, such as [0, 255, 0].
dtype : float64 (the default), float32, uint8, uint16, int32 or bool, optional
    The image's element type, anything ``numpy.dtype`` reads as one of
    these. Colours and background are converted as NumPy's cast converts
    them: float32 takes the nearest float32; the integer types and bool take
    only whole numbers within their range (0 or 1 for bool), and any other
    value raises ValueError before anything is painted.
order : 'F' or 'C', optional
    The image's layout: 'F' column-major with the planes last, the layout
    of the Octave and MATLAB module; 'C' NumPy's own, (rows, cols, D) with
    each pixel's planes together, as scikit-image, OpenCV and PIL hold
    images. Either is painted directly, never transposed afterwards.
outline : bool, optional
    Paint only each spot's outline: the pixels of its painted set that have
    a 4-neighbour (above, below, left or right) outside the set, a
    neighbour beyond the image judged by the same rule, so that a spot the
    image edge cuts has no outline along that edge. The same spots, colours
    and paint order.

Returns
-------
image : ndarray of dtype, shape (rows, cols, D), in the order asked for
    D is R, or 3 when R = 1. ``image[r, c, k]`` is plane k of the pixel at
    0-based row r, column c. It is returned as painted, never copied or
    transposed. Every element is painted. By default it is float64 in
    Fortran order (``image.flags.f_contiguous``), the layout the module's
    threads paint fastest; ``order='C'`` gives NumPy's own.

Raises
------
TypeError
    An argument is not numbers ("Type mismatch: <mvec> should be
    numeric.") or is complex ("... should be real.": pass ``z.real``).
    Wrong argument counts and names raise Python's own TypeError.
    A dtype the painter does not write: "Type mismatch: <dtype> should be
    of dtype float64, float32, uint8, uint16, int32 or bool."
ValueError
    An argument has the wrong shape: "Type mismatch: <mvec> should be
    proper size.", "... should be 2D.", "Type mismatch: <rows> should be
    scalar.", "Type mismatch: <bkgr> should be 3x1." (mvec must have 6 rows,
    pvec N columns, bkgr R values or one); or an image extent is too large:
    "Error: <rows> should be at most 2147483647."; or a colour the dtype
    cannot hold: "Type mismatch: <pvec> should hold whole numbers from 0
    to 255 for uint8, not 300."; or an order other than 'F' and 'C'.
MemoryError
    The image cannot be allocated (NumPy's message, or "buffer_new: Failed
    to allocate RxCxDx8 bytes." for a size beyond any machine), or the
    painter's own working memory cannot: "Error: not enough memory to
    paint N spots."

Notes
-----
The arguments are read as float64 arrays in Fortran order. One that is
such an array already is read in place: a Fortran-ordered float64 array,
a C-ordered float64 (N, 6) table passed as ``table.T``, any 1-D or single
row or column float64 array. Anything else is converted once, into a
copy: lists, C-ordered 2-D arrays, other float, integer or bool dtypes,
non-native byte order, strided views.

The GIL is released while the image is painted, so several threads can
paint frames at once. The input arrays are read during the call: do not
change them from another thread meanwhile.

Every dtype and order is painted directly in its layout, along its rows
when they lie nearest in memory, along its columns otherwise. Each call
paints on one thread per CPU the process may use (fewer for small images
and few spots). Its worker threads stay parked between calls, using no
processor; a forked child starts its own. The environment variable
SPOT_PAINT_THREADS sets the count (1: one thread), else the first value of
OMP_NUM_THREADS; a value that is not a positive integer is ignored. Either
is read at every call, so a change to os.environ takes effect at the next
one. Set SPOT_PAINT_THREADS
to 1 where several processes or threads paint at once; Dask's worker
processes start with OMP_NUM_THREADS=1 already. The image is the same, bit
for bit, at every thread count.

Unlike the Octave module, paint never prints: it raises, and the result is
always returned (there is no call without an output). B(r, c, k) in Octave
is ``image[r - 1, c - 1, k - 1]`` here.

Examples
--------
>>> import numpy as np
>>> import spot_paint
>>> mvec = np.array([[0.0], [5], [5], [4], [0], [1]])  # x = 5, y = 5
>>> image = spot_paint.paint(mvec, [[1], [0], [0]], 10, 10)
>>> image.shape, image.dtype, image.flags.f_contiguous
((10, 10, 3), dtype('float64'), True)
>>> image[4, 4]                  # row y - 1, column x - 1: the centre, red
array([1., 0., 0.])
>>> image[0, 0]                  # the default background
array([0., 1., 0.])
>>> int(image[:, :, 0].sum())    # (x - 5)^2 + 4 (y - 5)^2 < 16
21

A grey call widens to three planes; a table of spots, one per row, is
passed transposed:

>>> table = np.array([[0, 3, 2, 1, 0, 1], [0, 8, 5, 4, 1, 2]], dtype=float)
>>> grey = spot_paint.paint(table.T, [[0.5, 0.25]], 6, 9, bkgr=1.0)
>>> grey.shape
(6, 9, 3)
>>> grey[1, 2], grey[4, 7], grey[0, 8]
(array([0.5, 0.5, 0.5]), array([0.25, 0.25, 0.25]), array([1., 1., 1.]))

An 8-bit C-ordered image, as OpenCV and PIL hold them, and an outline:

>>> rgb = spot_paint.paint(mvec, [[255], [0], [0]], 10, 10, bkgr=0, dtype=np.uint8, order="C")
>>> rgb.dtype, rgb.flags.c_contiguous, rgb[4, 4], rgb[0, 0]
(dtype('uint8'), True, array([255,   0,   0], dtype=uint8), array([0, 0, 0], dtype=uint8))
>>> ring = spot_paint.paint(mvec, [[1]], 10, 10, bkgr=0, outline=True)
>>> int(ring[:, :, 0].sum())      # rows y = 4 and 6 whole, y = 5 at its two ends
16
>>> ring[4, 4, 0], ring[4, 1, 0], ring[3, 4, 0]
(0.0, 1.0, 1.0)
)doc";

// The method table keeps a pointer to this array, not a copy, so it needs static storage, which a
// namespace-scope const array has. Errors come in the order the code checks: image first, then
// mvec, pvec and its row count, and last the colour values, all before the painter runs. Overlap
// with image is judged by byte ranges, so an interleaved array that shares no element is copied
// too. In the example photo[:, :, 1] is a 10 x 10 view stepping 30 bytes a row and 3 a column; the
// outline sets 7 at [4, 1], where dx = -3, and leaves the centre [4, 4] alone.
const char paint_into_doc[] = R"doc(paint_into($module, /, image, mvec, pvec, *, outline=False)
--

Paint elliptical spots into an existing image, in place.

The same spots, rule, paint order and colours as paint, painted into
``image`` where it lies, with no copy: the pixels no spot paints keep what
they hold. ``image`` is a writeable NumPy array of float64, float32,
uint8, uint16, int32 or bool, of shape (rows, cols) (grey) or (rows, cols,
D), in any layout: C-ordered, Fortran-ordered, or any strided view (a
slice, a reversed axis, one plane of a larger array). Its rows and columns
are the image's: ``image[r, c]`` has its centre at x = c + 1, y = r + 1.

Parameters
----------
image : ndarray, 2-D or 3-D
    The image to paint into; returned, painted.
mvec : array_like, shape (6, N)
    The spots, as for paint.
pvec : array_like, shape (R, N)
    The colours, as for paint, with R = D (one value a plane) or R = 1
    (one value on every plane; a 2-D image has D = 1). For an integer or
    bool image each value must be a whole number within the dtype's range
    (0 or 1 for bool); float32 takes the nearest float32, as NumPy's cast.
outline : bool, optional
    Paint only each spot's outline: the pixels of its painted set that have
    a 4-neighbour outside the set, a neighbour beyond the image judged by
    the same rule.

Returns
-------
image : ndarray
    The same array, painted.

Raises
------
TypeError
    ``image`` is not a NumPy array ("Type mismatch: <image> should be a
    NumPy array.") or of another dtype ("... should be of dtype float64,
    float32, uint8, uint16, int32 or bool."); mvec or pvec not numbers, as
    for paint.
ValueError
    ``image`` is read-only ("... should be writeable."), neither 2-D nor
    3-D ("... should be 2D or 3D."), unaligned ("... should be aligned.")
    or has an extent above 2147483647; mvec or pvec has the wrong shape
    ("Type mismatch: <pvec> should be 1x5 or 3x5."); or a colour the dtype
    cannot hold ("Type mismatch: <pvec> should hold whole numbers from 0 to
    255 for uint8, not 300."). Nothing is painted then.
MemoryError
    "Error: not enough memory to paint N spots."; nothing is painted then.

Notes
-----
The GIL is released while painting, on threads as paint's (an image whose
elements are not all distinct, such as a broadcast view, on the calling
thread alone). Arrays of spots or colours that share memory with ``image``
are copied first.

Examples
--------
>>> import numpy as np
>>> import spot_paint
>>> photo = np.full((10, 10, 3), 50, dtype=np.uint8)   # C-ordered, as OpenCV holds it
>>> mvec = np.array([[0.0], [5], [5], [4], [0], [1]])
>>> _ = spot_paint.paint_into(photo, mvec, [[255], [0], [0]])
>>> photo[4, 4], photo[0, 0]
(array([255,   0,   0], dtype=uint8), array([50, 50, 50], dtype=uint8))
>>> _ = spot_paint.paint_into(photo[:, :, 1], mvec, [[7]], outline=True)   # one plane, a strided view
>>> photo[4, 1], photo[4, 4]                           # the outline's end, and inside it
(array([255,   7,   0], dtype=uint8), array([255,   0,   0], dtype=uint8))
)doc";

// The signature has no pvec, bkgr, dtype, order or outline because paint_flags, which serves both
// labels and mask, parses just mvec, rows and cols; a keyword added there reaches both functions,
// so both docstrings must follow. For labels it hands the painter no colours, and the background
// is 0, which is why labels count from 1. In the example spot 0 covers dx^2 + dy^2 < 8 about (3,
// 3): at y = 1 that leaves dx^2 < 4, columns 1 to 3. Spot 1 covers dx^2 + dy^2 < 4 about (7, 3),
// so at y = 3 column 8 (dx = 2) lies exactly on its ellipse and stays 0.
const char labels_doc[] = R"doc(labels($module, /, mvec, rows, cols)
--

Paint elliptical spots as labels into a new int32 image.

Each pixel holds 1 + the index of the spot on top there (the column of
mvec, counted from 0), and 0 where no spot paints: the same pixels and
paint order as paint, so that ``skimage.measure.regionprops(labels(...))``
finds the spots again.

Parameters
----------
mvec : array_like, shape (6, N)
    The spots, as for paint.
rows, cols : int or float
    The image size, as for paint.

Returns
-------
labels : ndarray of int32, shape (rows, cols), C-ordered

Raises
------
TypeError, ValueError, MemoryError
    As paint, for mvec, rows and cols.

Examples
--------
>>> import numpy as np
>>> import spot_paint
>>> mvec = np.array([[0.0, 0], [3, 7], [3, 3], [2, 1], [0, 0], [2, 1]])
>>> spot_paint.labels(mvec, 5, 9)
array([[0, 1, 1, 1, 0, 0, 0, 0, 0],
       [1, 1, 1, 1, 1, 2, 2, 2, 0],
       [1, 1, 1, 1, 1, 2, 2, 2, 0],
       [1, 1, 1, 1, 1, 2, 2, 2, 0],
       [0, 1, 1, 1, 0, 0, 0, 0, 0]], dtype=int32)
)doc";

// A mask is painted as a one-value image: paint_flags gives the painter the single colour 1 over a
// background of 0 in a bool array, so where spots overlap it makes no difference which one is on
// top. The example shows the strict rule at its edge: the spot at (3, 2) covers dx^2 + dy^2 < 4,
// so rows y = 1 to 3 get columns 1 to 3, while (3, 4) and (1, 2), each at a squared distance of
// exactly 4, stay False. The raw string ends only at a closing parenthesis followed by doc and a
// quote, so quotes and brackets in the text need no escaping.
const char mask_doc[] = R"doc(mask($module, /, mvec, rows, cols)
--

Paint elliptical spots into a new bool mask: their union.

True where any spot paints, by the rule of paint, False elsewhere.

Parameters
----------
mvec : array_like, shape (6, N)
    The spots, as for paint.
rows, cols : int or float
    The image size, as for paint.

Returns
-------
mask : ndarray of bool, shape (rows, cols), C-ordered

Raises
------
TypeError, ValueError, MemoryError
    As paint, for mvec, rows and cols.

Examples
--------
>>> import numpy as np
>>> import spot_paint
>>> m = spot_paint.mask(np.array([[0.0], [3], [2], [1], [0], [1]]), 4, 5)
>>> m.astype(int)                  # (x - 3)^2 + (y - 2)^2 < 4
array([[0, 1, 1, 1, 0],
       [0, 1, 1, 1, 0],
       [0, 1, 1, 1, 0],
       [0, 0, 0, 0, 0]])
)doc";
