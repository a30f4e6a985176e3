"""Frame stacks with Dask: on a local cluster of two worker processes, every
frame is the image a direct call paints."""
import numpy as np
import pytest

import spot_paint
from cases import random_scene

distributed = pytest.importorskip("distributed")


def frames(count, colour_rows):
    return [random_scene(100 + f, 400, 90, 70, colour_rows, sigmas=(0.5, 5.0)) for f in range(count)]


def test_each_frame_painted_on_the_cluster_is_the_direct_call():
    tables = frames(6, 3)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        stack = spot_paint.paint_stack(tables, 90, 70, bkgr=[0.1, 0.2, 0.3]).persist()
        distributed.wait(stack)
        # The frames were painted in both worker processes.
        assert len([w for w, keys in client.has_what().items() if keys]) == 2
        painted = stack.compute()
    assert painted.shape == (6, 90, 70, 3)
    for f, (mvec, pvec) in enumerate(tables):
        direct = spot_paint.paint(mvec, pvec, 90, 70, [0.1, 0.2, 0.3])
        assert painted[f].tobytes() == np.ascontiguousarray(direct).tobytes(), f


def test_tables_are_checked_before_anything_is_painted():
    good = frames(2, 1)
    with pytest.raises(ValueError, match=r"^paint_stack: frame 2: Type mismatch: <pvec> should be proper size\.$"):
        spot_paint.paint_stack(good + [(good[0][0], np.zeros((1, 3)))], 90, 70)
    with pytest.raises(TypeError, match=r"^paint_stack: frame 1: Type mismatch: <mvec> should be numeric\.$"):
        spot_paint.paint_stack([good[0], ("spots", good[1][1])], 90, 70)
    with pytest.raises(ValueError, match="^paint_stack: frame 2 has 2 colour planes, frame 0 has 3"):
        spot_paint.paint_stack(good + frames(1, 2), 90, 70)
    with pytest.raises(ValueError, match=r"^Error: <cols> should be at most 2147483647\.$"):
        spot_paint.paint_stack(good, 90, 3e9)
    with pytest.raises(ValueError, match="no spot tables"):
        spot_paint.paint_stack([], 90, 70)
    # Grey frames widen to three planes; sizes truncate as paint's do.
    assert spot_paint.paint_stack(good, 90.7, 70.2).shape == (2, 90, 70, 3)
