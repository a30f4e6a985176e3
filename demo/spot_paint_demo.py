"""The spot_paint demo in Python: finds the bright objects of the Hubble
eXtreme Deep Field with scikit-image (threshold, label, regionprops), paints
each one back as a spot coloured by brightness with spot_paint.paint, and
writes the photograph and the painting side by side, the spots' outlines
over the photograph (spot_paint.paint_into), and the spots it painted (one a
line: area, x, y, cxx, cxy, cyy). The Octave demo beside this file
does the same with Octave's image package, and finds the same spots.

Run from the project's root, with spot_paint installed (make demo does both):
    python3 demo/spot_paint_demo.py BUILD_DIR
"""
import pathlib
import sys
import time

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from skimage.io import imread  # noqa: E402
from skimage.measure import label, regionprops  # noqa: E402
from skimage.morphology import remove_small_objects  # noqa: E402

import spot_paint  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent


def main(build_dir):
    out_dir = pathlib.Path(build_dir) / "demo"
    out_dir.mkdir(parents=True, exist_ok=True)

    # The photograph and its bright blobs: brighter than the sky by twelve
    # times the median deviation, four pixels or more, 8-connected.
    photo = imread(HERE / "data" / "hubble_deep_field.jpg").astype(float) / 255
    rows, cols = photo.shape[:2]
    grey = photo.mean(axis=2)
    sky = np.median(grey)
    spread = np.median(np.abs(grey - sky))
    # connectivity=2 in the size test too, as Octave's bwareaopen counts: with
    # 4-connectivity a blob whose parts touch only at corners counts as
    # several, each dropped when under four pixels.
    mask = remove_small_objects(grey > sky + 12 * spread, 4, connectivity=2)
    labels = label(mask, connectivity=2)
    regions = regionprops(labels, intensity_image=grey)

    # Centroid and second moments of each blob; 1/12 adds each pixel's own
    # spread, so that a one-pixel-wide blob is not flat.
    mvec = spot_paint.spots_from_regionprops(regions, spread=1 / 12)
    spots = out_dir / "spot_paint_demo_python_spots.txt"
    np.savetxt(spots, mvec.T, fmt="%.17g", header="area x y cxx cxy cyy")

    # Colour by brightness on a black sky: dim blobs deep red, bright ones white.
    brightness = np.log([r.intensity_mean for r in regions])
    level = (brightness - brightness.min()) / (np.ptp(brightness) + np.finfo(float).eps)
    pvec = matplotlib.colormaps["hot"](0.8 * level)[:, :3].T

    # The painting itself, the best of a few runs.
    best = np.inf
    for _ in range(5):
        start = time.perf_counter()
        painted = spot_paint.paint(mvec, pvec, rows, cols, bkgr=[0, 0, 0])
        best = min(best, time.perf_counter() - start)

    figure, axes = plt.subplots(1, 2, figsize=(2 * cols / 100, rows / 100 + 0.5), dpi=100)
    for ax, image, title in zip(axes, (photo, painted),
                                ("Hubble eXtreme Deep Field", f"{len(regions)} spots painted by spot_paint")):
        ax.imshow(np.clip(image, 0, 1), interpolation="nearest")
        ax.set_title(title)
        ax.set_axis_off()
    figure.tight_layout()
    target = out_dir / "spot_paint_demo_python.png"
    figure.savefig(target)
    plt.close(figure)

    # Their outlines drawn over the photograph where it lies: an 8-bit
    # C-ordered image, as scikit-image reads it, painted in place.
    over = imread(HERE / "data" / "hubble_deep_field.jpg")
    lime = np.array([[51], [255], [102]])
    spot_paint.paint_into(over, mvec, np.repeat(lime, mvec.shape[1], axis=1), outline=True)
    outlines = out_dir / "spot_paint_outlines_python.png"
    plt.imsave(outlines, over)

    print(f"Found {len(regions)} spots in hubble_deep_field.jpg ({cols} x {rows}).")
    print(f"spot_paint.paint painted them in {1000 * best:.2f} ms.")
    print(f"Wrote {target}, {outlines} and {spots}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "build")
