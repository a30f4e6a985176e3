"""The Python demo runs as make demo runs it and writes its picture."""
import pathlib
import subprocess
import sys

import matplotlib.image
import pytest

DEMO = pathlib.Path(__file__).resolve().parents[2] / "demo" / "spot_paint_demo.py"


@pytest.mark.skipif(not DEMO.exists(), reason="the demo is not beside these tests")
def test_demo_paints_the_deep_field_side_by_side(tmp_path):
    run = subprocess.run([sys.executable, str(DEMO), str(tmp_path)], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    found = int(run.stdout.split("Found ")[1].split()[0])
    assert 1000 < found < 1400
    picture = matplotlib.image.imread(tmp_path / "demo" / "spot_paint_demo_python.png")
    # Two 1000-pixel-wide panels.
    assert picture.shape[1] == 2000 and picture.shape[0] > 872
