// The painter of a whole image. The image is cut into strips of whole
// columns sized for a core's cache; each spot is binned, in paint order, into
// the strips it reaches; each strip is painted with its spots in paint order,
// so every pixel receives the same spots in the same order however the image
// is cut and whichever thread paints it. Strips are shared out among threads.
#pragma once

#include <cstdint>

#include "paint/paint_image.h"

// The background of plane k: values[step * k], or, when values is NULL, the
// default: 1 on plane 1 (green), 0 on every other plane.
struct strip_background {
    const double* values;
    int64_t step;
};

struct strip_job {
    // 6 x n spot matrix (area, x, y, cxx, cxy, cyy per column).
    const double* spots;
    int32_t n;
    // n area keys in spot order, or NULL to compute them here from the spots
    // (as spot_areas does).
    const double* keys;
    // Plane k of spot b's colour is colours[colour_stride * b + colour_step * k].
    const double* colours;
    int64_t colour_stride;
    int64_t colour_step;
    // With paint_background every element of the image is written, the
    // background first; without, the spots are painted over what it holds.
    int paint_background;
    strip_background background;
    // rows x cols x depth doubles, column-major, planes last.
    double* image;
    int32_t rows;
    int32_t cols;
    int32_t depth;
};

// Paints job; options as for paint_image (not NULL). Returns paint_ok, or
// paint_no_memory when the paint order or the bins cannot be allocated (the
// image then holds anything). Allocates only on the calling thread and frees
// all before returning; the threads it starts have ended when it returns.
paint_status paint_strips(const strip_job* job, const paint_options* options);

// The strips of width columns (strip s holds columns s width .. s width +
// width - 1) that the 0-based columns lo..hi reach in an image of cols > 0
// columns: *first..*last. lo and hi are bounds as spot_columns gives them
// (whole numbers, possibly far beyond the image). Returns false, leaving
// *first and *last unset, when lo..hi misses the image.
bool strip_range(double lo, double hi, int64_t cols, int64_t width, int32_t* first, int32_t* last);

// The columns per strip paint_strips chooses for an image of rows x cols x
// depth doubles (all positive) when no width is forced: about 256 KB of
// columns, at least one, at most cols.
int64_t strip_width(int64_t rows, int64_t cols, int64_t depth);
