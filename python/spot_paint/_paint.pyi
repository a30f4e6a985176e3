# Types of the native half of spot_paint (see each function's docstring).
from typing import Literal, Optional

import numpy as np
from numpy.typing import ArrayLike, DTypeLike, NDArray

def paint(
    mvec: ArrayLike,
    pvec: ArrayLike,
    rows: ArrayLike,
    cols: ArrayLike,
    bkgr: Optional[ArrayLike] = None,
    *,
    dtype: DTypeLike = "float64",
    order: Literal["F", "C"] = "F",
    outline: bool = False,
) -> np.ndarray: ...
def paint_into(image: np.ndarray, mvec: ArrayLike, pvec: ArrayLike, *, outline: bool = False) -> np.ndarray: ...
def labels(mvec: ArrayLike, rows: ArrayLike, cols: ArrayLike) -> NDArray[np.int32]: ...
def mask(mvec: ArrayLike, rows: ArrayLike, cols: ArrayLike) -> NDArray[np.bool_]: ...
