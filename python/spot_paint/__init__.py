"""Paint elliptical spots into NumPy images.

paint(mvec, pvec, rows, cols, bkgr=None) paints N spots, each a filled
two-sigma ellipse in flat colour, largest first, into a new image of shape
(rows, cols, D): float64 in Fortran order by default, any of float64,
float32, uint8, uint16, int32 and bool in C or Fortran order (dtype=,
order=), filled or outlined (outline=True); the same numbers give the same
image, bit for bit, as the GNU Octave and MATLAB module spot_paint.
paint_into paints into an existing array in place, in any layout; labels
and mask paint an int32 label image and a bool mask.

spots_from_moments and spots_from_regionprops turn 0-based (row, col)
centroids and covariances, or scikit-image regions, into paint's columns.
paint_stack paints a stack of frames, one spot table each, with Dask.
"""
from importlib.metadata import PackageNotFoundError, version as _version

from spot_paint._paint import labels, mask, paint, paint_into
from spot_paint.spots import spots_from_moments, spots_from_regionprops
from spot_paint.stack import paint_stack

try:
    __version__ = _version(__name__)
except PackageNotFoundError:
    # Imported from a build tree rather than installed.
    __version__ = "unknown"

__all__ = ["paint", "paint_into", "labels", "mask", "spots_from_moments", "spots_from_regionprops",
           "paint_stack"]
