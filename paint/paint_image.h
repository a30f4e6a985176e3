// One call of the module, host-free: what every gateway hands to the core,
// and the one function that paints it.
#pragma once

#include <cstdint>

// How a call ended. Each gateway says it in its host's own way.
enum paint_status {
    paint_ok = 0,
    // The painter's own memory (paint order and its working lists) could not
    // be allocated; the image is left unspecified and must not be returned.
    paint_no_memory = 1,
    // The call breaks its contract (negative extents or count, a missing
    // array that the call needs); nothing was written.
    paint_bad_call = 2,
};

// The arguments of one call, as plain arrays owned by the caller and only
// read. Column-major, like the host's matrices.
struct paint_call {
    // 6 x n: spot b is spots[6b .. 6b+5] = area (not read), x, y (1-based
    // centre, x along columns), cxx, cxy, cyy (covariance).
    const double* spots;
    int32_t n;
    // colour_rows x n: the colour of spot b starts at colours[colour_rows * b].
    // One row is a grey level, widened to three equal planes.
    const double* colours;
    int32_t colour_rows;
    // NULL for the default background: 0, 1, 0 (green) on the first planes,
    // 0 on any plane beyond the third. Otherwise colour_rows values, one per
    // plane; a grey call's single value is the background of all three planes.
    const double* bkgr;
    // Image size; either may be 0 (nothing is painted).
    int32_t rows;
    int32_t cols;
};

// Number of planes of the image a call with colour_rows colour rows paints:
// colour_rows, or 3 for a grey call (colour_rows == 1).
int32_t paint_depth(int32_t colour_rows);

// The default background of plane k (0-based): 1 on plane 1 (green), 0 on
// every other.
double paint_default_background(int64_t k);

// How to paint; a zeroed record means automatic everywhere, and so does any
// field an initializer leaves out. Tests and benchmarks set the fields to
// reach every path; the result never depends on them.
struct paint_options {
    // Threads to paint with: 0 chooses (see threads_for_work), 1 paints
    // on the calling thread alone.
    int32_t threads = 0;
    // Columns per strip: 0 chooses them for the cache.
    int32_t strip_columns = 0;
    // Nonzero: the portable store kernels even where wider or streaming ones
    // exist.
    int32_t plain_stores = 0;
    // 0: the store kernels are chosen for the image and the CPU. Otherwise a
    // store_kind (paint/store.h), used for every image when this CPU runs
    // it, whatever plain_stores says; a kind it cannot run (or any other
    // value) is as 0.
    int32_t stores = 0;
    // Images of at most this many bytes are painted in place, through the
    // cache; larger ones in a scratch strip by strip, streamed out (unless a
    // strip's scratch would be too large). 0: 4 MB. 1 sends every image
    // through the scratch, so that small ones reach that path too.
    int64_t cached_bytes = 0;
};

#ifdef SPOT_PAINT_FAULT_INJECTION
// Test builds only: its nonzero fields override those of every paint_image
// call, so that tests and the fuzz target reach narrow strips, several
// threads, every store kind and the scratch through the gateways as well.
extern paint_options paint_forced_options;
#endif

// Paints call into image, rows x cols x paint_depth(colour_rows) doubles,
// column-major with planes last (element r, c, k at image[r + rows*c +
// rows*cols*k]). The image's content on entry is ignored: every element is
// written, the background first, then every spot, largest area key first,
// each pixel strictly inside a spot's two-sigma ellipse taking its colour.
// options may be NULL (automatic). Returns paint_ok, paint_no_memory or
// paint_bad_call; prints nothing. Worker threads, if any, are parked ones of
// the pool or started for the call (threads.h); their part of the call has
// ended when it returns, and they never call back into the caller. Safe to call
// from several threads at once on different images.
paint_status paint_image(const paint_call* call, const paint_options* options, double* image);
