"""The Octave oracle: every call of cases.ALL_CASES made once per session by
the Octave module of a CMake build (SPOT_PAINT_OCTAVE_BUILD names its folder,
the one holding spot_paint.mex), its console text and image kept for the
tests to compare with, bit for bit.

Without SPOT_PAINT_OCTAVE_BUILD the comparisons are skipped; with it, an
Octave that cannot be run fails them.
"""
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import cases

OCTAVE_SCRIPT = r"""
addpath (canonicalize_file_name ("{build}"));
folder = "{folder}";
ids = strsplit (strtrim (fileread (fullfile (folder, "ids.txt"))), "\n");
for k = 1:numel (ids)
  fid = fopen (fullfile (folder, [ids{{k}} ".in"]), "r");
  nargs = fread (fid, 1, "int64");
  args = cell (1, nargs);
  for a = 1:nargs
    count = fread (fid, 1, "int64");
    dims = fread (fid, count, "int64")';
    args{{a}} = reshape (fread (fid, prod (dims), "double"), dims);
  endfor
  fclose (fid);
  clear B;
  text = evalc ("try, B = spot_paint (args{{:}}); catch, end");
  fid = fopen (fullfile (folder, [ids{{k}} ".text"]), "w");
  fwrite (fid, text);
  fclose (fid);
  if (exist ("B", "var"))
    fid = fopen (fullfile (folder, [ids{{k}} ".out"]), "w");
    fwrite (fid, ndims (B), "int64");
    fwrite (fid, size (B), "int64");
    fwrite (fid, B, "double");
    fclose (fid);
  endif
endfor
"""


class OctaveResult:
    """What the Octave module made of one call: its console text (without
    the usage line) and its image, or None when it returned none."""

    def __init__(self, text, image):
        self.text = text
        self.image = image


def _write_arguments(path, arguments):
    with open(path, "wb") as f:
        f.write(np.int64(len(arguments)).tobytes())
        for a in arguments:
            f.write(np.int64(a.ndim).tobytes())
            f.write(np.array(a.shape, dtype=np.int64).tobytes())
            f.write(np.asfortranarray(a, dtype=float).tobytes(order="F"))


def _read_image(path):
    raw = path.read_bytes()
    ndims = int(np.frombuffer(raw[:8], dtype=np.int64)[0])
    shape = tuple(int(d) for d in np.frombuffer(raw[8 : 8 + 8 * ndims], dtype=np.int64))
    return np.frombuffer(raw[8 + 8 * ndims :], dtype=float).reshape(shape, order="F")


@pytest.fixture(scope="session")
def octave(tmp_path_factory):
    build = os.environ.get("SPOT_PAINT_OCTAVE_BUILD")
    if not build:
        pytest.skip("SPOT_PAINT_OCTAVE_BUILD is not set: no Octave module to compare with")
    build = pathlib.Path(build).resolve()
    assert (build / "spot_paint.mex").exists(), f"no spot_paint.mex in {build}"
    octave_cli = shutil.which("octave-cli")
    assert octave_cli, "octave-cli is not installed"
    folder = tmp_path_factory.mktemp("octave")
    ids = {}
    for k, (name, arguments) in enumerate(cases.ALL_CASES.items()):
        ids[name] = f"case{k}"
        _write_arguments(folder / f"case{k}.in", arguments)
    (folder / "ids.txt").write_text("\n".join(ids.values()) + "\n")
    script = folder / "run.m"
    script.write_text(OCTAVE_SCRIPT.format(build=build, folder=folder))
    run = subprocess.run([octave_cli, "--no-gui", "--norc", "--quiet", str(script)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stdout + run.stderr
    results = {}
    usage = "Usage: <Bimg>=spot_paint(<mvec>,<pvec>,<rows>,<cols>[,<bkgr>])\n"
    for name, case_id in ids.items():
        text = (folder / f"{case_id}.text").read_text()
        out = folder / f"{case_id}.out"
        results[name] = OctaveResult(text.replace(usage, ""), _read_image(out) if out.exists() else None)
    return results
