// The painter of a whole image, on the calling thread and worker threads.
// The image is cut into strips of whole columns sized for a core's cache
// (strip_plan.h); each spot is binned, in paint order, into the strips it
// reaches; each strip is painted with its spots in paint order
// (strip_paint.h), so every pixel receives the same spots in the same order
// however the image is cut and whichever thread paints it.
#pragma once

#include <cstdint>

#include "paint/paint_image.h"

// The background of plane k: values[step * k], or, when values is NULL, the
// default: 1 on plane 1 (green), 0 on every other plane.
struct strip_background {
    const double* values;
    int64_t step;
};

// Filled in one initializer, in this order: -Wextra names a field left out.
struct strip_job {
    // 6 x n spot matrix (area, x, y, cxx, cxy, cyy per column).
    const double* spots;
    int32_t n;
    // n area keys in spot order, or NULL to compute them here from the spots
    // (as spot_key does).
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

// The layout (strip_plan.h) paint_strips paints job with under options (not
// NULL), and the threads it paints with, *threads, unless memory fails: the
// threads chosen for the work (threads_for_work) on a layout for any number,
// and the layout then made for them.
struct strip_layout;
strip_layout paint_strips_layout(const strip_job* job, const paint_options* options, int32_t* threads);

// Paints job; options as for paint_image (not NULL). Returns paint_ok, or
// paint_no_memory when the paint order or the bins cannot be allocated (the
// image then holds anything). Allocates only on the calling thread and frees
// all before returning; its entries on worker threads have ended when it
// returns.
paint_status paint_strips(const strip_job* job, const paint_options* options);
