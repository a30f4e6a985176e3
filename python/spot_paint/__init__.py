"""Paint elliptical spots into NumPy images.

paint(mvec, pvec, rows, cols, bkgr=None) paints N spots, each a filled
two-sigma ellipse in flat colour, largest first, into a new float64 image of
shape (rows, cols, D) in Fortran order; the same numbers give the same image,
bit for bit, as the GNU Octave and MATLAB module spot_paint.

spots_from_moments and spots_from_regionprops turn 0-based (row, col)
centroids and covariances, or scikit-image regions, into paint's columns.
paint_stack paints a stack of frames, one spot table each, with Dask.
"""
from importlib.metadata import PackageNotFoundError, version as _version

from spot_paint._paint import paint
from spot_paint.spots import spots_from_moments, spots_from_regionprops
from spot_paint.stack import paint_stack

try:
    __version__ = _version(__name__)
except PackageNotFoundError:
    # Imported from a build tree rather than installed.
    __version__ = "unknown"

__all__ = ["paint", "spots_from_moments", "spots_from_regionprops", "paint_stack"]
