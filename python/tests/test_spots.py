"""Spot tables from scikit-image regions: the painted ellipse of a region has
the region's own centre and shape."""
import math
import pathlib

import numpy as np
import pytest
from skimage.measure import label, regionprops

import spot_paint

HUBBLE = pathlib.Path(__file__).resolve().parents[2] / "demo" / "data" / "hubble_deep_field.jpg"


def ellipse_labels(rows, cols, blobs):
    """A label image of filled ellipses (row0, col0, semi-axis a, semi-axis
    b, angle of a from the column axis), pixel centres at integer (row, col)."""
    r, c = np.mgrid[0:rows, 0:cols]
    labels = np.zeros((rows, cols), dtype=int)
    for k, (row0, col0, a, b, angle) in enumerate(blobs, start=1):
        u = (c - col0) * math.cos(angle) + (r - row0) * math.sin(angle)
        v = -(c - col0) * math.sin(angle) + (r - row0) * math.cos(angle)
        labels[(u / a) ** 2 + (v / b) ** 2 < 1] = k
    return labels


BLOBS = [(12.3, 20.8, 9, 3, 0.0), (30.0, 60.5, 14, 4, 0.6), (45.6, 25.2, 6, 6, 0.0),
         (20.0, 95.0, 12, 2.5, 1.4), (50.0, 80.0, 8, 3.5, -0.9)]


def test_painting_the_regions_gives_back_the_blobs():
    # A filled ellipse's two-sigma ellipse is itself: painting the regions'
    # moments redraws the blobs. The image is wide and the blobs elongated
    # and rotated, so a swapped axis or a missed 1-based shift shows.
    labels = ellipse_labels(64, 112, BLOBS)
    regions = regionprops(labels)
    mvec = spot_paint.spots_from_regionprops(regions, spread=1 / 12)
    assert mvec.shape == (6, len(BLOBS)) and mvec.flags.f_contiguous
    pvec = np.array([[r.label for r in regions]], dtype=float)
    painted = spot_paint.paint(mvec, pvec, 64, 112, bkgr=0.0)[:, :, 0]
    for region in regions:
        blob = labels == region.label
        drawn = painted == region.label
        assert (blob & drawn).sum() / (blob | drawn).sum() > 0.9, region.label
    assert mvec[0].tolist() == [r.area for r in regions]


def test_moments_agree_with_the_pixel_coordinates_and_the_inertia_tensor():
    labels = ellipse_labels(64, 112, BLOBS)
    regions = regionprops(labels)
    # The moments of the pixel centres, as regionprops reports them.
    mvec = spot_paint.spots_from_regionprops(regions, spread=0)
    for k, region in enumerate(regions):
        rows, cols = np.nonzero(labels == region.label)
        assert mvec[1, k] == pytest.approx(cols.mean() + 1)
        assert mvec[2, k] == pytest.approx(rows.mean() + 1)
        cov = np.cov(np.vstack([cols, rows]), bias=True)   # (x, y) order
        assert mvec[3:, k] == pytest.approx([cov[0, 0], cov[0, 1], cov[1, 1]])
        # The inertia tensor of a 2-D region is [[var_col, -cov], [-cov, var_row]].
        t = region.inertia_tensor
        assert mvec[3:, k] == pytest.approx([t[0, 0], -t[0, 1], t[1, 1]])


def test_spread_and_empty_selections():
    labels = np.zeros((5, 9), dtype=int)
    labels[2, 1:8] = 1                    # one pixel high: no spread across it
    (region,) = regionprops(labels)
    flat = spot_paint.spots_from_regionprops([region], spread=0)
    assert flat[5, 0] == 0 and spot_paint.paint(flat, [[1.0]], 5, 9, bkgr=0.0).sum() == 0
    mvec = spot_paint.spots_from_regionprops([region])
    assert mvec[5, 0] == 1 / 12 and mvec[3, 0] == 4 + 1 / 12
    painted = spot_paint.paint(mvec, [[1.0]], 5, 9, bkgr=0.0)[:, :, 0]
    # Its own row only; the variance of 7 unit squares in a row reaches
    # 2 sqrt(49 / 12) > 4 pixels from the centre.
    assert painted[2].tolist() == [1] * 9 and painted.sum() == 9
    assert spot_paint.spots_from_regionprops([]).shape == (6, 0)
    # By default one pixel alone paints itself, and a column one pixel wide
    # its own column.
    labels = np.zeros((7, 5), dtype=int)
    labels[3, 2] = 1
    labels[1:6, 4] = 2
    mvec = spot_paint.spots_from_regionprops(regionprops(labels))
    for k in range(2):
        painted = spot_paint.paint(mvec[:, k:k + 1], [[1.0]], 7, 5, bkgr=0.0)[:, :, 0]
        assert (painted == (labels == k + 1)).all(), k


def test_version_is_the_package_version():
    from importlib.metadata import version
    assert spot_paint.__version__ == version("spot_paint") != "unknown"


def test_moments_checks_its_shapes():
    with pytest.raises(ValueError, match="centroids should be N x 2"):
        spot_paint.spots_from_moments(np.zeros((3, 3)), np.zeros((3, 2, 2)))
    with pytest.raises(ValueError, match="covariances should be N x 2 x 2"):
        spot_paint.spots_from_moments(np.zeros((3, 2)), np.zeros((2, 2, 2)))
    with pytest.raises(ValueError, match="2-D label image"):
        spot_paint.spots_from_regionprops(regionprops(np.ones((2, 2, 2), dtype=int)))


@pytest.mark.skipif(not HUBBLE.exists(), reason="the demo photograph is not beside these tests")
def test_hubble_deep_field_blobs_are_painted_where_they_are():
    from skimage.io import imread
    from skimage.morphology import remove_small_objects

    grey = imread(HUBBLE).astype(float).mean(axis=2) / 255
    sky = np.median(grey)
    spread = np.median(np.abs(grey - sky))
    labels = label(remove_small_objects(grey > sky + 12 * spread, 4), connectivity=2)
    regions = regionprops(labels)
    assert len(regions) > 500
    mvec = spot_paint.spots_from_regionprops(regions, spread=1 / 12)
    pvec = np.array([[r.label for r in regions]], dtype=float)
    painted = spot_paint.paint(mvec, pvec, *grey.shape, bkgr=0.0)[:, :, 0]
    # Most blob pixels are painted, and most with their own blob's label
    # (overlaps go to the smaller spot, irregular blobs are not ellipses).
    blobs = labels > 0
    assert (painted[blobs] > 0).mean() > 0.8
    assert (painted[blobs] == labels[blobs]).mean() > 0.7
    # The pixel at a spot's centre shows that spot or one painted after it,
    # of no larger ellipse (for spots wide enough to hold that pixel).
    key = dict(zip(pvec[0], np.sqrt(mvec[3] * mvec[5] - mvec[4] ** 2)))
    wide = 0
    for k, region in enumerate(regions):
        if min(mvec[3, k], mvec[5, k]) >= 1:
            r, c = (int(round(v)) for v in region.centroid)
            assert painted[r, c] > 0 and key[painted[r, c]] <= key[region.label]
            wide += 1
    assert wide > 100
