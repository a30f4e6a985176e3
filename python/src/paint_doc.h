// The docstring of spot_paint.paint, which help() shows. Its first lines are
// the signature Python's inspect module reads. Its examples run in the tests.
#pragma once

const char paint_doc[] = R"doc(paint($module, /, mvec, pvec, rows, cols, bkgr=None)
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
bkgr : array_like, shape (R,) or (R, 1), optional
    The background colour; for a grey call a single grey level. By default
    green: 1 on the second plane, 0 on every other (R = 2 gives [0, 1]).

Returns
-------
image : ndarray of float64, shape (rows, cols, D), in Fortran order
    D is R, or 3 when R = 1. ``image[r, c, k]`` is plane k of the pixel at
    0-based row r, column c. The array is column-major with the planes last
    (``image.flags.f_contiguous``), the layout the painter writes: it is
    returned as painted, never copied or transposed. Every element is
    painted. ``numpy.ascontiguousarray(image)`` makes a C-ordered copy.

Raises
------
TypeError
    An argument is not numbers ("Type mismatch: <mvec> should be
    numeric.") or is complex ("... should be real.": pass ``z.real``).
    Wrong argument counts and names raise Python's own TypeError.
ValueError
    An argument has the wrong shape: "Type mismatch: <mvec> should be
    proper size.", "... should be 2D.", "Type mismatch: <rows> should be
    scalar.", "Type mismatch: <bkgr> should be 3x1." (mvec must have 6 rows,
    pvec N columns, bkgr R values); or an image extent is too large:
    "Error: <rows> should be at most 2147483647."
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

Each call paints on one thread per CPU the process may use (fewer for
small images and few spots). Its worker threads stay parked between calls,
using no processor; a forked child starts its own. The environment
variable SPOT_PAINT_THREADS sets the count
(1: one thread), else the first value of OMP_NUM_THREADS; a value that is
not a positive integer is ignored. Either is read at every call, so a
change to os.environ takes effect at the next one. Set SPOT_PAINT_THREADS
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
)doc";
