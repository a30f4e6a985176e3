"""Spot tables from image measurements.

NumPy and scikit-image give centroids and covariances as 0-based (row, col);
paint takes 1-based (x, y) with x along columns. These functions make the
shift and the swap in one place.
"""
from typing import Optional, Sequence

import numpy as np
from numpy.typing import ArrayLike, NDArray


def spots_from_moments(centroids: ArrayLike, covariances: ArrayLike, areas: Optional[ArrayLike] = None,
                       spread: float = 0.0) -> NDArray[np.float64]:
    """Spot columns for paint from 0-based (row, col) centroids and covariances.

    Parameters
    ----------
    centroids : array_like, shape (N, 2)
        Spot centres as (row, col), 0-based: the centre of pixel
        ``image[r, c]`` is (r, c), as ``regionprops(...).centroid`` and
        ``scipy.ndimage.center_of_mass`` give them.
    covariances : array_like, shape (N, 2, 2)
        Each spot's covariance in (row, col) order:
        [[var_row, cov_row_col], [cov_row_col, var_col]], in pixels squared.
    areas : array_like, shape (N,), optional
        Written into the area row, which paint does not read; 0 by default.
    spread : float, optional
        Added to both variances. 1/12 counts each pixel as a unit square
        rather than a point at its centre, so that a blob one pixel wide
        (whose point variance across it is 0) still paints.

    Returns
    -------
    mvec : ndarray of float64, shape (6, N), in Fortran order
        [area; x; y; cxx; cxy; cyy] with x = col + 1, y = row + 1,
        cxx = var_col, cxy = cov_row_col, cyy = var_row.

    Examples
    --------
    >>> import numpy as np
    >>> import spot_paint
    >>> mvec = spot_paint.spots_from_moments([[2.0, 6.0]], [[[1.0, 0.5], [0.5, 4.0]]])
    >>> mvec[:, 0]                     # x = col + 1, y = row + 1, cxx = var_col
    array([0. , 7. , 3. , 4. , 0.5, 1. ])
    >>> image = spot_paint.paint(mvec, [[1.0]], 5, 12)
    >>> image[2, 6, 0]                 # the pixel at row 2, col 6 is painted
    1.0
    """
    centroids = np.asarray(centroids, dtype=float)
    covariances = np.asarray(covariances, dtype=float)
    if centroids.ndim != 2 or centroids.shape[1] != 2:
        raise ValueError("spots_from_moments: centroids should be N x 2 (row, col).")
    n = centroids.shape[0]
    if covariances.shape != (n, 2, 2):
        raise ValueError("spots_from_moments: covariances should be N x 2 x 2, one per centroid.")
    mvec = np.empty((6, n), order="F")
    mvec[0] = 0 if areas is None else np.broadcast_to(np.asarray(areas, dtype=float), (n,))
    mvec[1] = centroids[:, 1] + 1
    mvec[2] = centroids[:, 0] + 1
    mvec[3] = covariances[:, 1, 1] + spread
    mvec[4] = covariances[:, 0, 1]
    mvec[5] = covariances[:, 0, 0] + spread
    return mvec


def spots_from_regionprops(regions: Sequence, spread: float = 1 / 12) -> NDArray[np.float64]:
    """Spot columns for paint from scikit-image regions, one per region.

    Takes each region's centroid, its second central moments (the covariance
    of its pixel centres) and its area, as ``skimage.measure.regionprops``
    measures them on a 2-D label image, and converts them with
    spots_from_moments: the painted ellipse of a region has the region's
    centre and second moments.

    Parameters
    ----------
    regions : sequence of skimage.measure RegionProperties
        The result of ``regionprops(labels)`` or any selection of it.
    spread : float, optional
        Added to both variances; 1/12 by default. A region's pixels are unit
        squares, not points: the second moment of a unit square about its
        centre is 1/12 along each axis, so the moments of the region as an
        area are those of its pixel centres plus 1/12. With them a region one
        pixel wide (a single pixel, a 1 x 7 line, whose pixel centres have no
        variance across it) still paints; 0 takes the moments of the pixel
        centres alone, as ``regionprops`` reports them.

    Returns
    -------
    mvec : ndarray of float64, shape (6, N), in Fortran order
        [area; x; y; cxx; cxy; cyy], 1-based, x along columns.

    Examples
    --------
    >>> import numpy as np
    >>> from skimage.measure import label, regionprops
    >>> import spot_paint
    >>> blobs = np.zeros((8, 12), dtype=bool)
    >>> blobs[1:4, 2:9] = True                      # 3 x 7 pixels
    >>> mvec = spot_paint.spots_from_regionprops(regionprops(label(blobs)))
    >>> mvec[:, 0].tolist()                         # centre x = 6, y = 3
    [21.0, 6.0, 3.0, 4.083333333333333, 0.0, 0.75]
    >>> image = spot_paint.paint(mvec, [[1.0]], 8, 12, bkgr=0.0)
    >>> int(image[:, :, 0].sum())                   # the painted ellipse
    23
    >>> dot = spot_paint.spots_from_regionprops(regionprops(label(np.eye(3, dtype=bool)[:1])))
    >>> int(spot_paint.paint(dot, [[1.0]], 3, 3, bkgr=0.0)[:, :, 0].sum())   # one pixel paints itself
    1
    """
    regions = list(regions)
    centroids = np.empty((len(regions), 2))
    covariances = np.empty((len(regions), 2, 2))
    areas = np.empty(len(regions))
    for k, region in enumerate(regions):
        if len(region.centroid) != 2:
            raise ValueError("spots_from_regionprops: regions of a 2-D label image only.")
        mu = region.moments_central
        # mu[i, j] sums (row - row0)^i (col - col0)^j over the pixels.
        covariances[k] = np.array([[mu[2, 0], mu[1, 1]], [mu[1, 1], mu[0, 2]]]) / mu[0, 0]
        centroids[k] = region.centroid
        areas[k] = region.area
    return spots_from_moments(centroids, covariances, areas, spread)
