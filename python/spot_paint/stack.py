"""Stacks of frames painted with Dask, one task per frame."""
from typing import Optional, Sequence, Tuple

import numpy as np
from numpy.typing import ArrayLike

from spot_paint._paint import paint


def paint_stack(tables: Sequence[Tuple[ArrayLike, ArrayLike]], rows: ArrayLike, cols: ArrayLike,
                bkgr: Optional[ArrayLike] = None):
    """A Dask array of frames, frame f painted from the f-th spot table.

    Every frame is one task, ``paint(mvec, pvec, rows, cols, bkgr)``, run
    wherever Dask's scheduler puts it: threads of this process by default
    (paint releases the GIL, so they paint in parallel), or the workers of a
    ``distributed`` cluster once a ``distributed.Client`` is connected to it.
    Nothing is painted until the array, or a part of it, is computed.

    Parameters
    ----------
    tables : sequence of (mvec, pvec)
        One spot table per frame, as paint takes them: mvec 6 x N_f, pvec
        R x N_f; at least one. Every frame must have the same depth (R, or
        3 when R = 1). Each table is checked at once, as paint checks it: a
        bad one raises paint's exception with its text led by
        "paint_stack: frame F: ", F the table's 0-based index.
    rows, cols : int or float
        The size of every frame, read as paint reads it.
    bkgr : array_like, optional
        The background of every frame, as paint takes it.

    Returns
    -------
    stack : dask.array.Array of float64, shape (F, rows, cols, D)
        ``stack[f]`` is frame f, one chunk per frame.

    Notes
    -----
    On a cluster, install spot_paint on every worker (the same wheel), then
    connect before computing::

        from distributed import Client
        client = Client("tcp://scheduler-host:8786")
        frames = paint_stack(tables, 2048, 2048).compute()

    The spot tables travel with the tasks. Frames that are stored rather
    than gathered, e.g. ``stack.to_zarr(...)`` or ``stack.map_blocks(...)``
    reductions, never pass through the client.

    Examples
    --------
    >>> import numpy as np
    >>> import spot_paint
    >>> tables = [(np.array([[0, x, 4, 2, 0, 2]], dtype=float).T, [[1.0]]) for x in (3, 6, 9)]
    >>> stack = spot_paint.paint_stack(tables, 8, 12, bkgr=0.0)
    >>> stack.shape, stack.chunksize
    ((3, 8, 12, 3), (1, 8, 12, 3))
    >>> frames = stack.compute()
    >>> [np.flatnonzero(frame[3, :, 0]).mean() + 1 for frame in frames]   # each spot's x
    [3.0, 6.0, 9.0]
    """
    import dask
    import dask.array as da

    tables = list(tables)
    if not tables:
        raise ValueError("paint_stack: no spot tables, so no frames.")
    # Each table is checked here, by painting it into an image without
    # columns, so that bad input fails now in paint's words, led by the frame
    # it is in, and the frames' shape is the one paint gives.
    depths = []
    for f, table in enumerate(tables):
        try:
            mvec, pvec = table
            depths.append(paint(mvec, pvec, 0, 0, bkgr).shape[2])
        except (TypeError, ValueError) as error:
            raise type(error)(f"paint_stack: frame {f}: {error}") from error
        if depths[f] != depths[0]:
            raise ValueError(f"paint_stack: frame {f} has {depths[f]} colour planes, frame 0 has "
                             f"{depths[0]}: every frame must have the same number.")
    size = (paint(np.zeros((6, 0)), np.zeros((0, 0)), rows, 0).shape[0],
            paint(np.zeros((6, 0)), np.zeros((0, 0)), 0, cols).shape[1], depths[0])
    painted = dask.delayed(paint, pure=True)
    return da.stack([da.from_delayed(painted(mvec, pvec, rows, cols, bkgr), shape=size, dtype=np.float64)
                     for mvec, pvec in tables])
