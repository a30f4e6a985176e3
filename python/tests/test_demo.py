"""The demos run as make demo runs them: the Python one writes its picture,
and the Octave and Python ones find the same spots in the photograph."""
import os
import pathlib
import shutil
import subprocess
import sys

import matplotlib.image
import numpy as np
import pytest

DEMOS = pathlib.Path(__file__).resolve().parents[2] / "demo"
pytestmark = pytest.mark.skipif(not DEMOS.exists(), reason="the demos are not beside these tests")


def found(stdout):
    return int(stdout.split("Found ")[1].split()[0])


def read_spots(path):
    """A demo's spot table, one spot a row (area, x, y, cxx, cxy, cyy), in
    the order of their centres: the demos label blobs in different orders."""
    spots = np.loadtxt(path, ndmin=2)
    key = np.round(spots[:, :3], 6)
    return spots[np.lexsort((key[:, 0], key[:, 2], key[:, 1]))]


@pytest.fixture(scope="module")
def python_demo(tmp_path_factory):
    out = tmp_path_factory.mktemp("python-demo")
    run = subprocess.run([sys.executable, str(DEMOS / "spot_paint_demo.py"), str(out)],
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    return run.stdout, out / "demo"


def test_demo_paints_the_deep_field_side_by_side(python_demo):
    stdout, out = python_demo
    assert 1000 < found(stdout) < 1400
    picture = matplotlib.image.imread(out / "spot_paint_demo_python.png")
    # Two 1000-pixel-wide panels.
    assert picture.shape[1] == 2000 and picture.shape[0] > 872
    # The outlines over the photograph, at its size, in lime (51, 255, 102)
    # where no photograph pixel is.
    over = np.round(255 * matplotlib.image.imread(out / "spot_paint_outlines_python.png")[:, :, :3])
    assert over.shape == (872, 1000, 3)
    lime = np.all(over == [51, 255, 102], axis=2)
    assert 5000 < np.count_nonzero(lime) < 100000


def test_octave_and_python_demos_find_the_same_spots(python_demo, tmp_path):
    build = os.environ.get("SPOT_PAINT_OCTAVE_BUILD")
    if not build:
        pytest.skip("SPOT_PAINT_OCTAVE_BUILD is not set: no Octave module to run the Octave demo")
    octave_cli = shutil.which("octave-cli")
    assert octave_cli, "octave-cli is not installed"
    # The Octave demo writes beside the module it loads: a scratch folder that
    # links to the build's module keeps the build's own demo output as it is.
    for module in ("spot_paint", "spot_outline"):
        for name in (module + ".mex", module + ".m"):
            (tmp_path / name).symlink_to(pathlib.Path(build).resolve() / name)
    run = subprocess.run([octave_cli, "--no-gui", "--norc", "--quiet", str(DEMOS / "spot_paint_demo.m"),
                          str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr

    stdout, out = python_demo
    octave = read_spots(tmp_path / "demo" / "spot_paint_demo_spots.txt")
    python = read_spots(out / "spot_paint_demo_python_spots.txt")
    assert found(run.stdout) == len(octave) and found(stdout) == len(python)
    assert len(python) == len(octave)
    np.testing.assert_array_equal(python[:, 0], octave[:, 0])
    # The same pixels' moments, summed in another order.
    np.testing.assert_allclose(python[:, 1:], octave[:, 1:], rtol=0, atol=1e-9)
